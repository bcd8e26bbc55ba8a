// The hub's featured title: a match on now, the editors' pick or the day's pick, with its art,
// meta line, plot and actions. Reloads on the events that can change the choice; polls today's
// matches while the page is visible.
import { useEffect, useRef, useState } from "preact/hooks";
import { visibleCatalogRows } from "../lib/catalogue";
import { getActiveLocale, t } from "../lib/i18n";
import { fetchMatches, getCachedMatches, getFollowedTeams, getHideScores, MATCHES_CHANGED_EVENT, matchesRefreshMs } from "../lib/portal-services/matches";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { isInWatchlist, toggleWatchlist } from "../lib/settings/prefs";
import { ICON_BOOKMARK, ICON_PLAY } from "../lib/ui/icons";
import { useCatalogueView } from "../components/kit/lifecycle";
import { safeImageUrl, setBackgroundImage, titleHref } from "../components/kit/links";
import { PosterImage } from "../components/kit/PosterImage";
import { selectHero, type HeroItem } from "../lib/hub/hero";
import { hubTiming } from "../lib/hub/portal-docs";
import { EDITORIAL_CHANGED_EVENT, getCachedPanelRows } from "../lib/hub/rows";
import type { Title } from "../lib/hub/rank";
import { KitHtml } from "./HubCards";
import "./hub.css";

/** Under automation only: lets end-to-end tests fix the hub's clock. */
function exposeTestHooks(): void {
  if (!navigator.webdriver) return;
  const add = () => {
    const w = window as unknown as { __qzTestHooks?: Record<string, unknown> };
    w.__qzTestHooks = { ...(w.__qzTestHooks ?? {}), hub: () => Promise.resolve({ hubTiming }) };
  };
  add();
  // The layout's start sets the hooks afresh; an island that mounted before it adds its own again.
  if (document.readyState !== "complete") window.addEventListener("load", add, { once: true });
}

const HERO_EVENTS = [
  "qz:active-changed",
  "qz:catalog-warmed",
  "qz:progress-changed",
  "qz:watchlist-changed",
  "qz:hidden-categories-changed",
  EDITORIAL_CHANGED_EVENT,
  MATCHES_CHANGED_EVENT,
];

function eyebrow(hero: HeroItem, now: Date): string {
  if (hero.kind === "match") return t("hub.hero.match");
  if (hero.pick) return t("hub.hero.pick");
  const h = now.getHours();
  return t(h >= 17 || h < 4 ? "hub.hero.tonight" : "hub.hero.today");
}

function TeamLogo({ url, name }: { url: string | null; name: string }) {
  const [failed, setFailed] = useState(false);
  const src = safeImageUrl(url);
  if (!src || failed) return <span class="hub-hero__team-mark" aria-hidden="true">{name.slice(0, 1)}</span>;
  return <img class="hub-hero__team-logo" src={src} alt="" loading="lazy" decoding="async" referrerpolicy="no-referrer" onError={() => setFailed(true)} />;
}

function useMatchPoll(): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let stopped = false;
    const run = async () => {
      if (stopped) return;
      if (document.visibilityState === "visible") await fetchMatches();
      if (stopped) return;
      timer = setTimeout(run, matchesRefreshMs(getCachedMatches(), hubTiming.now() / 1000));
    };
    void run();
    const stop = () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    };
    document.addEventListener("astro:before-swap", stop, { once: true });
    return stop;
  }, []);
}

export default function HubHero() {
  const { data: hero, ctx, loaded } = useCatalogueView<HeroItem | null>({
    kinds: ["vod", "series"],
    events: HERO_EVENTS,
    load: (c) => {
      if (!c.entry) return null;
      return selectHero<Title>({
        playlistId: c.playlistId,
        nowMs: hubTiming.now(),
        locale: getActiveLocale(),
        matches: getCachedMatches(),
        followed: getFollowedTeams(),
        hideScores: getHideScores(),
        editorial: getCachedPanelRows(c.playlistId)?.editorial ?? [],
        films: visibleCatalogRows<Title>(c.playlistId, "vod"),
        series: visibleCatalogRows<Title>(c.playlistId, "series"),
      });
    },
  });
  useMatchPoll();
  useEffect(exposeTestHooks, []);
  const art = useRef<HTMLDivElement>(null);
  const [saved, setSaved] = useState(false);
  const playlistId = ctx?.playlistId ?? "";

  useEffect(() => {
    if (art.current) setBackgroundImage(art.current, hero?.backdrop ?? null);
    if (hero && hero.kind !== "match") setSaved(isInWatchlist(playlistId, hero.kind, hero.id));
  }, [hero, playlistId]);

  if (!loaded) return <section class="hub-hero hub-hero--loading skel" aria-label={t("hub.hero.aria")} data-skeleton />;
  if (!hero) return null;

  const tap = (kind: string) => recordUsageEvent("tonight_tap", { kind });
  const href = hero.link ? titleHref(hero.link.kind, hero.link.id) : "#";
  const posterOnly = hero.kind !== "match" && !safeImageUrl(hero.backdrop);
  return (
    <section class={`hub-hero${posterOnly ? " hub-hero--poster" : ""}${hero.kind === "match" ? " hub-hero--match" : ""}`} aria-label={t("hub.hero.aria")} data-hero-kind={hero.kind} data-hero-id={hero.id}>
      <div class="hub-hero__art" ref={art} aria-hidden="true" />
      <div class="hub-hero__shade" aria-hidden="true" />
      {posterOnly ? (
        <div class="hub-hero__poster kit-poster">
          <PosterImage url={hero.logo} name={hero.name} eager size="w500" />
        </div>
      ) : null}
      {hero.kind === "match" && hero.home && hero.away ? (
        <div class="hub-hero__teams" aria-hidden="true">
          <TeamLogo url={hero.home.logo} name={hero.home.name} />
          <span>–</span>
          <TeamLogo url={hero.away.logo} name={hero.away.name} />
        </div>
      ) : null}
      <div class="hub-hero__body">
        <p class="hub-hero__eyebrow text-eyebrow">{eyebrow(hero, new Date(hubTiming.now()))}</p>
        <h2 class="hub-hero__name" dir="auto">
          {hero.name}
        </h2>
        {hero.note ? (
          <p class="hub-hero__note" dir="auto">
            {hero.note}
          </p>
        ) : null}
        {hero.meta.length ? <p class="hub-hero__meta">{hero.meta.join(" · ")}</p> : null}
        {hero.plot ? (
          <p class="hub-hero__plot" dir="auto">
            {hero.plot}
          </p>
        ) : null}
        <div class="hub-hero__actions">
          {hero.kind === "match" ? (
            hero.liveHref ? (
              <a class="btn-primary" href={hero.liveHref} data-astro-reload onClick={() => (tap("match"), recordUsageEvent("match_watch", { matchId: hero.id }))}>
                <KitHtml html={ICON_PLAY} class="btn-icon" />
                {t("matches.watchOn", { channel: hero.channel ?? "" })}
              </a>
            ) : null
          ) : (
            <>
              {hero.kind === "vod" ? (
                <a class="btn-primary" href={hero.link ? titleHref("vod", hero.link.id, { autoplay: true }) : "#"} data-autofocus onClick={() => tap(hero.pick ? "pick" : "auto")}>
                  <KitHtml html={ICON_PLAY} class="btn-icon" />
                  {t("detail.action.play")}
                </a>
              ) : (
                <a class="btn-primary" href={href} data-autofocus onClick={() => tap(hero.pick ? "pick" : "auto")}>
                  <KitHtml html={ICON_PLAY} class="btn-icon" />
                  {t("hub.hero.episodes")}
                </a>
              )}
              {hero.kind === "vod" ? (
                <a class="btn" href={href}>
                  {t("hub.hero.moreInfo")}
                </a>
              ) : null}
              <button
                type="button"
                class="btn"
                aria-pressed={saved ? "true" : "false"}
                onClick={() => setSaved(toggleWatchlist(playlistId, hero.kind, hero.id, { name: hero.name, logo: hero.logo }))}
              >
                <KitHtml html={ICON_BOOKMARK} class="btn-icon" />
                {t("detail.action.watchLater")}
              </button>
            </>
          )}
        </div>
      </div>
    </section>
  );
}
