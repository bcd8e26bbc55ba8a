// Addresses of catalogue titles and outside images.
//
//   titleHref(kind, id, {autoplay?, episode?, t?}) -> "/movies/detail?id=…" ("vod") or
//     "/series/detail?id=…" ("series"), every value URL-encoded; "#" without an id.
//   safeImageUrl(url) -> the absolute http(s) address, else "" (nothing else ever reaches a src).
//   setBackgroundImage(el, url) -> true when set: an http(s) address only, through the style API,
//     never markup; anything else clears the background.
import { safeHttpUrl } from "../../lib/accounts/urls";

export type TitleKind = "vod" | "series";

export interface TitleLinkOptions {
  autoplay?: boolean;
  episode?: string | number | null;
  t?: number | null;
}

export function titleHref(kind: string, id: unknown, options: TitleLinkOptions = {}): string {
  if (id === undefined || id === null || id === "") return "#";
  const base = kind === "series" ? "/series/detail" : "/movies/detail";
  const q = new URLSearchParams({ id: String(id) });
  if (options.autoplay) q.set("autoplay", "1");
  if (kind === "series" && options.episode !== undefined && options.episode !== null && options.episode !== "") {
    q.set("episode", String(options.episode));
  }
  if (typeof options.t === "number" && Number.isFinite(options.t) && options.t > 0) q.set("t", String(Math.floor(options.t)));
  return `${base}?${q.toString()}`;
}

export function safeImageUrl(url: unknown): string {
  return safeHttpUrl(url);
}

export function setBackgroundImage(el: HTMLElement, url: unknown): boolean {
  // The URL parser already percent-encodes quotes; these go too so the value never leaves url("…").
  const href = safeHttpUrl(url).replace(/["\\\n\r]/g, "");
  el.style.backgroundImage = href ? `url("${href}")` : "";
  return !!href;
}
