// A stand-in for the shell's page bridge in unit tests: records invocations and answers them
// through a table of handlers.
import { vi } from "vitest";
import type { ShellBridge } from "../shell/bridge";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export function installShell(handlers: Record<string, Handler>, ua = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15") {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const listeners = new Map<string, Set<(r: { event: string; id: number; payload: unknown }) => void>>();
  const bridge: ShellBridge = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      if (!h) throw `invoke: command ${cmd} not found`;
      return h(args);
    }),
    listen: vi.fn(async (name: string, handler: (r: { event: string; id: number; payload: unknown }) => void) => {
      const set = listeners.get(name) ?? new Set();
      listeners.set(name, set);
      set.add(handler);
      return () => set.delete(handler);
    }) as ShellBridge["listen"],
  };
  window.__QZ_SHELL__ = bridge;
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);
  return {
    calls,
    // Command names in order, without the logger's own records.
    names: () => calls.map(([c]) => c).filter((c) => c !== "plugin:log|log"),
    /** Delivers a native event to the page's listeners of that name. */
    emit(name: string, payload: unknown) {
      for (const h of [...(listeners.get(name) ?? [])]) h({ event: name, id: 0, payload });
    },
    listenerCount: (name: string) => listeners.get(name)?.size ?? 0,
    remove() {
      delete window.__QZ_SHELL__;
    },
  };
}

export const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
