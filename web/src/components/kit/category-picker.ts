// The category picker: a chip that names the active category and a modal dialog listing the
// categories of a list with their counts, the favourites and recents pseudo rows, search, hide /
// select modes and orders. Markup: CategoryPicker.astro (ids "<idPrefix>-dialog", "-trigger",
// "-label", "-close", "-list", "-list-status", "-search", "-mode-hide", "-mode-select",
// "-sort-default", "-sort-az", "-sort-za", "-select-actions", "-show-selected", "-select-all",
// "-select-clear", "-sync-input"; each optional).
//
//   mountCategoryPicker({idPrefix, kind, pseudoRowKind?, activeCatStorageKey, urlParam?,
//     activeCatChangedEvent?, onActiveCatChange?, getActivePlaylistId, getItems, onSyncToggle?})
//     -> controller {rerender, refreshPseudoRows, setActiveCat(v, {silent}), getActiveCat,
//        resolvedKind, hiddenCategories, allowedCategories, categoryMode, categoryPassesFilter(key),
//        destroy}
//   createNavSection({id, selector, defaultElement}) -> {open, close, teardown}
//   FAVORITES_CAT, RECENTS_CAT: the pseudo categories ("" = all)
import { debounce } from "../../lib/accounts/playlists";
import { categoryDisplayName, categoryKey } from "../../lib/catalogue";
import { profileScopedKey } from "../../lib/core/profile";
import { normalizeSearchText, searchScore } from "../../lib/core/search-text";
import { getActiveLocale, LOCALE_EVENT, t } from "../../lib/i18n";
import { createFocusSection } from "../../lib/nav/focus-sections";
import {
  epgFilterKind,
  getAllowedCategories,
  getCategoryMode,
  getCategorySort,
  getFavorites,
  getHiddenCategories,
  getRecents,
  isEpgSyncedWithLive,
  setAllowedCategories,
  setCategoryAllowed,
  setCategoryHidden,
  setCategoryMode,
  setCategorySort,
  setEpgSyncWithLive,
} from "../../lib/settings/prefs";
import { ICON_CHECK, ICON_CLOSE } from "../../lib/ui/icons";
import { toast } from "../../lib/ui/toast";
import { htmlFragment } from "./dom";
import { bindModal, type Modal } from "./modal";
import { sortCategoryNames } from "./sorting";
import "./kit.css";

export const FAVORITES_CAT = "__favorites__";
export const RECENTS_CAT = "__recents__";
export const SEARCH_DEBOUNCE_MS = 120;
export const HIDE_TOAST_MS = 4_000;

const EYE_OFF = '<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M10.58 10.58a2 2 0 0 0 2.83 2.83"/><path d="M16.68 16.67A8.7 8.7 0 0 1 12 18c-3.6 0-6.6-2-9-6c1.27-2.12 2.7-3.68 4.32-4.68M9.88 5.36A9 9 0 0 1 12 5c3.6 0 6.6 2 9 6c-.7 1.17-1.44 2.17-2.23 3"/><path d="M3 3l18 18"/></svg>';
const EYE = '<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M10 12a2 2 0 1 0 4 0a2 2 0 0 0-4 0"/><path d="M21 12c-2.4 4-5.4 6-9 6s-6.6-2-9-6c2.4-4 5.4-6 9-6s6.6 2 9 6"/></svg>';

export type PickerKind = "live" | "vod" | "series" | "epg";

export interface CategoryPickerOptions<T extends { id?: unknown; category?: unknown }> {
  idPrefix: string;
  kind: PickerKind;
  pseudoRowKind?: "live" | "vod" | "series";
  activeCatStorageKey: string;
  urlParam?: string;
  activeCatChangedEvent?: string;
  onActiveCatChange?: (value: string) => void;
  getActivePlaylistId: () => string | null | undefined;
  getItems: () => readonly T[];
  onSyncToggle?: (on: boolean) => void;
}

export interface CategoryPicker {
  rerender(): void;
  refreshPseudoRows(): void;
  setActiveCat(value: string, options?: { silent?: boolean }): void;
  getActiveCat(): string;
  resolvedKind(): string;
  hiddenCategories(): Set<string>;
  allowedCategories(): Set<string>;
  categoryMode(): "hide" | "select";
  categoryPassesFilter(key: string): boolean;
  destroy(): void;
}

export function createNavSection(opts: { id: string; selector: string; defaultElement?: string }) {
  const section = createFocusSection(opts);
  return { open: () => section.register(), close: () => section.unregister(), teardown: () => section.unregister() };
}

interface RowInfo {
  el: HTMLElement;
  key: string;
  kind: "pseudo" | "all" | "hidden" | "regular";
  label: string;
  norm: string;
  position: number;
}

const counts = new WeakMap<object, Map<string, number>>();

function countByCategory(items: readonly { category?: unknown }[]): Map<string, number> {
  let m = counts.get(items);
  if (!m) {
    m = new Map();
    for (const item of items) {
      const k = categoryKey(item?.category);
      m.set(k, (m.get(k) ?? 0) + 1);
    }
    counts.set(items, m);
  }
  return m;
}

function readStored(key: string): string {
  try {
    return localStorage.getItem(profileScopedKey(key)) ?? "";
  } catch {
    return "";
  }
}

function writeStored(key: string, value: string): void {
  try {
    if (value) localStorage.setItem(profileScopedKey(key), value);
    else localStorage.removeItem(profileScopedKey(key));
  } catch {
    /* storage unavailable: the value lives in the address only */
  }
}

export function mountCategoryPicker<T extends { id?: unknown; category?: unknown }>(options: CategoryPickerOptions<T>): CategoryPicker {
  const { idPrefix, kind } = options;
  const pseudoKind = options.pseudoRowKind ?? (kind === "epg" ? "live" : kind);
  const byId = <E extends HTMLElement>(suffix: string) => document.getElementById(`${idPrefix}-${suffix}`) as E | null;
  const dialog = byId<HTMLDialogElement>("dialog");
  const trigger = byId<HTMLButtonElement>("trigger");
  const labelEl = byId("label");
  const closeBtn = byId<HTMLButtonElement>("close");
  const list = byId("list");
  const status = byId("list-status");
  const search = byId<HTMLInputElement>("search");
  const modeHide = byId<HTMLButtonElement>("mode-hide");
  const modeSelect = byId<HTMLButtonElement>("mode-select");
  const sortBtns = (["default", "az", "za"] as const).map((s) => byId<HTMLButtonElement>(`sort-${s}`)).filter((b): b is HTMLButtonElement => !!b);
  const selectActions = byId("select-actions");
  const showSelected = byId<HTMLButtonElement>("show-selected");
  const selectAll = byId<HTMLButtonElement>("select-all");
  const selectClear = byId<HTMLButtonElement>("select-clear");
  const syncInput = byId<HTMLInputElement>("sync-input");

  const playlistId = () => options.getActivePlaylistId() || "";
  const filterKind = () => (kind === "epg" ? epgFilterKind(playlistId()) : kind);
  const hidden = () => getHiddenCategories(playlistId(), filterKind());
  const allowed = () => getAllowedCategories(playlistId(), filterKind());
  const mode = () => getCategoryMode(playlistId(), filterKind());
  const passes = (key: string) => {
    if (mode() === "select") {
      const a = allowed();
      return a.size === 0 || a.has(key);
    }
    return !hidden().has(key);
  };

  let active = "";
  if (options.urlParam) {
    const fromUrl = new URLSearchParams(location.search).get(options.urlParam);
    active = fromUrl !== null && fromUrl !== "" ? fromUrl : readStored(options.activeCatStorageKey);
  } else {
    active = readStored(options.activeCatStorageKey);
  }
  let showHidden = false;
  let rows: RowInfo[] = [];
  let pseudo = { favs: 0, recents: 0 };
  let reordered = false;
  let destroyed = false;

  const labelOf = (value: string) =>
    value === FAVORITES_CAT ? t("list.specialFavorites") : value === RECENTS_CAT ? t("list.specialRecents") : value ? categoryDisplayName(value) : t("list.allCategories");

  function mirrorUrl(value: string): void {
    if (!options.urlParam) return;
    try {
      const url = new URL(location.href);
      if (value) url.searchParams.set(options.urlParam, value);
      else url.searchParams.delete(options.urlParam);
      if (url.href !== location.href) history.replaceState(history.state, "", url.href);
    } catch {
      /* the address stays */
    }
  }

  function markSelected(): void {
    for (const r of rows) r.el.setAttribute("aria-selected", String(r.key === active && r.kind !== "hidden"));
    if (labelEl) labelEl.textContent = labelOf(active);
    trigger?.toggleAttribute("data-filtered", !!active);
  }

  function setActiveCat(value: string, opts: { silent?: boolean } = {}): void {
    const next = value ?? "";
    const changed = next !== active;
    active = next;
    writeStored(options.activeCatStorageKey, next);
    mirrorUrl(next);
    markSelected();
    if (!changed || opts.silent) return;
    if (options.activeCatChangedEvent) document.dispatchEvent(new CustomEvent(options.activeCatChangedEvent, { detail: next }));
    options.onActiveCatChange?.(next);
  }

  const pseudoCounts = () => {
    const items = options.getItems();
    const ids = new Set(items.map((i) => String(i.id)));
    const favs = [...getFavorites(playlistId(), pseudoKind)].filter((id) => ids.has(String(id))).length;
    const recents = getRecents(playlistId(), pseudoKind).filter((r) => ids.has(String(r.id))).length;
    return { favs, recents };
  };

  function makeRow(key: string, kindOf: RowInfo["kind"], label: string, count: number, position: number): RowInfo {
    const el = document.createElement("div");
    el.className = "kit-cat-row";
    el.setAttribute("role", "option");
    el.tabIndex = 0;
    el.dataset.kind = kindOf;
    el.dataset.value = key;
    const text = document.createElement("span");
    text.className = "kit-cat-row__label";
    text.dir = "auto";
    text.textContent = label;
    const n = document.createElement("span");
    n.className = "kit-cat-row__count";
    n.textContent = count.toLocaleString(getActiveLocale());
    el.append(text, n);
    const choose = () => {
      if (kindOf === "hidden") return;
      setActiveCat(key);
      modal?.close();
    };
    el.addEventListener("click", (e) => {
      if ((e.target as Element).closest(".kit-cat-row__action")) return;
      choose();
    });
    el.addEventListener("keydown", (e) => {
      if (e.target !== el || (e.key !== "Enter" && e.key !== " ")) return;
      e.preventDefault();
      choose();
    });
    if (kindOf === "regular" || kindOf === "hidden") {
      const action = document.createElement("button");
      action.type = "button";
      action.className = "kit-cat-row__action";
      if (mode() === "select") {
        const on = allowed().has(key);
        action.dataset.role = "allow";
        action.setAttribute("aria-pressed", String(on));
        action.setAttribute("aria-label", t(on ? "list.removeFromShownAria" : "list.includeInShownAria", { label }));
        action.title = t(on ? "list.showingCategoryTitle" : "list.showCategoryTitle");
        action.append(htmlFragment(ICON_CHECK));
        action.addEventListener("click", () => setCategoryAllowed(playlistId(), filterKind(), key, !allowed().has(key)));
      } else if (kindOf === "hidden") {
        action.dataset.role = "unhide";
        action.setAttribute("aria-label", t("list.unhideCategoryAria", { label }));
        action.title = t("list.unhideCategory");
        action.append(htmlFragment(EYE));
        action.addEventListener("click", () => setCategoryHidden(playlistId(), filterKind(), key, false));
      } else {
        action.dataset.role = "hide";
        action.setAttribute("aria-label", t("list.hideCategoryAria", { label }));
        action.title = t("list.hideCategory");
        action.append(htmlFragment(EYE_OFF));
        action.addEventListener("click", () => {
          const wasActive = active === key;
          setCategoryHidden(playlistId(), filterKind(), key, true);
          toast({ title: t("list.toast.hidCategory", { label }), description: t("stream.toast.hiddenInSettings"), duration: HIDE_TOAST_MS });
          if (wasActive) setActiveCat("");
        });
      }
      el.append(action);
    }
    return { el, key, kind: kindOf, label, norm: normalizeSearchText(`${key} ${label}`), position };
  }

  function render(): void {
    if (destroyed) return;
    const items = options.getItems();
    const perCat = countByCategory(items);
    const keys = sortCategoryNames([...perCat.keys()], getCategorySort(playlistId(), filterKind()));
    const hiddenSet = hidden();
    const selectMode = mode() === "select";
    pseudo = pseudoCounts();
    const { favs, recents } = pseudo;
    if (items.length) {
      const regular = active && active !== FAVORITES_CAT && active !== RECENTS_CAT;
      const gone =
        (active === FAVORITES_CAT && favs === 0) ||
        (active === RECENTS_CAT && recents === 0) ||
        (regular && (!perCat.has(active) || !passes(active)));
      if (gone) setActiveCat("");
    }
    rows = [];
    const favRow = makeRow(FAVORITES_CAT, "pseudo", t("list.specialFavorites"), favs, -3);
    favRow.el.classList.add("kit-cat-row--accent");
    const recRow = makeRow(RECENTS_CAT, "pseudo", t("list.specialRecents"), recents, -2);
    const allRow = makeRow("", "all", t("list.allCategories"), items.length, -1);
    rows.push(favRow, recRow, allRow);
    const shownKeys = selectMode ? keys : keys.filter((k) => !hiddenSet.has(k));
    const hiddenKeys = selectMode ? [] : keys.filter((k) => hiddenSet.has(k));
    shownKeys.forEach((k, i) => rows.push(makeRow(k, "regular", categoryDisplayName(k), perCat.get(k) ?? 0, i)));
    const hiddenRows = hiddenKeys.map((k, i) => makeRow(k, "hidden", categoryDisplayName(k), perCat.get(k) ?? 0, shownKeys.length + i));
    rows.push(...hiddenRows);
    if (list) {
      list.setAttribute("role", "listbox");
      const frag = document.createDocumentFragment();
      for (const r of rows) if (r.kind !== "hidden") frag.append(r.el);
      if (hiddenRows.length) {
        const toggle = document.createElement("button");
        toggle.type = "button";
        toggle.className = "kit-cat-hidden-toggle";
        toggle.setAttribute("aria-expanded", String(showHidden));
        toggle.textContent = `${t(showHidden ? "list.hideHiddenCategories" : "list.showHiddenCategories", { count: hiddenRows.length.toLocaleString(getActiveLocale()) })} ${showHidden ? "▴" : "▾"}`;
        toggle.addEventListener("click", () => {
          showHidden = !showHidden;
          render();
          list.querySelector<HTMLElement>(".kit-cat-hidden-toggle")?.focus();
        });
        frag.append(toggle);
        for (const r of hiddenRows) {
          r.el.hidden = !showHidden;
          frag.append(r.el);
        }
      }
      list.replaceChildren(frag);
      reordered = false;
    }
    markSelected();
    updateControls();
    applySearch();
  }

  function updateStatus(visible?: number): void {
    if (!status) return;
    const fmt = (n: number) => n.toLocaleString(getActiveLocale());
    const regular = rows.filter((r) => r.kind === "regular" || r.kind === "hidden");
    const total = regular.length;
    const filtering = !!search?.value.trim() || (mode() === "select" && showSelected?.getAttribute("aria-pressed") === "true");
    if (mode() === "select") {
      const picked = regular.filter((r) => allowed().has(r.key)).length;
      if (filtering && visible !== undefined && showSelected?.getAttribute("aria-pressed") === "true") {
        status.textContent = t("list.statusSelectFiltered", { visible: fmt(visible), picked: fmt(picked) });
      } else if (picked === 0) status.textContent = t("list.statusSelectPrompt", { total: fmt(total) });
      else if (filtering) status.textContent = t("list.statusSelectCount", { picked: fmt(picked), total: fmt(total) });
      else status.textContent = t("list.statusSelectActive", { picked: fmt(picked), total: fmt(total) });
      return;
    }
    const hiddenCount = rows.filter((r) => r.kind === "hidden").length;
    if (filtering && visible !== undefined) status.textContent = t("list.statusHideFiltered", { visible: fmt(visible), total: fmt(total) });
    else if (hiddenCount) status.textContent = t("list.statusHideWithHidden", { count: fmt(total - hiddenCount), hidden: fmt(hiddenCount) });
    else status.textContent = t("list.statusHide", { count: fmt(total) });
  }

  function applySearch(): void {
    const query = normalizeSearchText(search?.value ?? "");
    const tokens = query.split(" ").filter(Boolean);
    if (!tokens.length && reordered) {
      reordered = false;
      return render();
    }
    const onlyAllowed = mode() === "select" && showSelected?.getAttribute("aria-pressed") === "true";
    const allowedSet = allowed();
    let visible = 0;
    const scored: { r: RowInfo; score: number }[] = [];
    for (const r of rows) {
      const isCat = r.kind === "regular" || r.kind === "hidden";
      let show = tokens.length ? tokens.every((tk) => r.norm.includes(tk)) : true;
      if (onlyAllowed && isCat && !allowedSet.has(r.key)) show = false;
      if (r.kind === "pseudo") show = show && (r.key === FAVORITES_CAT ? pseudo.favs : pseudo.recents) > 0;
      if (r.kind === "hidden" && !showHidden && !tokens.length) show = false;
      r.el.hidden = !show;
      if (show && isCat) {
        visible++;
        scored.push({ r, score: tokens.length ? searchScore(r.norm, tokens) : 0 });
      }
    }
    if (tokens.length && list) {
      scored.sort((a, b) => Number(a.r.kind === "hidden") - Number(b.r.kind === "hidden") || b.score - a.score || a.r.position - b.r.position);
      for (const { r } of scored) list.append(r.el);
      reordered = true;
    }
    updateStatus(tokens.length || onlyAllowed ? visible : undefined);
  }

  function refreshPseudoRows(): void {
    pseudo = pseudoCounts();
    for (const r of rows) {
      if (r.kind !== "pseudo") continue;
      const n = r.key === FAVORITES_CAT ? pseudo.favs : pseudo.recents;
      const c = r.el.querySelector(".kit-cat-row__count");
      if (c) c.textContent = n.toLocaleString(getActiveLocale());
    }
    applySearch();
  }

  function updateControls(): void {
    const m = mode();
    modeHide?.setAttribute("aria-checked", String(m === "hide"));
    modeSelect?.setAttribute("aria-checked", String(m === "select"));
    const sort = getCategorySort(playlistId(), filterKind());
    for (const b of sortBtns) b.setAttribute("aria-checked", String(b.dataset.sort === sort));
    if (selectActions) selectActions.hidden = m !== "select";
    if (m !== "select") showSelected?.setAttribute("aria-pressed", "false");
    if (syncInput) syncInput.checked = !playlistId() || isEpgSyncedWithLive(playlistId());
  }

  const runSearch = debounce(() => applySearch(), SEARCH_DEBOUNCE_MS);
  const modal: Modal | null = dialog
    ? bindModal(dialog, {
        defaultElement: search ? `#${idPrefix}-search` : undefined,
        onClose: () => {
          if (search) search.value = "";
          markSelected();
          applySearch();
        },
      })
    : null;

  const listeners: [EventTarget, string, EventListener][] = [];
  const on = (target: EventTarget | null | undefined, type: string, fn: EventListener) => {
    if (!target) return;
    target.addEventListener(type, fn);
    listeners.push([target, type, fn]);
  };

  on(trigger, "click", (e) => {
    render();
    modal?.open(trigger);
    if ((e as MouseEvent).detail === 0 && search) {
      search.focus();
      search.select();
    }
  });
  on(closeBtn, "click", () => modal?.close());
  on(search, "input", () => runSearch());
  for (const b of [modeHide, modeSelect]) {
    on(b, "click", () => {
      const next = b?.dataset.mode === "select" ? "select" : "hide";
      if (next !== "select") showSelected?.setAttribute("aria-pressed", "false");
      setCategoryMode(playlistId(), filterKind(), next);
    });
  }
  for (const b of sortBtns) on(b, "click", () => setCategorySort(playlistId(), filterKind(), b.dataset.sort ?? "default"));
  on(showSelected, "click", () => {
    showSelected!.setAttribute("aria-pressed", String(showSelected!.getAttribute("aria-pressed") !== "true"));
    applySearch();
  });
  on(selectAll, "click", () => {
    const next = new Set(allowed());
    for (const r of rows) if (r.kind === "regular" && !r.el.hidden) next.add(r.key);
    setAllowedCategories(playlistId(), filterKind(), [...next]);
  });
  on(selectClear, "click", () => setAllowedCategories(playlistId(), filterKind(), []));
  on(syncInput, "change", () => {
    if (!playlistId()) return;
    setEpgSyncWithLive(playlistId(), syncInput!.checked);
    options.onSyncToggle?.(syncInput!.checked);
  });

  const samePlaylist = (e: Event) => {
    const d = (e as CustomEvent).detail as { playlistId?: string; kind?: string } | undefined;
    return !d || ((!d.playlistId || d.playlistId === playlistId()) && (!d.kind || d.kind === filterKind()));
  };
  on(document, "qz:hidden-categories-changed", (e) => samePlaylist(e) && render());
  on(document, "qz:category-mode-changed", (e) => samePlaylist(e) && render());
  on(document, "qz:category-sort-changed", (e) => samePlaylist(e) && render());
  on(document, "qz:allowed-categories-changed", (e) => {
    if (!samePlaylist(e)) return;
    const d = (e as CustomEvent).detail as { categoryId?: string; allowed?: boolean } | undefined;
    const row = d?.categoryId !== undefined ? rows.find((r) => r.key === d.categoryId) : undefined;
    const button = row?.el.querySelector<HTMLButtonElement>("[data-role='allow']");
    if (!row || !button || mode() !== "select") return render();
    const onNow = allowed().has(row.key);
    button.setAttribute("aria-pressed", String(onNow));
    button.setAttribute("aria-label", t(onNow ? "list.removeFromShownAria" : "list.includeInShownAria", { label: row.label }));
    button.title = t(onNow ? "list.showingCategoryTitle" : "list.showCategoryTitle");
    applySearch();
  });
  if (kind === "epg") {
    on(document, "qz:epg-sync-changed", (e) => samePlaylist(e) && updateControls());
    on(document, "qz:active-changed", () => updateControls());
  }
  on(document, LOCALE_EVENT, () => render());
  if (options.activeCatChangedEvent) {
    on(document, options.activeCatChangedEvent, (e) => {
      const v = (e as CustomEvent).detail;
      if (typeof v === "string" && v !== active) setActiveCat(v, { silent: true });
    });
  }

  if (closeBtn && !closeBtn.childElementCount) closeBtn.append(htmlFragment(ICON_CLOSE));
  markSelected();

  return {
    rerender: render,
    refreshPseudoRows,
    setActiveCat,
    getActiveCat: () => active,
    resolvedKind: filterKind,
    hiddenCategories: hidden,
    allowedCategories: allowed,
    categoryMode: mode,
    categoryPassesFilter: passes,
    destroy() {
      destroyed = true;
      for (const [target, type, fn] of listeners) target.removeEventListener(type, fn);
      listeners.length = 0;
      modal?.destroy();
    },
  };
}
