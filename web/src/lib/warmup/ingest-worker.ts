// Fetches, parses and normalises one staged catalogue list off the page's thread: {id, kind,
// categoriesUrl, streamsUrl} (the shell serves staged files on the app's own scheme) in, the rows
// back in slices of SLICE (each a small structured clone for the page), then {id, done, length,
// timings}, or {id, error} ("staged file unavailable" when a file cannot be fetched). The page
// starts one worker per list, so lists are read side by side and each worker's memory goes with it.
//
// A list arrives as a stream and is parsed in parts as it comes (see ListReader): neither its
// whole text nor all of its source objects are ever held at once.
import { categoryNameMap, listNormaliser, type ListKind } from "../xtream/normalize";
import { ListReader } from "./list-reader";

export const SLICE = 5_000;
const MEMBER: Record<string, string> = { live: "streams", vod: "movies", series: "series" };

interface Request {
  id: number;
  kind: ListKind;
  categoriesUrl: string | null;
  streamsUrl: string | null;
}

class Unavailable extends Error {}

async function open(url: string): Promise<Response> {
  let r: Response;
  try {
    r = await fetch(url, { cache: "no-store" });
  } catch {
    throw new Unavailable();
  }
  if (!r.ok) throw new Unavailable();
  return r;
}

const scope = self as unknown as {
  location?: { origin?: string };
  postMessage(message: unknown): void;
  addEventListener(type: "message", fn: (ev: MessageEvent<Request>) => void): void;
};

scope.addEventListener("message", async (ev) => {
  if (ev.origin && scope.location?.origin && ev.origin !== scope.location.origin) return;
  const { id, kind, categoriesUrl, streamsUrl } = ev.data ?? ({} as Request);
  try {
    const started = performance.now();
    const names = categoryNameMap(categoriesUrl === null ? [] : JSON.parse(await (await open(categoriesUrl)).text()));
    const normaliser = listNormaliser(kind, names);
    const reader = new ListReader(MEMBER[kind] ?? "streams", (items) => normaliser.add(items));
    if (streamsUrl !== null) {
      const body = (await open(streamsUrl)).body;
      const decoder = new TextDecoder("utf-8");
      if (body) {
        const chunks = body.getReader();
        for (;;) {
          const { done, value } = await chunks.read();
          if (done) break;
          reader.push(decoder.decode(value, { stream: true }));
        }
      }
      reader.push(decoder.decode());
    }
    reader.end();
    const t = performance.now();
    const list = normaliser.finish();
    const sort = performance.now() - t;
    for (let i = 0; i < list.length; i += SLICE) scope.postMessage({ id, part: list.slice(i, i + SLICE) });
    const post = performance.now() - t - sort;
    const { parse, normalise } = reader.timings;
    const read = t - started - parse - normalise;
    scope.postMessage({ id, done: true, length: list.length, timings: { read, parse, normalise, sort, post } });
  } catch (e) {
    const error = e instanceof Unavailable ? "staged file unavailable" : e instanceof Error ? e.message : String(e);
    scope.postMessage({ id, error });
  }
});
