// Whether the native core finds a usable media converter for the live audio proxy, asked afresh
// with the stored converter path. The path only ever goes to this check; the page runs nothing.
import { invoke, isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { getFfmpegPath } from "../settings/settings";

export interface ConverterStatus {
  available: boolean;
  version: string | null;
  path: string | null;
  source: "custom" | "bundled" | "system" | null;
  customError: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export async function checkAudioTranscode(): Promise<ConverterStatus | null> {
  if (!isShellApp()) return null;
  try {
    const r = (await invoke<Record<string, unknown>>("audio_transcode_available", {
      customPath: getFfmpegPath() || null,
      force: true,
    })) ?? {};
    const source = text(r.source);
    return {
      available: r.available === true,
      version: text(r.version),
      path: text(r.path),
      source: source === "custom" || source === "bundled" || source === "system" ? source : null,
      customError: text(r.customError),
    };
  } catch (e) {
    logger.warn("[qz:audio-proxy] status check failed:", e);
    return null;
  }
}

/** The part of a command error after its code ("PERMISSION:denied" gives "denied"). */
export function errorDetail(error: string): string {
  const i = error.indexOf(":");
  return i >= 0 ? error.slice(i + 1).trim() : error.trim();
}
