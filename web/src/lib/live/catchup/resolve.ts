// The archive source of one programme: a playlist channel's own template, or the Xtream variant
// search (two address forms in up to two containers, with the server's clock offset) remembering
// the variant that answered for the next replay of the same playlist.
import { logger } from "../../core/logger";
import { providerFetch } from "../../core/net";
import { redactSecrets } from "../../core/redact";
import { playbackBase } from "../../accounts/urls";
import { ensureUserInfo, getCachedUserInfoSync, getServerInfoSync } from "../../portal/account-info";
import { hasOwnAddress, type LiveChannel } from "../channel";
import {
  XTREAM_CATCHUP_PROFILE,
  catchupDurationMinutes,
  catchupMode,
  catchupProfile,
  parseXtreamLiveUrl,
  serverTimeOffsetMs,
  xtreamTimeshiftUrl,
  type CatchupProfile,
  type TimeshiftExtension,
  type TimeshiftForm,
} from "./addresses";
import { m3uCatchupUrl } from "./templates";

export interface ArchiveSource {
  src: string;
  kindHint: "hls" | "ts";
  /** Where the mounted stream really begins. */
  effectiveStartUtcMs: number;
  profile: CatchupProfile;
}

export interface ArchiveRequest {
  channel: LiveChannel;
  startUtcMs: number;
  stopUtcMs: number;
  catchupId?: string | null;
}

export interface ArchiveCreds {
  host?: string;
  port?: string;
  user?: string;
  pass?: string;
  playbackHost?: string;
}

export interface Variant {
  form: TimeshiftForm;
  extension: TimeshiftExtension;
}

/** What the search asks of the outside; tests replace it. */
export const resolveDeps = {
  now: (): number => Date.now(),
  probeLimitMs: 5_000,
  infoLimitMs: 5_000,
  /** Whether the address answers: OK or 206. */
  probe: async (url: string, ranged: boolean, limitMs: number): Promise<boolean> => {
    const res = await providerFetch(url, { headers: ranged ? { Range: "bytes=0-1" } : {}, signal: AbortSignal.timeout(limitMs) });
    await res.body?.cancel().catch(() => undefined);
    return res.ok || res.status === 206;
  },
  serverInfo: async (playlistId: string, creds: ArchiveCreds, limitMs: number): Promise<Record<string, unknown> | null> => {
    const cached = getServerInfoSync(playlistId);
    if (cached) return cached;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((r) => (timer = setTimeout(() => r(null), limitMs)));
    const info = await Promise.race([ensureUserInfo(creds, playlistId), late]).finally(() => clearTimeout(timer));
    const si = info?.server_info;
    return si && typeof si === "object" ? (si as Record<string, unknown>) : null;
  },
  allowedFormats: (playlistId: string): unknown => getCachedUserInfoSync(playlistId)?.user_info?.allowed_output_formats,
};

const variantKey = (playlistId: string) => `qz_catchup_variant:${playlistId}`;

export function readVariant(playlistId: string): Variant | null {
  try {
    const v = JSON.parse(localStorage.getItem(variantKey(playlistId)) ?? "null");
    if ((v?.form === "rest" || v?.form === "legacy") && (v?.extension === "m3u8" || v?.extension === "ts")) {
      return { form: v.form, extension: v.extension };
    }
  } catch {
    /* unreadable: none */
  }
  return null;
}

function rememberVariant(playlistId: string, v: Variant): void {
  try {
    localStorage.setItem(variantKey(playlistId), JSON.stringify(v));
  } catch {
    /* ignored */
  }
}

/** The order to try: the remembered variant first, then each extension with each form. */
export function variantOrder(remembered: Variant | null, allowedFormats: unknown): Variant[] {
  const extensions: TimeshiftExtension[] =
    Array.isArray(allowedFormats) && !allowedFormats.some((f) => String(f).toLowerCase() === "m3u8") ? ["ts"] : ["m3u8", "ts"];
  const out: Variant[] = [];
  if (remembered && extensions.includes(remembered.extension)) out.push(remembered);
  for (const extension of extensions) {
    for (const form of ["rest", "legacy"] as const) {
      if (!out.some((v) => v.form === form && v.extension === extension)) out.push({ form, extension });
    }
  }
  return out;
}

const floorTo = (ms: number, step: number) => Math.floor(ms / step) * step;

interface XtreamTarget {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string | number;
}

async function searchVariants(playlistId: string, creds: ArchiveCreds, target: XtreamTarget, r: ArchiveRequest, correctionMs: number): Promise<ArchiveSource | null> {
  const now = resolveDeps.now();
  const durationMinutes = catchupDurationMinutes(r.startUtcMs, r.stopUtcMs, now);
  const info = await resolveDeps.serverInfo(playlistId, creds, resolveDeps.infoLimitMs).catch(() => null);
  const serverOffsetMs = serverTimeOffsetMs(info, now);
  for (const v of variantOrder(readVariant(playlistId), resolveDeps.allowedFormats(playlistId))) {
    const src = xtreamTimeshiftUrl({
      ...target,
      startUtcMs: r.startUtcMs,
      durationMinutes,
      serverOffsetMs,
      extension: v.extension,
      form: v.form,
      catchupCorrectionMs: correctionMs,
    });
    let ok = false;
    try {
      ok = await resolveDeps.probe(src, v.extension === "ts", resolveDeps.probeLimitMs);
    } catch (e) {
      logger.warn("[qz:catchup] variant probe failed:", redactSecrets(src), e instanceof Error ? e.message : String(e));
    }
    if (!ok) continue;
    rememberVariant(playlistId, v);
    return {
      src,
      // The legacy form names no container and is answered with MPEG-TS, whichever variant found it.
      kindHint: v.extension === "m3u8" && v.form === "rest" ? "hls" : "ts",
      effectiveStartUtcMs: floorTo(r.startUtcMs, 60_000),
      profile: { ...XTREAM_CATCHUP_PROFILE },
    };
  }
  logger.warn("[qz:catchup] all timeshift variants failed", { playlistId, streamId: target.streamId });
  return null;
}

/** The archive source of a programme, or null when none can be made or none answers. */
export async function resolveArchiveSource(playlistId: string, creds: ArchiveCreds | null | undefined, r: ArchiveRequest): Promise<ArchiveSource | null> {
  const ch = r.channel;
  const mode = catchupMode(ch);
  if (hasOwnAddress(ch) && mode !== "xc") {
    const src = m3uCatchupUrl(ch, {
      startUtcMs: r.startUtcMs,
      stopUtcMs: r.stopUtcMs,
      nowUtcMs: resolveDeps.now(),
      catchupCorrectionHours: ch.catchupCorrection,
      catchupId: r.catchupId,
    });
    if (!src) return null;
    return {
      src,
      kindHint: /\.m3u8$/i.test(src.split("?")[0]) ? "hls" : "ts",
      effectiveStartUtcMs: floorTo(r.startUtcMs, 1000),
      profile: catchupProfile(ch),
    };
  }
  const correctionMs = (Number(ch.catchupCorrection) || 0) * 3_600_000;
  if (mode === "xc") {
    const parts = parseXtreamLiveUrl(ch.url);
    if (!parts) return null;
    return searchVariants(playlistId, creds ?? {}, parts, r, correctionMs);
  }
  if (!creds?.host || !creds.user || !creds.pass) return null;
  const target = { baseUrl: playbackBase(creds), username: creds.user, password: creds.pass, streamId: ch.id };
  return searchVariants(playlistId, creds, target, r, correctionMs);
}
