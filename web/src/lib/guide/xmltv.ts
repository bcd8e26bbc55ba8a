// XMLTV parsing. Two readers give the same result: a scanner without an XML parser (used in the
// parsing worker, which has none) and the platform's XML parser (the page-thread fallback). Both
// refuse document-type and entity declarations, keep seven days back and 36 hours ahead, and drop
// programmes with bad or inverted times and those overlapping an earlier one.
import { storeValue } from "../catalogue/list-store";
import { xmlBytes } from "./body";

export interface Programme {
  start: number;
  stop: number;
  title: string;
  desc: string;
  catchupId?: string;
}

export interface ParsedSource {
  programmes: Map<string, Programme[]>;
  channelNames: Map<string, string>;
  hasExplicitTimezones: boolean;
}

/** The parse as it crosses the worker boundary and the cache: lists of pairs. */
export interface ParsedWire {
  programmes: [string, Programme[]][];
  channelNames: [string, string][];
  hasExplicitTimezones: boolean;
}

export const WINDOW_BACK_MS = 604_800_000;
export const WINDOW_AHEAD_MS = 129_600_000;
export const FORBIDDEN_DECLARATION = "XMLTV contains forbidden DOCTYPE/ENTITY declaration";
export const NO_TV_ROOT = "XMLTV parse error: no <tv> root element";

const EL_TV = "tv";
const EL_CHANNEL = "channel";
const EL_PROGRAMME = "programme";
const EL_DISPLAY_NAME = "display-name";
const EL_TITLE = "title";
const EL_DESC = "desc";
const AT_ID = "id";
const AT_CHANNEL = "channel";
const AT_START = "start";
const AT_STOP = "stop";
const AT_CATCHUP_ID = "catchup-id";

const TIME = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(?:\s*([+-])(\d{2})(\d{2}))?$/;
const EXPLICIT = /^\d{14}\s*[+-]\d{4}$/;

/** "YYYYMMDDhhmmss[ ±hhmm]" in ms since the epoch; 0 for anything else. No zone means UTC. */
const digit = (t: string, i: number) => t.charCodeAt(i) - 48;
const num2 = (t: string, i: number) => digit(t, i) * 10 + digit(t, i + 1);

export function parseXmltvTime(text: string | null | undefined): number {
  const raw = String(text ?? "");
  // Fast path for the common forms "YYYYMMDDhhmmss" and "YYYYMMDDhhmmss ±hhmm".
  if ((raw.length === 14 || (raw.length === 20 && raw[14] === " ")) && /^\d{14}/.test(raw)) {
    let ms = Date.UTC(num2(raw, 0) * 100 + num2(raw, 2), num2(raw, 4) - 1, num2(raw, 6), num2(raw, 8), num2(raw, 10), num2(raw, 12));
    if (raw.length === 20) {
      const sign = raw[15];
      if ((sign !== "+" && sign !== "-") || !/^\d{4}$/.test(raw.slice(16))) return 0;
      const offset = (num2(raw, 16) * 60 + num2(raw, 18)) * 60_000;
      ms += sign === "+" ? -offset : offset;
    }
    return Number.isFinite(ms) ? ms : 0;
  }
  const m = TIME.exec(raw.trim());
  if (!m) return 0;
  let ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  if (!Number.isFinite(ms)) return 0;
  if (m[7]) {
    const offset = (+m[8] * 60 + +m[9]) * 60_000;
    ms += m[7] === "+" ? -offset : offset;
  }
  return ms;
}

/** Drops one plain document-type line; refuses any other document-type or entity declaration. */
export function guardDeclarations(text: string): string {
  let stripped = text;
  let plainDropped = false;
  for (let i = stripped.indexOf("<!"); i >= 0; i = stripped.indexOf("<!", i + 2)) {
    const word = stripped.slice(i + 2, i + 9).toUpperCase();
    if (word === "DOCTYPE") {
      if (!plainDropped) {
        const end = stripped.indexOf(">", i);
        const subset = stripped.indexOf("[", i);
        if (end >= 0 && (subset < 0 || subset > end)) {
          stripped = stripped.slice(0, i) + stripped.slice(end + 1);
          plainDropped = true;
          i -= 2;
          continue;
        }
      }
      throw new Error(FORBIDDEN_DECLARATION);
    }
    if (word.startsWith("ENTITY")) throw new Error(FORBIDDEN_DECLARATION);
  }
  return stripped;
}

/** Collects raw records and turns them into a parsed source (shared by both readers). */
class Collector {
  readonly names = new Map<string, string>();
  readonly lists = new Map<string, Programme[]>();
  private values = 0;
  private explicit = 0;
  private readonly from: number;
  private readonly to: number;

  constructor(now: number) {
    this.from = now - WINDOW_BACK_MS;
    this.to = now + WINDOW_AHEAD_MS;
  }

  channel(id: string | null, name: string | null): void {
    const key = (id ?? "").toLowerCase();
    const n = (name ?? "").trim();
    if (key && n && !this.names.has(key)) this.names.set(key, n);
  }

  // Guides repeat the same times across channels: each distinct text is read once.
  private readonly times = new Map<string, { ms: number; explicit: boolean }>();

  private time(text: string | null): number {
    if (!text) return 0;
    let t = this.times.get(text);
    if (!t) {
      if (this.times.size > 200_000) this.times.clear();
      t = { ms: parseXmltvTime(text), explicit: EXPLICIT.test(text.trim()) };
      this.times.set(text, t);
    }
    this.values++;
    if (t.explicit) this.explicit++;
    return t.ms;
  }

  programme(channel: string | null, startText: string | null, stopText: string | null, title: string | null, desc: string | null, catchupId: string | null): void {
    const key = (channel ?? "").toLowerCase();
    if (!key) return;
    const start = this.time(startText);
    const stop = this.time(stopText);
    if (!start || !stop || stop <= start || stop < this.from || start > this.to) return;
    const p: Programme = { start, stop, title: (title ?? "").trim() || "Untitled", desc: (desc ?? "").trim() };
    if (catchupId !== null) p.catchupId = catchupId;
    let list = this.lists.get(key);
    if (!list) this.lists.set(key, (list = []));
    list.push(p);
  }

  finish(): ParsedSource {
    for (const [key, list] of this.lists) {
      list.sort((a, b) => a.start - b.start);
      const kept: Programme[] = [];
      let lastStop = -Infinity;
      for (const p of list) {
        if (p.start >= lastStop) {
          kept.push(p);
          lastStop = p.stop;
        }
      }
      this.lists.set(key, kept);
    }
    return { programmes: this.lists, channelNames: this.names, hasExplicitTimezones: this.values > 0 && this.explicit * 2 > this.values };
  }
}

// -- the scanner ----------------------------------------------------------------------------------

const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

/** Decodes the five XML entities and character references; other entities stay as they are. */
export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z]+);/g, (whole, body: string) => {
    if (body[0] === "#") {
      const code = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      if (!Number.isFinite(code) || code > 0x10ffff || code < 0 || (code >= 0xd800 && code <= 0xdfff)) return whole;
      return String.fromCodePoint(code);
    }
    return NAMED[body] ?? whole;
  });
}

/** Removes comments that lie outside character-data sections. */
function stripComments(text: string): string {
  if (!text.includes("<!--")) return text;
  let out = "";
  let i = 0;
  for (;;) {
    const c = text.indexOf("<!--", i);
    const d = text.indexOf("<![CDATA[", i);
    if (c < 0) return out + text.slice(i);
    if (d >= 0 && d < c) {
      const end = text.indexOf("]]>", d);
      const stop = end < 0 ? text.length : end + 3;
      out += text.slice(i, stop);
      i = stop;
      continue;
    }
    out += text.slice(i, c);
    const end = text.indexOf("-->", c + 4);
    if (end < 0) return out;
    i = end + 3;
  }
}

const isTagEnd = (ch: string | undefined) => ch === undefined || ch === ">" || ch === "/" || ch === " " || ch === "\t" || ch === "\n" || ch === "\r";

/** A text with the positions of its character-data sections (sorted, found once). */
interface Doc {
  text: string;
  starts: number[];
  ends: number[];
}

function docOf(text: string): Doc {
  const starts: number[] = [];
  const ends: number[] = [];
  for (let i = text.indexOf("<![CDATA["); i >= 0; i = text.indexOf("<![CDATA[", i)) {
    const e = text.indexOf("]]>", i + 9);
    starts.push(i);
    ends.push(e < 0 ? text.length : e + 3);
    if (e < 0) break;
    i = e + 3;
  }
  return { text, starts, ends };
}

/** The end of the character-data section holding `pos`, or -1 when it lies outside all of them. */
function cdataEndAt(doc: Doc, pos: number): number {
  let lo = 0;
  let hi = doc.starts.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (doc.starts[mid] <= pos) lo = mid + 1;
    else hi = mid - 1;
  }
  return hi >= 0 && pos < doc.ends[hi] ? doc.ends[hi] : -1;
}

/** Index of the next start tag of `name` at or after `from` (outside character data), or -1. */
function findStart(doc: Doc, name: string, from: number, end: number): number {
  const open = `<${name}`;
  let i = from;
  for (;;) {
    const at = doc.text.indexOf(open, i);
    if (at < 0 || at >= end) return -1;
    const skip = cdataEndAt(doc, at);
    if (skip >= 0) {
      i = skip;
      continue;
    }
    if (isTagEnd(doc.text[at + open.length])) return at;
    i = at + open.length;
  }
}

/** End of a start tag (the index of its ">"), honouring quoted attribute values. */
function tagEnd(text: string, from: number): number {
  let quote = "";
  for (let i = from; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === quote) quote = "";
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === ">") return i;
  }
  return -1;
}

/** Index of the matching end tag of `name` after `from`, skipping character data; -1 when missing. */
function findEnd(doc: Doc, name: string, from: number): number {
  const close = `</${name}`;
  let i = from;
  for (;;) {
    const at = doc.text.indexOf(close, i);
    if (at < 0) return -1;
    const skip = cdataEndAt(doc, at);
    if (skip >= 0) {
      i = skip;
      continue;
    }
    const ch = doc.text[at + close.length];
    if (ch === ">" || ch === " " || ch === "\t" || ch === "\n" || ch === "\r") return at;
    i = at + close.length;
  }
}

const isSpace = (c: string | undefined) => c === " " || c === "\t" || c === "\n" || c === "\r";

/** The first value of an attribute in a start tag's text (quoted in " or '), decoded; null when absent. */
function attr(tag: string, name: string): string | null {
  let i = tag.indexOf(name);
  while (i >= 0) {
    if (i === 0 || isSpace(tag[i - 1])) {
      let j = i + name.length;
      while (isSpace(tag[j])) j++;
      if (tag[j] === "=") {
        j++;
        while (isSpace(tag[j])) j++;
        const q = tag[j];
        if (q === '"' || q === "'") {
          const end = tag.indexOf(q, j + 1);
          if (end >= 0) return decodeEntities(tag.slice(j + 1, end));
        }
      }
    }
    i = tag.indexOf(name, i + 1);
  }
  return null;
}

/** The text of element content: character data literally, tags removed, entities decoded. */
export function elementText(content: string): string {
  let out = "";
  let i = 0;
  for (;;) {
    const lt = content.indexOf("<", i);
    if (lt < 0) return out + decodeEntities(content.slice(i));
    out += decodeEntities(content.slice(i, lt));
    if (content.startsWith("<![CDATA[", lt)) {
      const end = content.indexOf("]]>", lt + 9);
      out += content.slice(lt + 9, end < 0 ? content.length : end);
      i = end < 0 ? content.length : end + 3;
    } else {
      const end = tagEnd(content, lt + 1);
      if (end < 0) return out;
      i = end + 1;
    }
  }
}

interface Element {
  tag: string;
  content: string;
  next: number;
}

function elementAt(doc: Doc, name: string, at: number, end: number): Element | null {
  const text = doc.text;
  const close = tagEnd(text, at + name.length + 1);
  if (close < 0) return null;
  const tag = text.slice(at + name.length + 1, close);
  if (tag.trimEnd().endsWith("/")) return { tag, content: "", next: close + 1 };
  const stop = findEnd(doc, name, close + 1);
  if (stop < 0) return { tag, content: text.slice(close + 1, end), next: end };
  return { tag, content: text.slice(close + 1, stop), next: stop + name.length + 3 };
}

const NO_CDATA: Pick<Doc, "starts" | "ends"> = { starts: [], ends: [] };

function firstChildText(content: string, name: string): string | null {
  const open = content.indexOf(`<${name}`);
  if (open < 0) return null;
  // Fast path: no character data in the element, so the first end tag closes it.
  if (!content.includes("<![CDATA[")) {
    let at = open;
    while (at >= 0 && !isTagEnd(content[at + name.length + 1])) at = content.indexOf(`<${name}`, at + 1);
    if (at < 0) return null;
    const close = tagEnd(content, at + name.length + 1);
    if (close < 0) return null;
    if (content[close - 1] === "/") return "";
    const stop = findEnd({ text: content, ...NO_CDATA }, name, close + 1);
    return elementText(content.slice(close + 1, stop < 0 ? content.length : stop));
  }
  const doc = docOf(content);
  const at = findStart(doc, name, 0, content.length);
  if (at < 0) return null;
  const el = elementAt(doc, name, at, content.length);
  return el ? elementText(el.content) : null;
}

/** The scanner: reads XMLTV without an XML parser (the worker's reader). */
export function scanXmltv(input: string, now: number = Date.now()): ParsedSource {
  const doc = docOf(stripComments(guardDeclarations(String(input ?? ""))));
  const n = doc.text.length;
  if (findStart(doc, EL_TV, 0, n) < 0) throw new Error(NO_TV_ROOT);
  const out = new Collector(now);
  let i = 0;
  // Next start of each element kind, searched again only once the walk has passed it.
  let ch = findStart(doc, EL_CHANNEL, 0, n);
  let pr = findStart(doc, EL_PROGRAMME, 0, n);
  while (ch >= 0 || pr >= 0) {
    const isChannel = ch >= 0 && (pr < 0 || ch < pr);
    const el = isChannel ? elementAt(doc, EL_CHANNEL, ch, n) : elementAt(doc, EL_PROGRAMME, pr, n);
    if (!el) break;
    if (isChannel) {
      out.channel(attr(el.tag, AT_ID), firstChildText(el.content, EL_DISPLAY_NAME));
    } else {
      const t = el.tag;
      out.programme(attr(t, AT_CHANNEL), attr(t, AT_START), attr(t, AT_STOP), firstChildText(el.content, EL_TITLE), firstChildText(el.content, EL_DESC), attr(t, AT_CATCHUP_ID));
    }
    i = el.next;
    if (ch >= 0 && ch < i) ch = findStart(doc, EL_CHANNEL, i, n);
    if (pr >= 0 && pr < i) pr = findStart(doc, EL_PROGRAMME, i, n);
  }
  return out.finish();
}

// -- the platform's XML parser --------------------------------------------------------------------

function firstByName(el: Element_, name: string): Element_ | null {
  return el.getElementsByTagName(name)[0] ?? null;
}
type Element_ = globalThis.Element;

/** Reads XMLTV with the platform's XML parser (the page-thread fallback). */
export function parseXmltv(input: string, now: number = Date.now()): ParsedSource {
  const text = guardDeclarations(String(input ?? ""));
  if (typeof DOMParser === "undefined") return scanXmltv(text, now);
  const doc = new DOMParser().parseFromString(text, "application/xml");
  const err = doc.getElementsByTagName("parsererror")[0];
  if (err) throw new Error(`XMLTV parse error: ${(err.textContent ?? "").slice(0, 200)}`);
  const root = doc.documentElement;
  const tv = root && root.nodeName === EL_TV ? root : doc.getElementsByTagName(EL_TV)[0];
  if (!tv) throw new Error(NO_TV_ROOT);
  const out = new Collector(now);
  for (const ch of Array.from(tv.getElementsByTagName(EL_CHANNEL))) {
    out.channel(ch.getAttribute(AT_ID), firstByName(ch, EL_DISPLAY_NAME)?.textContent ?? null);
  }
  for (const p of Array.from(tv.getElementsByTagName(EL_PROGRAMME))) {
    out.programme(
      p.getAttribute(AT_CHANNEL),
      p.getAttribute(AT_START),
      p.getAttribute(AT_STOP),
      firstByName(p, EL_TITLE)?.textContent ?? null,
      firstByName(p, EL_DESC)?.textContent ?? null,
      p.hasAttribute(AT_CATCHUP_ID) ? p.getAttribute(AT_CATCHUP_ID) : null,
    );
  }
  return out.finish();
}

export function toWire(p: ParsedSource): ParsedWire {
  return { programmes: [...p.programmes], channelNames: [...p.channelNames], hasExplicitTimezones: p.hasExplicitTimezones };
}

export function fromWire(w: ParsedWire): ParsedSource {
  return { programmes: new Map(w.programmes), channelNames: new Map(w.channelNames), hasExplicitTimezones: !!w.hasExplicitTimezones };
}

// -- the parsing worker's protocol ----------------------------------------------------------------

export interface ParseRequest {
  id: number;
  xml?: string;
  /** The guide as UTF-8 bytes, decoded here rather than on the page. */
  bytes?: Uint8Array;
  /** Where the shell staged the guide's body (the app's scheme): fetched, gunzipped and decoded here. */
  url?: string;
  /** The answer's head said gzip (the first two bytes say so too, whatever this says). */
  gzip?: boolean;
  maxXmlBytes?: number;
  /**
   * Also write the parse into the catalogue's database under `key` (as {entries, channelNames,
   * hasExplicitTimezones}), off the page's thread; the answer then carries the time it was written.
   */
  store?: { key: string; ttl: number } | null;
}

const SLICE = 100;

/** Milliseconds of each step of a request, reported with its answer. */
export type ParseTimings = Record<string, number>;

async function requestText(req: ParseRequest, timings: ParseTimings): Promise<string> {
  let t = performance.now();
  const lap = (name: string) => {
    const now = performance.now();
    timings[name] = now - t;
    t = now;
  };
  if (req.url) {
    const r = await fetch(req.url, { cache: "no-store" });
    if (!r.ok) throw new Error(`EPG body unavailable (${r.status})`);
    const body = new Uint8Array(await r.arrayBuffer());
    lap("fetch");
    const xml = await xmlBytes(body, !!req.gzip, req.maxXmlBytes ?? Number.MAX_SAFE_INTEGER);
    lap("inflate");
    const text = new TextDecoder("utf-8").decode(xml);
    lap("decode");
    return text;
  }
  if (!req.bytes) return req.xml ?? "";
  const text = new TextDecoder("utf-8").decode(req.bytes);
  lap("decode");
  return text;
}

/** The worker's answer to one request: programmes in slices of channels (the page takes each in a short task), then the rest. */
export async function answerParseRequest(req: ParseRequest, post: (message: unknown) => void): Promise<void> {
  const { id } = req;
  try {
    const timings: ParseTimings = {};
    const text = await requestText(req, timings);
    const started = performance.now();
    const parsed = toWire(scanXmltv(text));
    timings.scan = performance.now() - started;
    for (let i = 0; i < parsed.programmes.length; i += SLICE) post({ id, part: parsed.programmes.slice(i, i + SLICE) });
    let fetchedAt: number | null = null;
    if (req.store) {
      const t = performance.now();
      const data = { entries: parsed.programmes, channelNames: parsed.channelNames, hasExplicitTimezones: parsed.hasExplicitTimezones };
      fetchedAt = await storeValue(req.store.key, req.store.ttl, data).catch(() => null);
      timings.store = performance.now() - t;
    }
    post({ id, programmes: [], channelNames: parsed.channelNames, hasExplicitTimezones: parsed.hasExplicitTimezones, parts: Math.ceil(parsed.programmes.length / SLICE), timings, fetchedAt });
  } catch (e) {
    post({ id, error: e instanceof Error ? e.message : String(e) });
  }
}
