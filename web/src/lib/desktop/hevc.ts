// HEVC playback help. On Linux nothing can be installed: HEVC plays when the engine decodes it.
import { isShellApp } from "../shell/bridge";

/** Inside the shell on Windows; never on Linux. */
export function hevcExtensionApplicable(): boolean {
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";
  return isShellApp() && /windows/i.test(ua);
}

/** Whether the engine decodes HEVC. */
export function isHevcSupported(): boolean {
  const ms = typeof MediaSource !== "undefined" ? MediaSource : undefined;
  if (!ms?.isTypeSupported) return false;
  return ['video/mp4; codecs="hvc1.1.6.L93.B0"', 'video/mp4; codecs="hev1.1.6.L93.B0"'].some((t) => ms.isTypeSupported(t));
}

/**
 * Whether HEVC can be played now. The store extension's install flow (Windows only) is not part of
 * this build, so the answer is whether the engine decodes HEVC already.
 */
export async function ensureHevcDecodable(
  _options: { generic?: boolean } = {},
  probe: () => boolean = isHevcSupported,
): Promise<boolean> {
  return probe();
}
