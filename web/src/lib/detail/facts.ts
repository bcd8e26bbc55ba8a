// The details tab: a list of facts and the cast with faces. Provider texts go in as text; faces
// load only from http(s) addresses.
import { safeHttpUrl } from "../accounts/urls";
import { t } from "../i18n";

export function renderFactsList(el: HTMLElement | null, pairs: [string, unknown][]): number {
  if (!el) return 0;
  const out: HTMLElement[] = [];
  for (const [key, value] of pairs) {
    const text = value === null || value === undefined ? "" : String(value).trim();
    if (!text) continue;
    const dt = document.createElement("dt");
    dt.textContent = t(key);
    const dd = document.createElement("dd");
    dd.dir = "auto";
    dd.style.whiteSpace = "pre-line";
    dd.textContent = text;
    out.push(dt, dd);
  }
  el.replaceChildren(...out);
  return out.length / 2;
}

export interface CastEntry {
  id?: unknown;
  name?: unknown;
  character?: unknown;
  photo?: unknown;
}

function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? "")
    .join("")
    .toUpperCase();
}

export function renderCastList(el: HTMLElement | null, cast: CastEntry[] | null | undefined): number {
  if (!el) return 0;
  const items: HTMLElement[] = [];
  for (const c of Array.isArray(cast) ? cast : []) {
    const id = c?.id !== undefined && c?.id !== null ? String(c.id).trim() : "";
    const name = typeof c?.name === "string" ? c.name.trim() : "";
    if (!id || !name) continue;
    const a = document.createElement("a");
    a.className = "detail-cast__person";
    a.href = `/person?id=${encodeURIComponent(id)}&name=${encodeURIComponent(name)}`;
    const face = document.createElement("span");
    face.className = "detail-cast__face";
    const fallback = () => {
      face.replaceChildren();
      face.textContent = initials(name);
    };
    const photo = safeHttpUrl(typeof c.photo === "string" ? c.photo.replace("/t/p/w500/", "/t/p/w185/") : "");
    if (photo) {
      const img = document.createElement("img");
      img.alt = "";
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.src = photo;
      img.addEventListener("error", fallback, { once: true });
      face.appendChild(img);
    } else fallback();
    const label = document.createElement("span");
    label.className = "detail-cast__name";
    label.dir = "auto";
    label.textContent = name;
    a.append(face, label);
    if (typeof c.character === "string" && c.character.trim()) {
      const role = document.createElement("span");
      role.className = "detail-cast__role";
      role.dir = "auto";
      role.textContent = c.character.trim();
      a.appendChild(role);
    }
    items.push(a);
  }
  el.replaceChildren(...items);
  el.hidden = items.length === 0;
  return items.length;
}
