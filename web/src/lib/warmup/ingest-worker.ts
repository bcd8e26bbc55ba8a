// Fetches, parses and normalises a staged catalogue list off the page's thread: {id, kind,
// categoriesUrl, streamsUrl} (the shell serves staged files on the app's own scheme) in, the rows
// back in slices of SLICE (each a small structured clone for the page), then {id, done, length},
// or {id, error} ("staged file unavailable" when a file cannot be fetched).
import { categoryNameMap, normalizeLiveStreams, normalizeSeriesList, normalizeVodStreams } from "../xtream/normalize";

export const SLICE = 5_000;
const MEMBER: Record<string, string> = { live: "streams", vod: "movies", series: "series" };

interface Request {
  id: number;
  kind: "live" | "vod" | "series";
  categoriesUrl: string | null;
  streamsUrl: string | null;
}

class Unavailable extends Error {}

async function text(url: string | null): Promise<string | null> {
  if (url === null) return null;
  let r: Response;
  try {
    r = await fetch(url, { cache: "no-store" });
  } catch {
    throw new Unavailable();
  }
  if (!r.ok) throw new Unavailable();
  return r.text();
}

function rowsOf(answer: unknown, member: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  const o = answer as Record<string, unknown> | null;
  if (o && Array.isArray(o[member])) return o[member] as unknown[];
  if (o && Array.isArray(o.results)) return o.results as unknown[];
  return [];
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
    const categories = await text(categoriesUrl);
    const streams = await text(streamsUrl);
    const names = categoryNameMap(categories === null ? [] : JSON.parse(categories));
    const rows = rowsOf(streams === null ? null : JSON.parse(streams), MEMBER[kind] ?? "streams");
    const list: unknown[] = kind === "live" ? normalizeLiveStreams(rows, names) : kind === "vod" ? normalizeVodStreams(rows, names) : normalizeSeriesList(rows, names);
    for (let i = 0; i < list.length; i += SLICE) scope.postMessage({ id, part: list.slice(i, i + SLICE) });
    scope.postMessage({ id, done: true, length: list.length });
  } catch (e) {
    const error = e instanceof Unavailable ? "staged file unavailable" : e instanceof Error ? e.message : String(e);
    scope.postMessage({ id, error });
  }
});
