// The settings page's list editors for the active playlist: the favourites' order per kind (drag
// within a kind, or the up and down buttons) and the hidden categories (press one to show it again).
// Each writes its count line into the element named by `countTarget`, or shows it on top.
import { useEffect, useRef, useState } from "preact/hooks";
import { catalogCache, catalogIndexById, categoryDisplayName, CATALOG_KINDS } from "../lib/catalogue";
import { t } from "../lib/i18n";
import { listCards, reorder, type ListCard, type ListKind } from "../lib/lists/cards";
import {
  getFavoriteMeta, getFavoritesOrder, getHiddenCategories, moveFavorite, setCategoryHidden, setFavoritesOrder, updateFavoriteMeta,
} from "../lib/settings/prefs";
import { useCatalogueView, type ViewContext } from "../components/kit/lifecycle";
import { PosterImage } from "../components/kit/PosterImage";
import "./lists.css";

const HIGHLIGHT_MS = 320;

function CountLine({ target, text }: { target: string; text: string }) {
  useEffect(() => {
    const el = target ? document.getElementById(target) : null;
    if (el) el.textContent = text;
  }, [target, text]);
  return target ? null : <p class="list-editor__count">{text}</p>;
}

function favouriteGroups(ctx: ViewContext): { kind: ListKind; cards: ListCard[] }[] {
  const p = ctx.playlistId;
  if (!p) return [];
  const list = (kind: string) => {
    const v = catalogCache.getCached<Record<string, unknown>[]>(p, kind)?.data;
    return Array.isArray(v) && v.length ? v : null;
  };
  return CATALOG_KINDS.map((kind) => {
    const kept = getFavoritesOrder(p, kind).map((id) => ({ playlistId: p, kind, id, ...(getFavoriteMeta(p, kind, id) ?? {}) }));
    const { cards, missingMeta } = listCards(kept, {
      titles: new Map([[p, ""]]),
      activeId: p,
      lookup: (_, k, id) => {
        const rows = k === "live" ? list("live") ?? list("m3u") : list(k);
        return rows ? catalogIndexById(rows).get(id) ?? null : null;
      },
    });
    for (const m of missingMeta) updateFavoriteMeta(p, kind, m.entry.id, { name: m.name, logo: m.logo });
    return { kind, cards };
  }).filter((g) => g.cards.length);
}

export function FavoritesReorder({ countTarget = "" }: { countTarget?: string }) {
  const view = useCatalogueView({
    kinds: ["live", "vod", "series"],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:favorites-changed", "qz:favorites-order-changed"],
    load: (ctx) => favouriteGroups(ctx),
  });
  const [moved, setMoved] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const dragging = useRef<{ kind: ListKind; id: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const groups = view.data ?? [];
  const total = groups.reduce((n, g) => n + g.cards.length, 0);
  const p = view.ctx?.playlistId ?? "";

  function mark(kind: ListKind, id: number): void {
    setMoved(`${kind}:${id}`);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setMoved(null), HIGHLIGHT_MS);
  }

  function drop(e: DragEvent, kind: ListKind, target: number): void {
    e.preventDefault();
    setOver(null);
    const d = dragging.current;
    dragging.current = null;
    if (!d || d.kind !== kind || d.id === target) return;
    const order = getFavoritesOrder(p, kind);
    const next = reorder(order, d.id, target);
    if (next === order) return;
    setFavoritesOrder(p, kind, next);
    mark(kind, d.id);
  }

  return (
    <div class="list-editor" id="favorites-reorder">
      <CountLine target={countTarget} text={total ? t("settings.favoritesReorder.count", { n: total }) : t("settings.favoritesReorder.empty")} />
      {view.loaded && !total ? <p class="settings-note">{t("settings.favoritesReorder.emptyState")}</p> : null}
      {groups.map((g) => (
        <section class="list-editor__group" data-kind={g.kind}>
          <h3>{t(`kind.${g.kind}.plural`)}</h3>
          <ol>
            {g.cards.map((c, i) => {
              const key = `${g.kind}:${c.id}`;
              return (
                <li class="list-editor__row" key={key} data-id={c.id} draggable data-moved={moved === key ? "" : undefined}
                  data-drop-target={over === key ? "" : undefined}
                  onDragStart={(e) => {
                    dragging.current = { kind: g.kind, id: c.id };
                    e.dataTransfer?.setData("text/plain", String(i));
                    if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
                  }}
                  onDragOver={(e) => {
                    if (dragging.current?.kind !== g.kind) return;
                    e.preventDefault();
                    setOver(key);
                  }}
                  onDragLeave={() => setOver((o) => (o === key ? null : o))}
                  onDrop={(e) => drop(e, g.kind, c.id)}
                  onDragEnd={() => ((dragging.current = null), setOver(null))}>
                  <span class="list-editor__handle" title={t("settings.favoritesReorder.dragToReorder")} aria-hidden="true">⋮⋮</span>
                  <span class="list-editor__logo kit-poster">
                    <PosterImage url={c.logo} size="w154" name={c.name} />
                  </span>
                  <span class="list-editor__name" dir="auto">{c.name}</span>
                  <button type="button" class="btn list-editor__move" data-move="up" disabled={i === 0} title={t("settings.favoritesReorder.moveUp")}
                    aria-label={t("settings.favoritesReorder.moveUpAria", { name: c.name })} onClick={() => (moveFavorite(p, g.kind, c.id, -1), mark(g.kind, c.id))}>
                    ↑
                  </button>
                  <button type="button" class="btn list-editor__move" data-move="down" disabled={i === g.cards.length - 1}
                    title={t("settings.favoritesReorder.moveDown")} aria-label={t("settings.favoritesReorder.moveDownAria", { name: c.name })}
                    onClick={() => (moveFavorite(p, g.kind, c.id, 1), mark(g.kind, c.id))}>
                    ↓
                  </button>
                </li>
              );
            })}
          </ol>
        </section>
      ))}
    </div>
  );
}

export function HiddenCategoriesEditor({ countTarget = "" }: { countTarget?: string }) {
  const view = useCatalogueView({
    events: ["qz:active-changed", "qz:hidden-categories-changed"],
    load: (ctx) => {
      const collator = new Intl.Collator("en", { sensitivity: "base" });
      return ctx.playlistId
        ? CATALOG_KINDS.map((kind) => ({ kind, keys: [...getHiddenCategories(ctx.playlistId, kind)].sort(collator.compare) })).filter((g) => g.keys.length)
        : [];
    },
  });
  const groups = view.data ?? [];
  const total = groups.reduce((n, g) => n + g.keys.length, 0);
  const p = view.ctx?.playlistId ?? "";
  return (
    <div class="list-editor" id="hidden-categories">
      <CountLine target={countTarget} text={total ? t("settings.hiddenCategories.count", { n: total }) : t("settings.hiddenCategories.empty")} />
      {view.loaded && !total ? <p class="settings-note">{t("settings.hiddenCategories.emptyState")}</p> : null}
      {groups.map((g) => (
        <section class="list-editor__group" data-kind={g.kind}>
          <h3>{t(`kind.${g.kind}.plural`)}</h3>
          <div class="kit-chips">
            {g.keys.map((key) => (
              <button type="button" class="kit-chip" data-category={key} title={t("settings.hiddenCategories.clickToUnhide")}
                aria-label={t("settings.hiddenCategories.unhideAria", { name: categoryDisplayName(key) })} onClick={() => setCategoryHidden(p, g.kind, key, false)}>
                <span dir="auto">{categoryDisplayName(key)}</span>
              </button>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
