// The page side of the shell bridge. Inside the desktop shell the global __QZ_SHELL__ carries
// invoke and listen; in a plain browser it is absent and every shell feature is off.

export type EventRecord<T> = { event: string; id: number; payload: T };
export type Unlisten = () => void;

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(name: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QZ_SHELL__?: ShellBridge;
    __qzE?: Readonly<Record<string, string>>;
    __QZ_SANDBOX__?: string | null;
  }
}

export function shellBridge(): ShellBridge | null {
  return typeof window !== "undefined" && window.__QZ_SHELL__ ? window.__QZ_SHELL__ : null;
}

/** True when the page runs inside the desktop shell. */
export function isShellApp(): boolean {
  return shellBridge() !== null;
}

/**
 * Invokes a native command or plugin function ("plugin:<plugin>|<fn>"). Resolves with the JSON
 * result; rejects with the error string the core produced (pages branch on its words or code).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject("invoke: not running inside the desktop shell");
  return bridge.invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a native event; each delivery is a record whose `payload` is the event's payload. */
export function listen<T = unknown>(name: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) return Promise.resolve(() => {});
  return bridge.listen<T>(name, handler);
}

/** The upper-case code at the start of a command error string ("NOT_FOUND:job" → "NOT_FOUND"). */
export function errorCode(error: unknown): string | null {
  const m = /^([A-Z_]+):/.exec(typeof error === "string" ? error : "");
  return m ? m[1] : null;
}
