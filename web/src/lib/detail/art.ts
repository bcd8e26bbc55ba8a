// Hero and background art of the detail pages. Provider image addresses are used only when they
// are http(s); everything else shows the placeholder.
import { safeHttpUrl } from "../accounts/urls";
import { t } from "../i18n";
import { resizePosterUrl } from "../../components/kit/poster";
import { setBackgroundImage } from "../../components/kit/links";

/** A background image from an http(s) address, marked ready; anything else clears it. */
export function setBackgroundArt(el: HTMLElement | null, address: string | null | undefined): void {
  if (!el) return;
  if (setBackgroundImage(el, address)) el.setAttribute("data-ready", "true");
  else el.removeAttribute("data-ready");
}

export function clearBackgroundArt(el: HTMLElement | null): void {
  setBackgroundArt(el, null);
}

function image(src: string, className: string): HTMLImageElement {
  const img = document.createElement("img");
  img.className = className;
  img.alt = "";
  img.decoding = "async";
  img.loading = "eager";
  img.referrerPolicy = "no-referrer";
  img.setAttribute("fetchpriority", "high");
  img.src = src;
  return img;
}

function placeholder(el: HTMLElement, title: string | null | undefined): void {
  const p = document.createElement("div");
  p.className = "detail-hero__placeholder";
  p.textContent = title || t("common.noPoster");
  el.replaceChildren(p);
}

/** Paints the hero: the backdrop fading in over the poster, or the poster, or the placeholder. */
export function renderHeroArt(el: HTMLElement | null, title: string | null | undefined, backdrop: string | null | undefined, poster: string | null | undefined): void {
  if (!el) return;
  const back = safeHttpUrl(backdrop);
  const front = safeHttpUrl(poster);
  const key = `${back}|${front}`;
  if (el.getAttribute("data-art") === key && el.childElementCount) return;
  el.setAttribute("data-art", key);
  if (!back && !front) return placeholder(el, title);
  const parts: HTMLElement[] = [];
  if (front) parts.push(image(resizePosterUrl(front) ?? front, "detail-hero__bed"));
  if (back) {
    const img = image(back, "detail-hero__backdrop");
    img.addEventListener("load", () => img.setAttribute("data-loaded", ""));
    img.addEventListener("error", () => {
      img.remove();
      if (!front) placeholder(el, title);
    });
    parts.push(img);
  } else if (front) {
    const full = image(front, "detail-hero__poster");
    full.addEventListener("load", () => full.setAttribute("data-loaded", ""));
    full.addEventListener("error", () => full.remove());
    parts.push(full);
  }
  el.replaceChildren(...parts);
}
