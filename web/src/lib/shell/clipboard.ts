// Plain text on the desktop's clipboard.
import { invoke } from "./bridge";

export async function writeText(text: string): Promise<void> {
  await invoke("plugin:clipboard-manager|write_text", { text });
}

export function readText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text");
}
