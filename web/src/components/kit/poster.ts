// Poster images: size rewriting, lazy asynchronous loading, and a name placeholder when the image
// is missing or fails.
//
//   resizePosterUrl(url, size = "w342") -> the address with its "/t/p/<size>/" segment replaced when
//     it points at the movie-database image service (hosts in POSTER_IMAGE_HOSTS or the operator's
//     "edge"); other addresses unchanged; empty -> null.
//   posterAttrs(url, {size, eager, width, height}) -> the <img> attributes (src only for http(s);
//     lazy, async decoding, low priority and no referrer unless eager). Preact: spread them.
//   createPoster(url, {name, size, eager, className}) -> an element holding the image, replaced by
//     a placeholder with the name (or "list.noPosterFallback") when there is none or it fails.
//   posterPlaceholder(name) -> that placeholder alone.
import { t } from "../../lib/i18n";
import { getEndpoint } from "../../lib/portal/endpoints";
import { safeImageUrl } from "./links";
import "./kit.css";

/** Hosts of the movie-database image service whose sizes may be rewritten (a setting). */
export const POSTER_IMAGE_HOSTS: string[] = ["image.tmdb.org"];

const SIZE_SEGMENT = /^\/t\/p\/(w\d+|original)\//;

function resizableHost(host: string): boolean {
  if (POSTER_IMAGE_HOSTS.includes(host)) return true;
  try {
    return new URL(getEndpoint("edge")).host === host;
  } catch {
    return false;
  }
}

export function resizePosterUrl(url: unknown, size = "w342"): string | null {
  if (typeof url !== "string" || !url.trim()) return null;
  const text = url.trim();
  let u: URL;
  try {
    u = new URL(text);
  } catch {
    return text;
  }
  if (!resizableHost(u.host) || !SIZE_SEGMENT.test(u.pathname)) return text;
  u.pathname = u.pathname.replace(SIZE_SEGMENT, `/t/p/${size}/`);
  return u.href;
}

export interface PosterOptions {
  size?: string;
  eager?: boolean;
  width?: number;
  height?: number;
}

export interface PosterAttrs {
  src: string;
  alt: string;
  loading: "lazy" | "eager";
  decoding: "async";
  fetchpriority: "low" | "high";
  referrerpolicy: "no-referrer";
  width: number;
  height: number;
  draggable: false;
}

export function posterAttrs(url: unknown, options: PosterOptions = {}): PosterAttrs | null {
  const src = safeImageUrl(resizePosterUrl(url, options.size ?? "w342"));
  if (!src) return null;
  return {
    src,
    alt: "",
    loading: options.eager ? "eager" : "lazy",
    decoding: "async",
    fetchpriority: options.eager ? "high" : "low",
    referrerpolicy: "no-referrer",
    width: options.width ?? 200,
    height: options.height ?? 300,
    draggable: false,
  };
}

export function posterPlaceholder(name: unknown): HTMLElement {
  const ph = document.createElement("div");
  ph.className = "kit-poster__placeholder";
  const span = document.createElement("span");
  span.textContent = typeof name === "string" && name.trim() ? name : t("list.noPosterFallback");
  span.dir = "auto";
  ph.append(span);
  return ph;
}

export function createPoster(url: unknown, options: PosterOptions & { name?: unknown; className?: string } = {}): HTMLElement {
  const box = document.createElement("div");
  box.className = `kit-poster${options.className ? ` ${options.className}` : ""}`;
  const attrs = posterAttrs(url, options);
  if (!attrs) {
    box.append(posterPlaceholder(options.name));
    return box;
  }
  const img = document.createElement("img");
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "draggable") img.draggable = false;
    else img.setAttribute(k, String(v));
  }
  img.addEventListener(
    "error",
    () => {
      img.replaceWith(posterPlaceholder(options.name));
    },
    { once: true },
  );
  box.append(img);
  return box;
}
