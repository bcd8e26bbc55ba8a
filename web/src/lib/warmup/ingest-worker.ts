// Fetches, parses and normalises a staged catalogue list off the page's thread. The shell serves
// staged files on the app's own scheme, whole or in parts that are each a JSON array of whole
// elements; the page starts one worker per part, and each list's first worker gathers the list:
//
// - {id, kind, categoriesUrl, streamsUrl, ports, store} to the list's first worker: it reads its own
//   part, takes the other parts' records from `ports` (one per other part, in part order), joins
//   them (films and series merged by name, channels in order) and sends the list back in slices
//   of SLICE (each a small structured clone for the page). With `store` {key, ttl} it then writes
//   the list into the catalogue's database itself, off the page's thread. Last {id, done, length,
//   timings, fetchedAt} (fetchedAt: the time of that write, null without one), or {id, error}
//   ("staged file unavailable" when a file cannot be fetched).
// - {kind, categoriesUrl, streamsUrl, port} to the worker of another part: its records go to `port`
//   as {records} or {error}.
//
// A part arrives as a stream and is parsed in pieces as it comes (see ListReader): neither its
// whole text nor all of its source objects are held at once.
import { categoryNameMap, listNormaliser, mergeByName, type ListKind } from "../xtream/normalize";
import { storeValue } from "../catalogue/list-store";
import { ListReader } from "./list-reader";

export const SLICE = 5_000;
const MEMBER: Record<string, string> = { live: "streams", vod: "movies", series: "series" };
const UNAVAILABLE = "staged file unavailable";

interface Part {
  kind: ListKind;
  categoriesUrl: string | null;
  streamsUrl: string | null;
}

interface ListRequest extends Part {
  id: number;
  ports?: MessagePort[];
  store?: { key: string; ttl: number } | null;
}

interface PartRequest extends Part {
  port: MessagePort;
}

type Timings = Record<string, number>;

class Unavailable extends Error {}

async function open(url: string): Promise<Response> {
  let r: Response;
  try {
    r = await fetch(url, { cache: "no-store" });
  } catch {
    throw new Unavailable(UNAVAILABLE);
  }
  if (!r.ok) throw new Unavailable(UNAVAILABLE);
  return r;
}

const errorText = (e: unknown) => (e instanceof Unavailable ? UNAVAILABLE : e instanceof Error ? e.message : String(e));

/** The normalised records of one part (sorted as the list's kind is), with the time of each step. */
async function readPart(req: Part, timings: Timings): Promise<{ name: string }[]> {
  const started = performance.now();
  const names = categoryNameMap(req.categoriesUrl === null ? [] : JSON.parse(await (await open(req.categoriesUrl)).text()));
  const normaliser = listNormaliser(req.kind, names);
  const reader = new ListReader(MEMBER[req.kind] ?? "streams", (items) => normaliser.add(items));
  if (req.streamsUrl !== null) {
    const body = (await open(req.streamsUrl)).body;
    const decoder = new TextDecoder("utf-8");
    let wait = 0;
    let decode = 0;
    if (body) {
      const chunks = body.getReader();
      for (;;) {
        let t = performance.now();
        const { done, value } = await chunks.read();
        wait += performance.now() - t;
        if (done) break;
        t = performance.now();
        const text = decoder.decode(value, { stream: true });
        decode += performance.now() - t;
        reader.push(text);
      }
    }
    reader.push(decoder.decode());
    timings.wait = wait;
    timings.decode = decode;
  }
  reader.end();
  const t = performance.now();
  const records = normaliser.finish();
  const { parse, normalise } = reader.timings;
  timings.read = t - started - parse - normalise - (timings.wait ?? 0) - (timings.decode ?? 0);
  timings.parse = parse;
  timings.normalise = normalise;
  timings.sort = performance.now() - t;
  return records;
}

/** The records another part's worker sends over `port`. */
function partFrom(port: MessagePort): Promise<{ name: string }[]> {
  return new Promise((resolve, reject) => {
    port.onmessage = (ev: MessageEvent<{ records?: { name: string }[]; error?: string }>) => {
      port.close();
      if (ev.data?.error !== undefined) reject(ev.data.error === UNAVAILABLE ? new Unavailable(UNAVAILABLE) : new Error(ev.data.error));
      else resolve(ev.data?.records ?? []);
    };
  });
}

async function answerList(req: ListRequest): Promise<void> {
  const { id } = req;
  try {
    const timings: Timings = {};
    const others = (req.ports ?? []).map(partFrom);
    const own = await readPart(req, timings);
    let t = performance.now();
    const parts = [own, ...(await Promise.all(others))];
    timings.gather = performance.now() - t;
    t = performance.now();
    const list: unknown[] = req.kind === "live" ? ([] as unknown[]).concat(...parts) : mergeByName(parts);
    timings.merge = performance.now() - t;
    t = performance.now();
    for (let i = 0; i < list.length; i += SLICE) scope.postMessage({ id, part: list.slice(i, i + SLICE) });
    timings.post = performance.now() - t;
    let fetchedAt: number | null = null;
    if (req.store) {
      t = performance.now();
      try {
        fetchedAt = await storeValue(req.store.key, req.store.ttl, list);
      } catch {
        /* the page writes the list itself */
      }
      timings.store = performance.now() - t;
    }
    scope.postMessage({ id, done: true, length: list.length, timings, fetchedAt });
  } catch (e) {
    scope.postMessage({ id, error: errorText(e) });
  }
}

async function answerPart(req: PartRequest): Promise<void> {
  try {
    req.port.postMessage({ records: await readPart(req, {}) });
  } catch (e) {
    req.port.postMessage({ error: errorText(e) });
  }
  req.port.close();
}

const scope = self as unknown as {
  location?: { origin?: string };
  postMessage(message: unknown): void;
  addEventListener(type: "message", fn: (ev: MessageEvent<ListRequest | PartRequest>) => void): void;
};

scope.addEventListener("message", (ev) => {
  if (ev.origin && scope.location?.origin && ev.origin !== scope.location.origin) return;
  const req = ev.data;
  if (!req) return;
  if ("port" in req && req.port) void answerPart(req);
  else void answerList(req as ListRequest);
});
