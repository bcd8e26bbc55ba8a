// Today's football matches (mounted by the live-TV page): live first, followed teams next; a team
// line follows or unfollows the team; scores can be hidden. Absent on a kids profile or with no
// match.
import { useEffect, useState } from "preact/hooks";
import { isKidsProfileActive } from "../lib/core/profile";
import { getActiveLocale, LOCALE_EVENT, t } from "../lib/i18n";
import {
  fetchMatches,
  formatKickoff,
  getCachedMatches,
  getFollowedTeams,
  getHideScores,
  liveChannelHref,
  MATCHES_CHANGED_EVENT,
  matchesRefreshMs,
  setHideScores,
  sortMatches,
  toggleFollowTeam,
  type Match,
  type Team,
} from "../lib/portal-services/matches";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { safeImageUrl } from "../components/kit/links";
import { onRouterTeardown } from "../components/kit/lifecycle";
import "../components/kit/kit.css";
import "./matches.css";

interface State {
  matches: Match[];
  followed: Set<string>;
  hideScores: boolean;
}

const read = (): State => ({ matches: getCachedMatches(), followed: getFollowedTeams(), hideScores: getHideScores() });

function TeamLine({ team, score, showScore, followed }: { team: Team & { logo?: unknown }; score: unknown; showScore: boolean; followed: boolean }) {
  const [failed, setFailed] = useState(false);
  const logo = safeImageUrl(team.logo);
  const name = String(team.name ?? "");
  return (
    <button type="button" class="match-card__team" aria-pressed={followed ? "true" : "false"} title={`${t(followed ? "matches.unfollow" : "matches.follow")} ${name}`}
      onClick={() => toggleFollowTeam(team.id)}>
      {logo && !failed ? <img src={logo} alt="" loading="lazy" decoding="async" referrerpolicy="no-referrer" onError={() => setFailed(true)} /> : <span class="match-card__mark" aria-hidden="true" />}
      <span class="match-card__name" dir="auto">{name}</span>
      {followed ? <span class="match-card__followed" aria-hidden="true">★</span> : null}
      {showScore && score !== undefined && score !== null ? <span class="match-card__score">{String(score)}</span> : null}
    </button>
  );
}

export default function MatchesStrip() {
  const [state, setState] = useState<State>(read);
  const [, setLocale] = useState(0);
  const kids = isKidsProfileActive();
  useEffect(() => {
    if (kids) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let stopped = false;
    const refresh = () => setState(read());
    const run = async () => {
      if (stopped) return;
      if (document.visibilityState === "visible") await fetchMatches();
      if (stopped) return;
      timer = setTimeout(run, matchesRefreshMs(getCachedMatches(), Date.now() / 1000));
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") void fetchMatches();
    };
    const onLocale = () => setLocale((n) => n + 1);
    document.addEventListener(MATCHES_CHANGED_EVENT, refresh);
    document.addEventListener("visibilitychange", onVisible);
    document.addEventListener(LOCALE_EVENT, onLocale);
    void run();
    const stop = () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      document.removeEventListener(MATCHES_CHANGED_EVENT, refresh);
      document.removeEventListener("visibilitychange", onVisible);
      document.removeEventListener(LOCALE_EVENT, onLocale);
    };
    const cancel = onRouterTeardown(stop);
    return () => {
      cancel();
      stop();
    };
  }, [kids]);
  if (kids || !state.matches.length) return null;
  const locale = getActiveLocale();
  return (
    <section class="matches-strip" aria-labelledby="matches-title">
      <header class="kit-strip__head">
        <h2 id="matches-title" class="kit-strip__title">{t("matches.title")}</h2>
        <button type="button" class="btn" aria-pressed={state.hideScores ? "true" : "false"} onClick={() => setHideScores(!state.hideScores)}>
          {t(state.hideScores ? "matches.showScores" : "matches.hideScores")}
        </button>
      </header>
      <div class="kit-strip__scroller">
        {sortMatches(state.matches, state.followed).map((m) => {
          const live = m.status === "live";
          const score = m.score as { home?: unknown; away?: unknown } | null | undefined;
          const channel = m.channels?.[0];
          return (
            <article key={String(m.id)} class={`kit-strip__item kit-strip__item--wide match-card${live ? " match-card--live" : ""}`}>
              <p class="match-card__league">{String((m.league as { name?: unknown } | undefined)?.name ?? "")}</p>
              <p class="match-card__status">{live ? <><span class="match-card__dot" aria-hidden="true" />{t("matches.live")}</> : m.status === "finished" ? t("matches.finished") : formatKickoff(m, locale)}</p>
              {[["home", m.home], ["away", m.away]].map(([side, team]) => (
                <TeamLine team={team as Team} score={score?.[side as "home" | "away"]} showScore={!state.hideScores} followed={state.followed.has(String((team as Team).id))} />
              ))}
              {channel ? (
                <a class="btn-primary match-card__watch" href={liveChannelHref(String(channel.id))} data-astro-reload onClick={() => recordUsageEvent("match_watch", { matchId: m.id })}>
                  {t("matches.watchOn", { channel: String(channel.name ?? "") })}
                </a>
              ) : null}
            </article>
          );
        })}
      </div>
    </section>
  );
}
