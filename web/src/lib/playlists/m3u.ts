// M3U playlists: the line parser, the #EXTINF information line and its attributes, and the test
// that tells an HLS playlist from a channel list. The parser never fails: bad lines are skipped.

const BOM = "\ufeff";

// Tags and attributes of the format.
const TAG_HEADER = "#EXTM3U";
const TAG_INFO = "#EXTINF";
const TAG_GROUP = "#EXTGRP:";
const TAG_VLC_OPTION = "#EXTVLCOPT:";
const TAG_KODI_PROP = "#KODIPROP:";
const HLS_MARKERS = ["#EXT-X-STREAM-INF", "#EXT-X-TARGETDURATION", "#EXT-X-MEDIA-SEQUENCE"];

const HEADER_GUIDE_ATTRS = ["x-tvg-url", "tvg-url", "url-tvg"];
const VLC_USER_AGENT = "http-user-agent";
const VLC_REFERERS = ["http-referrer", "http-referer"];
const KODI_MANIFEST_TYPE = "inputstream.adaptive.manifest_type";
const KODI_LICENSE_TYPE = "inputstream.adaptive.license_type";
const KODI_LICENSE_KEY = "inputstream.adaptive.license_key";

export interface M3UEntry {
  name: string;
  logo: string | null;
  category: string | null;
  tvgId: string | null;
  tvgName: string | null;
  chno: number | null;
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  userAgent: string | null;
  referer: string | null;
  tvgType: string | null;
  isRadio: boolean;
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
  url: string;
}

export interface M3UParseResult {
  entries: M3UEntry[];
  epgUrl: string;
}

/** An information line split into its title and the text that holds its attributes. */
export interface ExtinfParts {
  title: string;
  attrs: string;
}

const isNameChar = (c: string) => /[A-Za-z0-9_-]/.test(c);

/**
 * The value of an attribute (case-insensitive name, not preceded by a name character, directly
 * followed by "="); "" when absent. Quoted values know \" and \\; unquoted ones end at a blank,
 * a tab or a comma.
 */
export function attribute(text: string, name: string): string {
  const lower = text.toLowerCase();
  const want = `${name.toLowerCase()}=`;
  let from = 0;
  for (;;) {
    const at = lower.indexOf(want, from);
    if (at < 0) return "";
    from = at + 1;
    if (at > 0 && isNameChar(text[at - 1])) continue;
    let i = at + want.length;
    if (text[i] === '"') {
      let out = "";
      for (i++; i < text.length; i++) {
        const c = text[i];
        if (c === "\\" && (text[i + 1] === '"' || text[i + 1] === "\\")) {
          out += text[i + 1];
          i++;
        } else if (c === '"') {
          return out;
        } else {
          out += c;
        }
      }
      return out;
    }
    let end = i;
    while (end < text.length && text[end] !== " " && text[end] !== "\t" && text[end] !== ",") end++;
    return text.slice(i, end);
  }
}

/** Positions of the commas outside double quotes (a quote after a backslash does not count). */
function unquotedCommas(text: string): number[] {
  const out: number[] = [];
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' && text[i - 1] !== "\\") quoted = !quoted;
    else if (c === "," && !quoted) out.push(i);
  }
  return out;
}

const STARTS_WITH_ATTRIBUTE = /^\s*[A-Za-z][A-Za-z0-9_-]*\s*=/;
const ATTRIBUTE_TOKEN = /[A-Za-z][A-Za-z0-9_-]*="(?:[^"\\]|\\.)*"?|[A-Za-z][A-Za-z0-9_-]*=[^\s,]*/g;

/** Splits "#EXTINF:-1 attrs,title" into title and attribute text. */
export function parseExtinf(line: string): ExtinfParts {
  const rest = line.replace(/^#extinf:?/i, "");
  const commas = unquotedCommas(rest);
  const first = commas.length ? commas[0] : rest.indexOf(",");
  if (first < 0) return { title: rest.trim(), attrs: "" };
  const before = rest.slice(0, first);
  const after = rest.slice(first + 1);
  if (STARTS_WITH_ATTRIBUTE.test(after)) {
    const inner = unquotedCommas(after);
    if (!inner.length) return { title: "", attrs: `${before},${after}` };
    const last = inner[inner.length - 1];
    return { title: after.slice(last + 1).trim(), attrs: `${before},${after.slice(0, last)}` };
  }
  const title = after.replace(ATTRIBUTE_TOKEN, " ").replace(/\s+/g, " ").trim();
  return { title, attrs: before };
}

function orNull(v: string): string | null {
  return v === "" ? null : v;
}

function numberOrNull(v: string): number | null {
  if (v.trim() === "") return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

function timeshiftDays(attrs: string): number {
  for (const name of ["timeshift", "tvg-rec"]) {
    const n = Number(attribute(attrs, name));
    if (Number.isFinite(n) && n > 0) return n;
  }
  return 0;
}

interface Header {
  epgUrl: string;
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  timeshift: number;
}

interface Pending {
  entry: Omit<M3UEntry, "url">;
  timeshift: number;
  groupTitle: string | null;
}

function readHeader(line: string, h: Header): void {
  for (const name of HEADER_GUIDE_ATTRS) {
    const v = attribute(line, name);
    if (v) {
      h.epgUrl = v;
      break;
    }
  }
  h.catchup = orNull(attribute(line, "catchup") || attribute(line, "catchup-type"));
  h.catchupDays = numberOrNull(attribute(line, "catchup-days"));
  h.catchupSource = orNull(attribute(line, "catchup-source"));
  h.catchupCorrection = numberOrNull(attribute(line, "catchup-correction"));
  h.timeshift = timeshiftDays(line);
}

function readInfo(line: string): Pending {
  const { title, attrs } = parseExtinf(line);
  const a = (name: string) => attribute(attrs, name);
  const tvgName = a("tvg-name");
  const tvgType = a("tvg-type");
  const radio = tvgType.trim().toLowerCase() === "radio" || a("radio").trim().toLowerCase() === "true";
  return {
    entry: {
      name: title || tvgName || "",
      logo: orNull(a("tvg-logo")),
      category: null,
      tvgId: orNull(a("tvg-id") || a("channel-id")),
      tvgName: orNull(tvgName),
      chno: numberOrNull(a("tvg-chno") || a("channel-number")),
      catchup: orNull(a("catchup") || a("catchup-type")),
      catchupDays: numberOrNull(a("catchup-days")),
      catchupSource: orNull(a("catchup-source")),
      catchupCorrection: numberOrNull(a("catchup-correction")),
      userAgent: null,
      referer: null,
      tvgType: orNull(tvgType),
      isRadio: radio,
      manifestType: null,
      drmScheme: null,
      licenseKey: null,
    },
    timeshift: timeshiftDays(attrs),
    groupTitle: orNull(a("group-title")),
  };
}

/** "name=value" of an option line: the name trimmed and lower-cased, the value trimmed. */
function optionOf(rest: string): [string, string] | null {
  const eq = rest.indexOf("=");
  if (eq <= 0) return null;
  const value = rest.slice(eq + 1).trim();
  if (!value) return null;
  return [rest.slice(0, eq).trim().toLowerCase(), value];
}

function hostName(url: string): string | null {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.hostname : null;
  } catch {
    return null;
  }
}

function bareEntry(name: string): Pending {
  return {
    entry: {
      name,
      logo: null,
      category: null,
      tvgId: null,
      tvgName: null,
      chno: null,
      catchup: null,
      catchupDays: null,
      catchupSource: null,
      catchupCorrection: null,
      userAgent: null,
      referer: null,
      tvgType: null,
      isRadio: false,
      manifestType: null,
      drmScheme: null,
      licenseKey: null,
    },
    timeshift: 0,
    groupTitle: null,
  };
}

export function parseM3U(text: string): M3UParseResult {
  const source = typeof text === "string" ? (text.startsWith(BOM) ? text.slice(1) : text) : "";
  const header: Header = { epgUrl: "", catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null, timeshift: 0 };
  const entries: M3UEntry[] = [];
  let pending: Pending | null = null;
  let group: string | null = null;

  let start = 0;
  while (start <= source.length) {
    let end = source.indexOf("\n", start);
    if (end < 0) end = source.length;
    const line = source.slice(start, end).trim();
    start = end + 1;
    if (!line) continue;

    if (line.startsWith(TAG_HEADER)) {
      readHeader(line, header);
    } else if (line.startsWith(TAG_INFO)) {
      pending = readInfo(line);
    } else if (line.startsWith(TAG_GROUP)) {
      group = orNull(line.slice(TAG_GROUP.length).trim());
    } else if (line.startsWith(TAG_VLC_OPTION)) {
      const opt = pending && optionOf(line.slice(TAG_VLC_OPTION.length));
      if (pending && opt) {
        if (opt[0] === VLC_USER_AGENT) pending.entry.userAgent = opt[1];
        else if (VLC_REFERERS.includes(opt[0])) pending.entry.referer = opt[1];
      }
    } else if (line.startsWith(TAG_KODI_PROP)) {
      const opt = pending && optionOf(line.slice(TAG_KODI_PROP.length));
      if (pending && opt) {
        if (opt[0] === KODI_MANIFEST_TYPE) pending.entry.manifestType = opt[1];
        else if (opt[0] === KODI_LICENSE_TYPE) pending.entry.drmScheme = opt[1];
        else if (opt[0] === KODI_LICENSE_KEY) pending.entry.licenseKey = opt[1];
      }
    } else if (line.startsWith("#")) {
      // other tags (#EXT-X-…, versions) carry nothing for a channel list
    } else {
      let p: Pending | null = pending;
      if (!p) {
        const host = hostName(line);
        if (host === null) continue;
        p = bareEntry(host);
      }
      const e = p.entry;
      e.category = p.groupTitle ?? group;
      e.catchup ??= header.catchup;
      e.catchupDays ??= header.catchupDays;
      e.catchupSource ??= header.catchupSource;
      e.catchupCorrection ??= header.catchupCorrection;
      const shift = p.timeshift || header.timeshift;
      if (!e.catchup && shift > 0) {
        e.catchup = "shift";
        e.catchupDays ??= shift;
      }
      entries.push({ ...e, url: line });
      pending = null;
      group = null;
    }
  }
  return { entries, epgUrl: header.epgUrl };
}

/** True when the text is an HLS playlist (master or media), not a channel list. */
export function isHlsPlaylistText(text: string): boolean {
  if (typeof text !== "string") return false;
  const source = text.startsWith(BOM) ? text.slice(1) : text;
  for (const raw of source.split("\n")) {
    const line = raw.trim().toUpperCase();
    if (HLS_MARKERS.some((m) => line.startsWith(m))) return true;
  }
  return false;
}
