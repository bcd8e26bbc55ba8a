// The hub's catalogue rows: curated rows (for you, editorial shelves, trending, top rated; the
// portal's rows while the catalogue is empty), recently added and film sagas.
import { useEffect, useRef, useState } from "preact/hooks";
import { newestAdded, visibleCatalogRows } from "../lib/catalogue";
import { fmtAge, plural } from "../lib/core/format";
import { getActiveLocale, t } from "../lib/i18n";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { useCatalogueView } from "../components/kit/lifecycle";
import { PosterImage } from "../components/kit/PosterImage";
import { Strip } from "../components/kit/Strip";
import { buildCollections, getCachedCollections, refreshCollections, sortCollectionsByPopularity, type Collection } from "../lib/hub/collections";
import { buildCuratedRows, categoryShelfRows, type CuratedRow } from "../lib/hub/curated";
import { numberOf, type Title, type TitleKind } from "../lib/hub/rank";
import { fetchPanelRowsFallback, getCachedPanelRows, refreshPanelRows } from "../lib/hub/rows";
import { hubTiming } from "../lib/hub/portal-docs";
import { fallbackName, PosterCard, SkeletonStrip } from "./HubCards";

const LAZY_MARGIN = "900px 0px";
const EAGER_ROWS = 2;
const RECENT_CARDS = 12;
const COLLECTION_CARDS = 12;

function rowTitle(row: CuratedRow): string {
  return row.titleKey ? t(row.titleKey) : row.title ?? "";
}

function viewAllOf(row: CuratedRow): { href: string } | null {
  if (row.editorial || (row.titleKey && !row.href)) return null;
  if (row.href) return { href: row.href };
  if (row.library) return { href: `${row.library.kind === "series" ? "/library/series" : "/library"}?cat=${encodeURIComponent(row.library.cat)}` };
  return null;
}

/** Renders its children once the placeholder first comes within 900 px of the viewport. */
function WhenNear({ id, eager, children, placeholder }: { id: string; eager: boolean; children: () => preact.ComponentChildren; placeholder: preact.ComponentChildren }) {
  const [near, setNear] = useState(eager || typeof IntersectionObserver === "undefined");
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (near || !ref.current) return;
    const root = ref.current.closest("[data-scroll-restore]");
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          io.disconnect();
        }
      },
      { root, rootMargin: LAZY_MARGIN },
    );
    io.observe(ref.current);
    return () => io.disconnect();
  }, [near]);
  return near ? <>{children()}</> : <div ref={ref} data-deferred-row={id}>{placeholder}</div>;
}

function RowView({ row, index, curated }: { row: CuratedRow; index: number; curated: boolean }) {
  const title = rowTitle(row);
  const sub = row.subKey ? t(row.subKey) : row.note ?? null;
  const strip = () => (
    <Strip id={`hub-row-${index}`} title={title} titleDir={row.editorial ? "auto" : undefined} sub={sub} viewAll={viewAllOf(row)}>
      {row.items.map((p, i) => (
        <PosterCard
          key={`${p.kind}:${String(p.item.id)}`}
          kind={p.kind}
          item={p.item}
          index={i}
          rank={row.ranked ? i + 1 : undefined}
          eager={curated && index === 0 && i < 4}
          onOpen={() => recordUsageEvent("row_open", { row: curated ? row.key : "category" })}
        />
      ))}
    </Strip>
  );
  return <WhenNear id={`hub-row-${index}`} eager={curated && index < EAGER_ROWS} placeholder={<SkeletonStrip />} children={strip} />;
}

type RowsData = { rows: CuratedRow[]; fallback: boolean };

export function CuratedRows({ curated = true }: { curated?: boolean }) {
  const view = useCatalogueView<RowsData>({
    kinds: ["vod", "series"],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:hidden-categories-changed"],
    load: async (c) => {
      if (!c.entry) return { rows: [], fallback: false };
      const films = visibleCatalogRows<Title>(c.playlistId, "vod");
      const series = visibleCatalogRows<Title>(c.playlistId, "series");
      if (!curated) return { rows: categoryShelfRows(films, series), fallback: false };
      const rows = buildCuratedRows({ playlistId: c.playlistId, films, series, rows: getCachedPanelRows(c.playlistId), nowSec: hubTiming.now() / 1000 });
      if (rows.length || films.length || series.length) {
        void refreshPanelRows(c.entry).then((changed) => changed && c.current() && view.reload());
        return { rows, fallback: false };
      }
      const fallback = await fetchPanelRowsFallback(c.entry);
      return {
        fallback: true,
        rows: fallback.map((r) => ({
          key: r.key,
          titleKey: r.titleKey,
          editorial: false,
          ranked: false,
          href: r.href,
          items: r.items.map((e) => ({ kind: e.kind as TitleKind, item: e as Title })),
        })),
      };
    },
  });
  if (!view.loaded) return <>{Array.from({ length: curated ? 2 : 3 }, () => <SkeletonStrip />)}</>;
  if (!view.ctx?.entry || !view.data?.rows.length) return null;
  return (
    <>
      {view.data.rows.map((row, i) => (
        <RowView key={row.key} row={row} index={i} curated={curated} />
      ))}
    </>
  );
}

export function RecentlyAddedStrip() {
  const { data, ctx } = useCatalogueView<{ kind: TitleKind; item: Title }[]>({
    kinds: ["vod", "series"],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:hidden-categories-changed"],
    load: (c) => {
      if (!c.entry) return [];
      const films = newestAdded(visibleCatalogRows<Title>(c.playlistId, "vod"), RECENT_CARDS).map((item) => ({ kind: "vod" as const, item }));
      const series = newestAdded(visibleCatalogRows<Title>(c.playlistId, "series"), RECENT_CARDS).map((item) => ({ kind: "series" as const, item }));
      return [...films, ...series].sort((a, b) => (numberOf(b.item.added) || 0) - (numberOf(a.item.added) || 0)).slice(0, RECENT_CARDS);
    },
  });
  if (!ctx?.entry || !data?.length) return null;
  return (
    <Strip id="hub-recent" title={t("nav.recentlyAdded")} viewAll={{ href: "/recently-added" }}>
      {data.map(({ kind, item }, i) => {
        const age = fmtAge((numberOf(item.added) || 0) * 1000) ?? "";
        const sub = kind === "series" ? [t("kind.series"), age].filter(Boolean).join(" · ") : age;
        return <PosterCard key={`${kind}:${String(item.id)}`} kind={kind} item={item} index={i} sub={sub} label={t("list.openAria", { name: fallbackName(kind, item) })} />;
      })}
    </Strip>
  );
}

export function CollectionsStrip() {
  const view = useCatalogueView<Collection<Title>[]>({
    kinds: ["vod"],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:hidden-categories-changed"],
    load: (c) => {
      if (!c.entry) return [];
      const built = sortCollectionsByPopularity(buildCollections(getCachedCollections(c.playlistId), visibleCatalogRows<Title>(c.playlistId, "vod"), getActiveLocale())).slice(0, COLLECTION_CARDS);
      void refreshCollections(c.entry).then((changed) => changed && c.current() && view.reload());
      return built;
    },
  });
  if (!view.ctx?.entry || !view.data?.length) return null;
  return (
    <Strip id="hub-collections" title={t("collections.title")} sub={t("collections.sub")} viewAll={{ href: "/collection" }}>
      {view.data.map((col, i) => {
        const count = plural("collections.films", col.films.length);
        return (
          <a key={col.id} class="kit-strip__item kit-strip__item--wide hub-saga" href={`/collection?id=${encodeURIComponent(col.id)}`} aria-label={`${col.name} · ${count}`} style={{ "--i": Math.min(i, 8) }}>
            <div class="hub-saga__art kit-poster">
              <PosterImage url={col.backdrop} size="w780" name={col.name} />
              <div class="hub-saga__stack" aria-hidden="true">
                {col.films.slice(0, 3).map((f, j) => (
                  <div class="hub-saga__poster kit-poster" style={{ "--j": j }}>
                    <PosterImage url={f.logo} size="w154" name={fallbackName("vod", f)} />
                  </div>
                ))}
              </div>
            </div>
            <span class="hub-card__name" dir="auto">
              {col.name}
            </span>
            <span class="hub-card__sub">{count}</span>
          </a>
        );
      })}
    </Strip>
  );
}
