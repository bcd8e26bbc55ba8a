// "/search" and "/explore": the active playlist's channels, films, series and guide programmes
// matched as the user types, the operator's portal asked after a pause for two characters or more
// (its own titles listed after the local ones), kind chips, and the discovery panel while nothing
// is typed. The address keeps the query in "q".
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { getActiveEntry } from "../lib/accounts/playlists";
import { loadCreds } from "../lib/accounts/creds";
import { catalogCache, catalogLoader, getCategoryShelves, visibleCatalogRows, CATALOG_WARMED_EVENT, type Shelf } from "../lib/catalogue";
import { logger } from "../lib/core/logger";
import { isKidsProfileActive, getActiveProfileId } from "../lib/core/profile";
import { EPG_LOADED_EVENT, getLoadedEpg, loadEpg } from "../lib/guide";
import { initI18n, LOCALE_EVENT, t } from "../lib/i18n";
import { panelApi } from "../lib/portal/api";
import { isRemoteProfiles } from "../lib/profiles/profiles";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { ensurePrefsLoaded, getHiddenCategories } from "../lib/settings/prefs";
import {
  INPUT_DEBOUNCE_MS, PORTAL_DEBOUNCE_MS, PORTAL_LIMIT, PORTAL_MIN_QUERY, SEARCH_KINDS, SEARCH_LIST_CAP, SEARCH_LOCAL_CAP, buildIndex,
  clearRecentSearches, matchIndex, mergeResults, portalItems, readRecentSearches, rememberSearch, type SearchIndex, type SearchItem,
  type SearchKind,
} from "../lib/search";
import { titleBadges } from "../components/kit/badges";
import { PosterImage } from "../components/kit/PosterImage";
import { goTo } from "../components/kit/navigate";
import { seasonsCountLabel } from "../components/kit/seasons";
import { categoryDisplayName } from "../lib/catalogue";
import { getCachedPanelRows } from "../lib/hub/rows";
import { pickByIds, rankPopular, type Title, type TitlePick } from "../lib/hub/rank";
import HubMoodGrid from "./HubMoodGrid";
import "./search.css";

type Row = Record<string, unknown>;
type Chosen = "all" | SearchKind;
type IndexState = { index: SearchIndex; warming: boolean; failed: boolean; entryId: string | null; films: Row[]; series: Row[] };

const EMPTY: IndexState = { index: { items: [], hidden: new Set() }, warming: false, failed: false, entryId: null, films: [], series: [] };
const POPULAR = 9;
const CHIPS = 12;
const isTv = () => document.documentElement.hasAttribute("data-tv");

function rows(entryId: string, kind: string): Row[] {
  const v = catalogCache.getCached<Row[]>(entryId, kind)?.data;
  return Array.isArray(v) ? v : [];
}

function writeAddress(q: string): void {
  const url = new URL(location.href);
  if (q.trim()) url.searchParams.set("q", q);
  else url.searchParams.delete("q");
  history.replaceState(history.state, "", url.href);
}

/** The portal's trending order when the hub has cached one for this playlist, else by popularity. */
function popular(entryId: string | null, films: Row[], series: Row[]): TitlePick<Title>[] {
  const catalog = [{ kind: "vod" as const, items: films as Title[] }, { kind: "series" as const, items: series as Title[] }];
  const trending = entryId ? getCachedPanelRows(entryId)?.order.trending : undefined;
  return Array.isArray(trending) ? pickByIds(catalog, trending, POPULAR) : rankPopular(catalog, POPULAR);
}

export default function SearchView({ focusOnMount = false }: { focusOnMount?: boolean }) {
  const [first] = useState(() => new URLSearchParams(location.search).get("q") ?? "");
  const [kids] = useState(isKidsProfileActive);
  const [field, setField] = useState(first);
  const [query, setQuery] = useState(first);
  const [state, setState] = useState<IndexState>(EMPTY);
  const [portal, setPortal] = useState<{ q: string; raw: unknown } | null>(null);
  const [chosen, setChosen] = useState<Chosen>("all");
  const [highlight, setHighlight] = useState(0);
  const [active, setActive] = useState(() => !isTv());
  const [recent, setRecent] = useState<string[]>(readRecentSearches);
  const [, setLocaleTick] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const inputTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const portalTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const portalTurn = useRef(0);
  const buildTurn = useRef(0);

  async function rebuild(warm = true, warmEpg = true): Promise<void> {
    const turn = ++buildTurn.current;
    try {
      await initI18n();
      const entry = await getActiveEntry();
      if (!entry) {
        if (turn === buildTurn.current) setState(EMPTY);
        return;
      }
      await ensurePrefsLoaded();
      await Promise.all(["live", "m3u", "vod", "series"].map((k) => catalogCache.hydrate(entry._id, k)));
      if (turn !== buildTurn.current) return;
      const live = rows(entry._id, "live");
      const channels = live.length ? live : rows(entry._id, "m3u");
      const films = rows(entry._id, "vod");
      const series = rows(entry._id, "series");
      if (!channels.length && !films.length && !series.length && warm) {
        setState((s) => ({ ...s, warming: true, failed: false }));
        let failed = false;
        try {
          const r = await catalogLoader.warmupActive(entry._id);
          failed = Object.keys(r.errors ?? {}).length > 0;
        } catch (e) {
          logger.warn("[qz:search] warm-up failed:", e);
          failed = true;
        }
        if (turn !== buildTurn.current) return;
        setState((s) => ({ ...s, warming: false, failed }));
        return rebuild(false, warmEpg);
      }
      const hidden = { live: getHiddenCategories(entry._id, "live"), vod: getHiddenCategories(entry._id, "vod"), series: getHiddenCategories(entry._id, "series") };
      const guide = getLoadedEpg(entry._id);
      if (warmEpg && !guide && channels.some((c) => typeof c.tvgId === "string" && c.tvgId)) {
        void loadCreds()
          .then((creds) => (creds.host ? loadEpg(entry._id, creds) : null))
          .catch(() => undefined);
      }
      const index = buildIndex({ channels, films, series, hidden, programmes: guide?.programmes ?? null, now: Date.now() });
      if (turn !== buildTurn.current) return;
      setState((s) => ({
        index,
        warming: false,
        failed: s.failed && !index.items.length,
        entryId: entry._id,
        films: visibleCatalogRows<Row>(entry._id, "vod"),
        series: visibleCatalogRows<Row>(entry._id, "series"),
      }));
    } catch (e) {
      logger.warn("[qz:search] index failed:", e);
      if (turn === buildTurn.current) setState((s) => ({ ...s, warming: false, failed: !s.index.items.length }));
    }
  }

  useEffect(() => {
    void rebuild();
    const onWarmed = () => void rebuild(false);
    const onGuide = () => void rebuild(false, false);
    const onActive = () => {
      setPortal(null);
      void rebuild();
    };
    const onLocale = () => {
      setLocaleTick((n) => n + 1);
      void rebuild(false, false);
    };
    document.addEventListener(CATALOG_WARMED_EVENT, onWarmed);
    document.addEventListener(EPG_LOADED_EVENT, onGuide);
    document.addEventListener("qz:active-changed", onActive);
    document.addEventListener(LOCALE_EVENT, onLocale);
    if (focusOnMount && !isTv()) {
      requestAnimationFrame(() => {
        input.current?.focus();
        input.current?.select();
      });
    }
    return () => {
      buildTurn.current++;
      portalTurn.current++;
      if (inputTimer.current) clearTimeout(inputTimer.current);
      if (portalTimer.current) clearTimeout(portalTimer.current);
      document.removeEventListener(CATALOG_WARMED_EVENT, onWarmed);
      document.removeEventListener(EPG_LOADED_EVENT, onGuide);
      document.removeEventListener("qz:active-changed", onActive);
      document.removeEventListener(LOCALE_EVENT, onLocale);
    };
  }, []);

  // The portal, once per pause, for two characters or more; an older answer is void.
  useEffect(() => {
    if (portalTimer.current) clearTimeout(portalTimer.current);
    const turn = ++portalTurn.current;
    const q = query.trim();
    if (q.length < PORTAL_MIN_QUERY) return;
    portalTimer.current = setTimeout(async () => {
      let path = `/search?q=${encodeURIComponent(q)}&limit=${PORTAL_LIMIT}`;
      try {
        if (isRemoteProfiles()) path += `&profileId=${encodeURIComponent(getActiveProfileId())}`;
      } catch {
        /* profiles unknown: no profile */
      }
      try {
        const raw = await panelApi<unknown>(path);
        if (turn === portalTurn.current) setPortal({ q, raw });
      } catch (e) {
        logger.warn("[qz:search] portal search failed:", e);
      }
    }, PORTAL_DEBOUNCE_MS);
  }, [query]);

  const local = useMemo(() => matchIndex(state.index, query), [state.index, query]);
  const merged = useMemo(() => {
    const answer = portal && portal.q === query.trim() ? portalItems(portal.raw, state.index, kids) : null;
    return mergeResults(local, answer);
  }, [local, portal, state.index]);
  const listed = useMemo(
    () => (chosen === "all" ? merged.items : merged.items.filter((i) => i.kind === chosen)).slice(0, SEARCH_LIST_CAP),
    [merged, chosen],
  );
  const hi = highlight < listed.length ? highlight : 0;

  function onType(value: string): void {
    setField(value);
    setActive(!isTv());
    if (inputTimer.current) clearTimeout(inputTimer.current);
    inputTimer.current = setTimeout(() => {
      setQuery(value);
      setHighlight(0);
      writeAddress(value);
    }, INPUT_DEBOUNCE_MS);
  }

  function setNow(value: string): void {
    if (inputTimer.current) clearTimeout(inputTimer.current);
    setField(value);
    setQuery(value);
    setHighlight(0);
    writeAddress(value);
  }

  function open(item: SearchItem, clicked: boolean): void {
    rememberSearch(field);
    if (clicked) recordUsageEvent("search_play", { kind: item.kind });
    void goTo(item.href);
  }

  // Keys while the field has focus; Escape clears wherever the focus is unless something else used it.
  const keys = useRef<(e: KeyboardEvent) => void>(() => {});
  keys.current = (e: KeyboardEvent) => {
    const focused = document.activeElement === input.current;
    if (e.key === "Escape") {
      if (e.defaultPrevented || !field || document.querySelector("dialog[open], [role='menu']:not([hidden])")) return;
      e.preventDefault();
      setNow("");
      return;
    }
    if (!focused) return;
    const tv = isTv();
    const n = listed.length;
    let handled = false;
    if (e.key === "ArrowDown") {
      if (tv && (!n || (active && hi === n - 1))) return;
      if (n) {
        if (!active) setHighlight(0);
        else setHighlight((hi + 1) % n);
        setActive(true);
        handled = true;
      }
    } else if (e.key === "ArrowUp") {
      if (tv && (!active || hi === 0)) {
        setActive(false);
        return;
      }
      if (n) {
        setHighlight((hi - 1 + n) % n);
        setActive(true);
        handled = true;
      }
    } else if (e.key === "Enter" && active && listed[hi]) {
      open(listed[hi], false);
      handled = true;
    }
    if (handled) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  };
  useEffect(() => {
    const h = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", h, true);
    return () => window.removeEventListener("keydown", h, true);
  }, []);

  useEffect(() => {
    if (active) document.getElementById(`search-row-${hi}`)?.scrollIntoView({ block: "nearest" });
  }, [hi, active]);

  const q = query.trim();
  const empty = !state.index.items.length;
  let body;
  if (!q) {
    body = state.warming ? (
      <Warming hint={t("search.warmingHint")} />
    ) : state.failed && empty ? (
      <LoadFailed retry={() => void rebuild()} />
    ) : (
      <Discover state={state} recent={recent} pick={setNow} clear={() => (clearRecentSearches(), setRecent([]))} />
    );
  } else if (listed.length) {
    body = (
      <>
        <ul class="search__results" id="search-results" role="listbox" aria-label={t("nav.search")}>
          {listed.map((item, i) => (
            <Result key={`${item.kind}:${item.id}`} item={item} index={i} marked={active && i === hi}
              onOpen={() => open(item, true)} onHover={() => setHighlight(i)} />
          ))}
        </ul>
        {local.capped ? <p class="search__note">{t("search.showingTop", { n: listed.length })}</p> : null}
      </>
    );
  } else if (state.warming) {
    body = <Warming hint={t("search.warmingResultsHint")} />;
  } else if (state.failed && empty) {
    body = <LoadFailed retry={() => void rebuild()} />;
  } else {
    const others = chosen !== "all" ? merged.counts.all : 0;
    body = (
      <div class="search__empty" id="search-empty">
        <p dir="auto">{t("search.noResults", { query: q })}</p>
        {!kids && chosen !== "live" && chosen !== "epg" ? (
          <a class="btn-primary" id="search-request" href={`/requests?q=${encodeURIComponent(q)}`} onClick={() => recordUsageEvent("search_request")}>
            <span dir="auto">{t("search.requestIt", { query: q })}</span>
          </a>
        ) : null}
        {others ? (
          <button type="button" class="btn" onClick={() => setChosen("all")}>
            {t("search.showAllKinds", { n: others })}
          </button>
        ) : null}
      </div>
    );
  }

  return (
    <div class="search" data-query={q ? "" : undefined}>
      <div class="search__bar">
        <input ref={input} id="search-input" class="field-input search__input" type="search" autocomplete="off" spellcheck={false} dir="auto"
          placeholder={t("search.placeholder")} aria-label={t("search.placeholder")} aria-controls="search-results" value={field}
          onInput={(e) => onType((e.currentTarget as HTMLInputElement).value)} />
      </div>
      {q ? (
        <div class="kit-chips search__kinds" role="group" id="search-kinds">
          {(["all", ...SEARCH_KINDS] as Chosen[]).map((k) => (
            <button type="button" class="kit-chip" data-kind={k} aria-pressed={chosen === k} onClick={() => (setChosen(k), setHighlight(0))}>
              {t(k === "all" ? "common.all" : k === "live" ? "nav.livetv" : k === "vod" ? "nav.movies" : k === "series" ? "nav.series" : "nav.epg")}
              <span class="kit-chip__count">{merged.counts[k]}</span>
            </button>
          ))}
        </div>
      ) : null}
      <div class="search__body" aria-live="polite" data-portal={portal?.q}>
        {body}
      </div>
      {!q && !state.warming ? <p class="search__hint kbd-hint">{t("search.helpKbd")}</p> : null}
    </div>
  );
}

function Warming({ hint }: { hint: string }) {
  return (
    <div class="search__state" role="status">
      <span class="search__spinner" aria-hidden="true" />
      <p>{t("search.loadingCatalog")}</p>
      <p class="search__note">{hint}</p>
    </div>
  );
}

function LoadFailed({ retry }: { retry: () => void }) {
  return (
    <div class="search__state" role="alert">
      <p>{t("search.loadFailed")}</p>
      <button type="button" class="btn" onClick={retry}>
        {t("providerError.tryAgain")}
      </button>
    </div>
  );
}

function subtitleOf(item: SearchItem): string {
  if (item.kind !== "series" || item.portal) return item.subtitle;
  const seasons = Number(item.seasonCount);
  return [t("kind.series"), item.year, Number.isFinite(seasons) && seasons > 0 ? seasonsCountLabel(seasons) : "", item.genre ? categoryDisplayName(item.genre) : ""]
    .filter(Boolean)
    .join(" · ");
}

function Result({ item, index, marked, onOpen, onHover }: { item: SearchItem; index: number; marked: boolean; onOpen: () => void; onHover: () => void }) {
  const badges = item.kind === "vod" || item.kind === "series" ? titleBadges(item as unknown as Row) : null;
  const label = t(`kind.${item.kind}`);
  return (
    <li role="option" aria-selected={marked} id={`search-row-${index}`} style={{ animationDelay: `${Math.min(index, 12) * 18}ms` }}>
      <a class="search__row" href={item.href} data-kind={item.kind} data-highlighted={marked ? "" : undefined}
        onClick={(e) => (e.preventDefault(), onOpen())} onMouseEnter={onHover} onFocus={onHover}>
        <span class={`search__pic search__pic--${item.kind === "live" || item.kind === "epg" ? "contain" : "cover"}`}>
          {item.logo ? <PosterImage url={item.logo} size="w154" name={item.name} /> : <span class="search__letter">{label.slice(0, 1)}</span>}
        </span>
        <span class="search__text">
          <span class="search__name" dir="auto">
            {item.name}
          </span>
          <span class="search__sub" dir="auto">
            {subtitleOf(item)}
          </span>
          {badges && (badges.audio.length || badges.subs.length || badges.age !== null) ? (
            <span class="search__badges">
              {badges.age !== null ? <span class="search__badge">{`${badges.age}+`}</span> : null}
              {badges.audio.length ? <span class="search__badge">{badges.audio.join(" ")}</span> : null}
              {badges.subs.length ? <span class="search__badge">CC {badges.subs.join(" ")}</span> : null}
            </span>
          ) : null}
        </span>
        <span class="search__tag">{label}</span>
      </a>
    </li>
  );
}

function Discover({ state, recent, pick, clear }: { state: IndexState; recent: string[]; pick: (q: string) => void; clear: () => void }) {
  const top = useMemo(() => popular(state.entryId, state.films, state.series), [state.entryId, state.films, state.series]);
  const shelves = useMemo(
    () => getCategoryShelves<Row>([{ kind: "vod", items: state.films }, { kind: "series", items: state.series }], 12, 4).slice(0, CHIPS) as Shelf<Row>[],
    [state.films, state.series],
  );
  const places: [string, string][] = [
    ["/library", t("nav.movies")],
    ["/library/series", t("nav.series")],
    ["/collection", t("collections.title")],
    ["/recently-added", t("nav.recentlyAdded")],
    ["/top-rated", t("strip.topRated")],
  ];
  return (
    <div class="search__discover" id="search-discover">
      <nav class="kit-chips" aria-label={t("nav.library")}>
        {places.map(([href, label]) => (
          <a class="kit-chip" href={href}>
            {label}
          </a>
        ))}
      </nav>
      <HubMoodGrid />
      {recent.length ? (
        <section class="search__section" id="search-recent">
          <header>
            <h2>{t("search.discover.recent")}</h2>
            <button type="button" class="btn" onClick={clear}>
              {t("search.discover.clear")}
            </button>
          </header>
          <div class="kit-chips">
            {recent.map((r) => (
              <button type="button" class="kit-chip" onClick={() => pick(r)}>
                <span dir="auto">{r}</span>
              </button>
            ))}
          </div>
        </section>
      ) : null}
      {top.length ? (
        <section class="search__section" id="search-popular">
          <header>
            <h2>{t("search.discover.popular")}</h2>
          </header>
          <ol class="search__popular">
            {top.map(({ kind, item }, i) => {
              const name = String(item.name ?? "");
              return (
                <li>
                  <a href={kind === "vod" ? `/movies/detail?id=${encodeURIComponent(String(item.id))}` : `/series/detail?id=${encodeURIComponent(String(item.id))}`}
                    aria-label={`${i + 1}. ${name}`} class="search__tile" data-kind={kind} data-id={String(item.id)}>
                    <span class="search__rank" aria-hidden="true">{i + 1}</span>
                    <span class="search__tile-poster kit-poster">
                      <PosterImage url={item.logo} size="w154" name={name} />
                    </span>
                    <span class="search__tile-name" dir="auto">
                      {name}
                    </span>
                  </a>
                </li>
              );
            })}
          </ol>
        </section>
      ) : null}
      {shelves.length ? (
        <section class="search__section" id="search-browse">
          <header>
            <h2>{t("search.discover.browse")}</h2>
          </header>
          <div class="kit-chips">
            {shelves.map((s) => (
              <a class="kit-chip" href={`${s.kind === "series" ? "/library/series" : "/library"}?cat=${encodeURIComponent(s.key)}`}>
                <span dir="auto">{s.needsKind ? `${s.title} · ${t(s.kind === "series" ? "nav.series" : "nav.movies")}` : s.title}</span>
              </a>
            ))}
          </div>
        </section>
      ) : null}
    </div>
  );
}
