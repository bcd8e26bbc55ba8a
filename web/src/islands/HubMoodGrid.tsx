// "What are you in the mood for?": one tile per mood with enough titles, fanning the posters of
// its first three picks; each tile opens the mood's page.
import { visibleCatalogRows } from "../lib/catalogue";
import { t } from "../lib/i18n";
import { useCatalogueView } from "../components/kit/lifecycle";
import { PosterImage } from "../components/kit/PosterImage";
import { listMoods } from "../lib/hub/moods";
import type { Title, TitlePick } from "../lib/hub/rank";
import { fallbackName } from "./HubCards";
import "./hub.css";

export default function HubMoodGrid() {
  const { data, ctx } = useCatalogueView<{ id: string; picks: TitlePick<Title>[] }[]>({
    kinds: ["vod", "series"],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:hidden-categories-changed"],
    load: (c) =>
      c.entry
        ? listMoods<Title>([
            { kind: "vod", items: visibleCatalogRows<Title>(c.playlistId, "vod") },
            { kind: "series", items: visibleCatalogRows<Title>(c.playlistId, "series") },
          ])
        : [],
  });
  if (!ctx?.entry || !data?.length) return null;
  return (
    <section class="hub-moods" aria-labelledby="hub-moods-title">
      <h2 id="hub-moods-title" class="kit-strip__title">
        {t("mood.title")}
      </h2>
      <div class="hub-moods__grid">
        {data.map((m, i) => (
          <a key={m.id} class="hub-mood" href={`/mood?id=${encodeURIComponent(m.id)}`} style={{ "--i": Math.min(i, 8) }} data-mood={m.id}>
            <span class="hub-mood__title">{t(`mood.${m.id}`)}</span>
            <span class="hub-mood__fan" aria-hidden="true">
              {m.picks.slice(0, 3).map((p, j) => (
                <span class="hub-mood__poster kit-poster" style={{ "--j": j }}>
                  <PosterImage url={p.item.logo} size="w154" name={fallbackName(p.kind, p.item)} />
                </span>
              ))}
            </span>
          </a>
        ))}
      </div>
    </section>
  );
}
