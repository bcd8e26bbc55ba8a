// The page logger: console for warnings and errors, the shell's log for info and up, always redacted.
import { isShellApp } from "../shell/bridge";
import { nativeLog } from "../shell/plugins";
import { redactSecrets } from "./redact";

type Level = "error" | "warn" | "info";

const OBJECT_LIMIT = 600;
const DATA_ITEM_LIMIT = 200;

function cut(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

function isErrorLike(v: object): v is { message: string; code: unknown; name?: unknown; stack?: unknown } {
  const o = v as Record<string, unknown>;
  return typeof o.message === "string" && "code" in o;
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== "";
}

function errorText(e: Record<string, unknown>): string {
  const name = typeof e.name === "string" ? e.name : "";
  const message = typeof e.message === "string" ? e.message : "";
  let out = [name, message].filter(Boolean).join(": ") || "Error";
  const items: string[] = [];
  for (const k of ["code", "status", "category", "severity"]) {
    if (present(e[k])) items.push(`${k}=${String(e[k])}`);
  }
  if (Array.isArray(e.data)) {
    e.data.slice(0, 3).forEach((d, i) => {
      items.push(`data[${i}]=${cut(redactSecrets(valueText(d)), DATA_ITEM_LIMIT)}`);
    });
  }
  if (items.length) out += ` {${items.join(", ")}}`;
  if (typeof e.stack === "string" && e.stack) {
    const lines = e.stack.split("\n");
    const at = lines.findIndex((l) => /^\s+at /.test(l));
    out += `\n${at >= 0 ? lines.slice(at).join("\n") : e.stack}`;
  }
  return out;
}

/** Turns any value into the text the logger writes (before redaction). */
export function valueText(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === null || v === undefined || typeof v === "number" || typeof v === "boolean") return String(v);
  if (typeof v === "object") {
    if (v instanceof Error || isErrorLike(v)) return errorText(v as unknown as Record<string, unknown>);
    try {
      const json = JSON.stringify(v);
      if (json === undefined) return String(v);
      return cut(redactSecrets(json), OBJECT_LIMIT);
    } catch {
      try {
        return String(v);
      } catch {
        return "[unprintable]";
      }
    }
  }
  try {
    return String(v);
  } catch {
    return "[unprintable]";
  }
}

function emit(level: Level, values: unknown[]): void {
  try {
    const texts = values.map((v) => redactSecrets(valueText(v)));
    if (level === "error") console.error(...texts);
    else if (level === "warn") console.warn(...texts);
    if (isShellApp()) void nativeLog(level, texts.join(" "));
  } catch {
    // the logger never throws
  }
}

export const logger = {
  error: (...values: unknown[]): void => emit("error", values),
  warn: (...values: unknown[]): void => emit("warn", values),
  info: (...values: unknown[]): void => emit("info", values),
  debug: (..._values: unknown[]): void => {},
  log: (..._values: unknown[]): void => {},
};
