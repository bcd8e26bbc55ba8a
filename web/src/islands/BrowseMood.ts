// "/mood?id=": the best titles of one mood for the active profile.
import { visibleCatalogRows } from "../lib/catalogue";
import { t } from "../lib/i18n";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { ageBadgeHtml } from "../components/kit/badges";
import { htmlFragment } from "../components/kit/dom";
import { mountCatalogueView, mountOnPageLoad } from "../components/kit/lifecycle";
import { titleHref } from "../components/kit/links";
import { createPoster } from "../components/kit/poster";
import { createEmptyState } from "../components/kit/states";
import { createRatingChip } from "../components/kit/title-card";
import { MOOD_IDS, moodPicks } from "../lib/hub/moods";
import type { Title, TitlePick } from "../lib/hub/rank";

const PLACEHOLDER_TILES = 6;

function tile({ kind, item }: TitlePick<Title>): HTMLElement {
  const name = typeof item.name === "string" && item.name ? item.name : t(kind === "series" ? "list.seriesFallback" : "list.movieFallback", { id: item.id });
  const a = document.createElement("a");
  a.className = "saga-film";
  a.href = titleHref(kind, item.id);
  a.setAttribute("aria-label", t("list.openAria", { name }));
  const poster = createPoster(item.logo, { name, className: "saga-film__poster" });
  poster.append(htmlFragment(ageBadgeHtml(item)));
  const chip = createRatingChip(item.rating);
  if (chip) poster.append(chip);
  const label = document.createElement("span");
  label.className = "browse-name";
  label.dir = "auto";
  label.textContent = name;
  a.append(poster, label);
  return a;
}

function mountMood(root: HTMLElement): () => void {
  const id = new URLSearchParams(location.search).get("id") ?? "";
  const valid = MOOD_IDS.has(id);
  if (id) recordUsageEvent("mood_open", { mood: id });
  const title = root.querySelector<HTMLElement>("[data-role='title']")!;
  const sub = root.querySelector<HTMLElement>("[data-role='sub']")!;
  const grid = root.querySelector<HTMLElement>("[data-role='grid']")!;
  const heading = () => {
    title.textContent = t(valid ? `mood.${id}` : "mood.title");
    sub.textContent = valid ? t(`mood.${id}.sub`) : "";
    sub.hidden = !valid;
  };
  heading();
  grid.replaceChildren(...Array.from({ length: PLACEHOLDER_TILES }, () => {
    const s = document.createElement("div");
    s.className = "skel kit-skeleton-card__poster";
    s.setAttribute("aria-hidden", "true");
    return s;
  }));
  const view = mountCatalogueView<TitlePick<Title>[]>({
    kinds: ["vod", "series"],
    events: ["qz:catalog-warmed"],
    load: (c) =>
      c.entry && valid
        ? moodPicks<Title>(
            [
              { kind: "vod", items: visibleCatalogRows<Title>(c.playlistId, "vod") },
              { kind: "series", items: visibleCatalogRows<Title>(c.playlistId, "series") },
            ],
            id,
          )
        : [],
    render: (picks) => {
      heading();
      if (!picks.length) grid.replaceChildren(createEmptyState({ full: true, title: t("mood.empty"), action: { href: "/explore", label: t("nav.explore") } }));
      else grid.replaceChildren(...picks.map(tile));
    },
  });
  return () => view.destroy();
}

export function initMoodPage(): void {
  mountOnPageLoad("[data-browse='mood']", mountMood);
}
