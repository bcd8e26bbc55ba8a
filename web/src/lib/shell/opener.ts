// Opens web addresses in the default browser and the app's own folders in the file manager.
import { invoke } from "./bridge";

/** http and https addresses only. */
export async function openUrl(url: string | URL): Promise<void> {
  await invoke("plugin:opener|open_url", { url: String(url) });
}

/** Only the application's log and data directories (resolve them with the path plugin). */
export async function openPath(path: string): Promise<void> {
  await invoke("plugin:opener|open_path", { path });
}
