// A poster card linking to a title (used until the shared catalogue card is available).
import { safeHttpUrl } from "../accounts/urls";
import { resizePosterUrl } from "./poster";

export function createTitleCard(o: {
  entry: Record<string, unknown>;
  idx: number;
  kind: string;
  activePlaylistId: string;
  detailHref: string;
  fallbackTitle: string;
  metaText?: string;
}): HTMLElement {
  const a = document.createElement("a");
  a.className = "detail-card";
  a.href = o.detailHref;
  const name = String(o.entry.name ?? "").trim() || o.fallbackTitle;
  const art = document.createElement("span");
  art.className = "detail-card__art";
  const logo = safeHttpUrl(o.entry.logo);
  if (logo) {
    const img = document.createElement("img");
    img.alt = "";
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.src = resizePosterUrl(logo);
    img.addEventListener("error", () => img.remove(), { once: true });
    art.appendChild(img);
  }
  const title = document.createElement("span");
  title.className = "detail-card__title";
  title.dir = "auto";
  title.textContent = name;
  a.append(art, title);
  if (o.metaText) {
    const meta = document.createElement("span");
    meta.className = "detail-card__meta";
    meta.textContent = o.metaText;
    a.appendChild(meta);
  }
  return a;
}
