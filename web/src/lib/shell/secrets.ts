// The account's secrets in the desktop's credential store (Secret Service), reached from the main
// window only. Every call rejects with a clear message when the credential store is unavailable;
// there is no other place secrets go.
import { invoke } from "./bridge";

export function loadAllSecrets(): Promise<Record<string, string>> {
  return invoke<Record<string, string>>("plugin:secrets|load_all");
}

export async function setSecret(key: string, value: string): Promise<void> {
  await invoke("plugin:secrets|set", { key, value });
}

export async function deleteSecret(key: string): Promise<void> {
  await invoke("plugin:secrets|delete", { key });
}

export async function clearSecrets(): Promise<void> {
  await invoke("plugin:secrets|clear");
}
