// Clip captions: choosing a track, reading a WebVTT-like caption file into cues, and the cue on
// screen at a time.
//
//   pickReelSubtitle(tracks, chosen, userLang) -> the track to show, or null ("off" or none)
//   parseCueTime("01:02.5") -> seconds, NaN when unreadable
//   parseReelCues(text) -> cues sorted by start; blocks without text or a sane time are dropped
//   cueTextAt(cues, time) -> the text of the first cue with start <= time < end, or ""
//   reelCaptionPath(url) -> the address from its "/reels/" segment on, normalised; null when it
//     has none or would leave "/reels/"

export interface ReelSubtitle {
  lang: string;
  label: string;
  url: string;
}

export interface ReelCue {
  start: number;
  end: number;
  text: string;
}

export function pickReelSubtitle(tracks: readonly ReelSubtitle[] | null | undefined, chosen: string | null, userLang: string | null): ReelSubtitle | null {
  if (!tracks?.length || chosen === "off") return null;
  const byLang = (l: string | null) => (l ? tracks.find((tr) => tr.lang === l) ?? null : null);
  return byLang(chosen) ?? byLang(userLang) ?? byLang("ar") ?? tracks[0];
}

export function parseCueTime(text: string): number {
  const parts = text.trim().split(":");
  if (parts.length < 2 || parts.length > 3) return NaN;
  if (!parts.every((p) => /^\d+(?:[.,]\d+)?$/.test(p))) return NaN;
  const nums = parts.map((p) => Number(p.replace(",", ".")));
  return nums.length === 3 ? nums[0] * 3600 + nums[1] * 60 + nums[2] : nums[0] * 60 + nums[1];
}

export function parseReelCues(text: string): ReelCue[] {
  const cues: ReelCue[] = [];
  for (const block of text.replace(/\r/g, "").split(/\n[ \t]*\n/)) {
    const lines = block.split("\n");
    const at = lines.findIndex((l) => l.includes("-->"));
    if (at < 0) continue;
    const [left, right] = lines[at].split("-->");
    const start = parseCueTime(left.trim().split(/\s+/)[0] ?? "");
    const end = parseCueTime(right.trim().split(/\s+/)[0] ?? "");
    const body = lines.slice(at + 1).join("\n").trim();
    if (!body || !Number.isFinite(start) || !(end > start)) continue;
    cues.push({ start, end, text: body });
  }
  return cues.sort((a, b) => a.start - b.start);
}

export function cueTextAt(cues: readonly ReelCue[], time: number): string {
  for (const c of cues) {
    if (c.start > time) break;
    if (time < c.end) return c.text;
  }
  return "";
}

const MARK = "/reels/";

export function reelCaptionPath(url: unknown): string | null {
  if (typeof url !== "string") return null;
  let u: URL;
  try {
    // Relative addresses are read against a placeholder origin; only the path and query count.
    u = new URL(url, "http://reels.invalid/");
  } catch {
    return null;
  }
  const i = u.pathname.indexOf(MARK);
  if (i < 0) return null;
  // Dot segments (also percent-encoded ones) are resolved by the URL parser; what is left must
  // still lie under "/reels/".
  const rest = new URL(u.pathname.slice(i) + u.search, "http://reels.invalid/");
  if (!rest.pathname.startsWith(MARK) || rest.pathname.length === MARK.length) return null;
  // A segment that decodes to a dot segment or holds a slash could climb out on the server.
  for (const seg of rest.pathname.split("/")) {
    let plain: string;
    try {
      plain = decodeURIComponent(seg);
    } catch {
      return null;
    }
    if (plain === "." || plain === ".." || /[/\\]/.test(plain)) return null;
  }
  return rest.pathname + rest.search;
}
