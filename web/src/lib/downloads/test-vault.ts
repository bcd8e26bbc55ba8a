// A stand-in for the vault and the credential store behind the shell bridge in unit tests: it
// records the vault commands, answers the listing and local copies, keeps secrets in a map and
// delivers vault events to the page's listeners.
import { flush } from "../desktop/test-shell";

export interface Vault {
  calls: [string, Record<string, unknown>][];
  entries: { id: string; bytes: number; total: number; complete: boolean; active: boolean }[];
  keyring: Map<string, string>;
  emit(name: string, payload: Record<string, unknown>): Promise<void>;
  names(prefix?: string): string[];
}

export function installVault(): Vault {
  const listeners = new Map<string, ((r: { payload: unknown }) => void)[]>();
  const v: Vault = {
    calls: [],
    entries: [],
    keyring: new Map(),
    async emit(name, payload) {
      for (const h of listeners.get(name) ?? []) h({ payload });
      for (let i = 0; i < 5; i++) await flush();
    },
    names: (prefix = "vault_") => v.calls.map(([c]) => c).filter((c) => c.startsWith(prefix)),
  };
  window.__QZ_SHELL__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === "plugin:secrets|load_all") return Object.fromEntries(v.keyring);
      if (cmd === "plugin:secrets|set") return void v.keyring.set(String(args.key), String(args.value));
      if (cmd === "plugin:secrets|delete") return void v.keyring.delete(String(args.key));
      if (!cmd.startsWith("vault_")) throw `invoke: command ${cmd} not found`;
      v.calls.push([cmd, args]);
      if (cmd === "vault_list") return v.entries;
      if (cmd === "vault_play") return { url: `http://127.0.0.1:9/${"0".repeat(32)}/stream.${args.extension}` };
      return null;
    },
    listen: async (name: string, h: (r: { payload: unknown }) => void) => {
      listeners.set(name, [...(listeners.get(name) ?? []), h]);
      return () => {};
    },
  } as never;
  return v;
}

