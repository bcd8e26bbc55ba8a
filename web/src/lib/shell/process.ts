// Ends the program, or ends it and starts it again (the native exit path runs first).
import { invoke } from "./bridge";

export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}

export async function exit(code = 0): Promise<void> {
  await invoke("plugin:process|exit", { code });
}
