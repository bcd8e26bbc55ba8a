// "/collection": one film saga ("?id=") with the next film to watch and each film's progress, or
// the grid of sagas.
import { visibleCatalogRows } from "../lib/catalogue";
import { plural } from "../lib/core/format";
import { getActiveLocale, t } from "../lib/i18n";
import { getProgressFraction } from "../lib/settings/prefs";
import { ICON_CHECK, ICON_PLAY } from "../lib/ui/icons";
import { htmlFragment } from "../components/kit/dom";
import { mountCatalogueView, mountOnPageLoad, type ViewContext } from "../components/kit/lifecycle";
import { setBackgroundImage, titleHref } from "../components/kit/links";
import { createPoster, resizePosterUrl } from "../components/kit/poster";
import { createEmptyState } from "../components/kit/states";
import { buildCollections, getCachedCollections, hasCachedCollections, refreshCollections, sortCollectionsByPopularity, type Collection } from "../lib/hub/collections";
import type { Title } from "../lib/hub/rank";

const el = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] => {
  const e = document.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};
const nameOf = (f: Title) => (typeof f.name === "string" && f.name ? f.name : t("list.movieFallback", { id: f.id }));

function collectionPage(col: Collection<Title>, playlistId: string): HTMLElement {
  const box = el("div", "browse");
  const hero = el("header", "saga-hero");
  setBackgroundImage(hero, resizePosterUrl(col.backdrop, "w1280"));
  const title = el("h1", "", col.name);
  title.dir = "auto";
  hero.append(el("p", "text-eyebrow hub-hero__eyebrow", t("collections.eyebrow")), title, el("p", "browse__sub", plural("collections.films", col.films.length)));
  const fractions = col.films.map((f) => getProgressFraction(playlistId, "vod", f.id));
  const next = fractions.findIndex((x) => x < 1);
  const actions = el("div", "saga-hero__actions");
  if (next < 0) actions.append(el("p", "browse__sub", t("collections.allWatched")));
  else {
    const a = el("a", "btn-primary");
    a.href = titleHref("vod", col.films[next].id, { autoplay: true });
    a.append(htmlFragment(ICON_PLAY), fractions[next] > 0 ? t("detail.action.continue") : next === 0 ? t("collections.start") : t("collections.next"));
    a.setAttribute("data-autofocus", "");
    actions.append(a);
  }
  hero.append(actions);
  const films = el("div", "saga-films");
  films.setAttribute("role", "list");
  col.films.forEach((f, i) => {
    const a = el("a", "saga-film");
    a.href = titleHref("vod", f.id);
    a.setAttribute("role", "listitem");
    const poster = createPoster(f.logo, { name: nameOf(f), className: "saga-film__poster" });
    poster.append(el("span", "saga-film__number", String(i + 1)));
    const frac = fractions[i];
    if (frac >= 1) {
      const mark = el("span", "saga-film__watched");
      mark.append(htmlFragment(ICON_CHECK));
      poster.append(mark);
    } else if (frac > 0) {
      const bar = el("span", "saga-film__bar");
      const fill = el("span", "");
      fill.style.width = `${Math.round(frac * 100)}%`;
      bar.append(fill);
      poster.append(bar);
    }
    const name = el("span", "browse-name", nameOf(f));
    name.dir = "auto";
    a.append(poster, name, el("span", "browse-meta", String(f.year ?? "")));
    films.append(a);
  });
  box.append(hero, films);
  return box;
}

function collectionGrid(list: Collection<Title>[]): HTMLElement {
  const box = el("div", "browse");
  const head = el("header", "route-hero");
  head.append(el("h1", "", t("collections.title")), el("p", "", t("collections.sub")));
  const tiles = el("div", "saga-tiles");
  for (const col of list) {
    const a = el("a", "saga-tile");
    a.href = `/collection?id=${encodeURIComponent(col.id)}`;
    const name = el("span", "browse-name", col.name);
    name.dir = "auto";
    a.append(createPoster(col.backdrop, { size: "w780", name: col.name, className: "saga-tile__art" }), name, el("span", "browse-meta", plural("collections.films", col.films.length)));
    tiles.append(a);
  }
  box.append(head, tiles);
  return box;
}

function message(text: string, link: { href: string; label: string }): HTMLElement {
  const box = el("div", "browse");
  box.append(createEmptyState({ title: text, action: link }));
  return box;
}

function mountCollection(root: HTMLElement): () => void {
  const id = new URLSearchParams(location.search).get("id");
  const view = mountCatalogueView<{ list: Collection<Title>[]; playlistId: string } | null>({
    kinds: ["vod"],
    events: ["qz:progress-changed"],
    load: async (c: ViewContext) => {
      if (!c.entry) return null;
      const refresh = refreshCollections(c.entry);
      // Never fetched: the placeholder stays until the portal answers, rather than "no sagas".
      if (!hasCachedCollections(c.playlistId)) await refresh;
      else void refresh.then((changed) => changed && c.current() && view.reload());
      const list = sortCollectionsByPopularity(buildCollections(getCachedCollections(c.playlistId), visibleCatalogRows<Title>(c.playlistId, "vod"), getActiveLocale()));
      return { list, playlistId: c.playlistId };
    },
    render: (data) => {
      const list = data?.list ?? [];
      if (id) {
        const col = list.find((x) => x.id === id);
        root.replaceChildren(col ? collectionPage(col, data!.playlistId) : message(t("collections.missing"), { href: "/collection", label: t("collections.all") }));
      } else {
        root.replaceChildren(list.length ? collectionGrid(list) : message(t("collections.none"), { href: "/library", label: t("nav.movies") }));
      }
    },
  });
  return () => view.destroy();
}

export function initCollectionPage(): void {
  mountOnPageLoad("[data-browse='collection']", mountCollection);
}
