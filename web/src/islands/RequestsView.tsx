// "/requests": search the operator's title database and request a film or series (one a day), or
// ask for a live channel by name; and the user's own requests with their status and replies.
import { useEffect, useRef, useState } from "preact/hooks";
import { logger } from "../lib/core/logger";
import { fmtDateTime, plural } from "../lib/core/format";
import { getActiveLocale, t } from "../lib/i18n";
import { listMyRequests, requestStatusKey, searchRequestableTitles, sendContentRequest, titleHrefForStream, type RequestOutcome } from "../lib/portal-services";
import { toast, toastError, toastSuccess } from "../lib/ui/toast";
import { useCatalogueView } from "../components/kit/lifecycle";
import { bindModal, type Modal } from "../components/kit/modal";
import { goTo } from "../components/kit/navigate";
import { PosterImage } from "../components/kit/PosterImage";
import "./requests.css";

export const SEARCH_DELAY_MS = 300;
export const MIN_QUERY = 2;

interface Requestable {
  type: string;
  tmdbId: unknown;
  name: string;
  year: number | null;
  posterUrl: string | null;
}

interface OwnRequest {
  id: string;
  title: string;
  year: number | null;
  posterUrl: string | null;
  requestCount: number;
  status: string;
  reply: string;
  createdAt: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const yearOf = (v: unknown) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Number(v) : null);

function toRequestable(v: unknown): Requestable | null {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : null;
  if (!o || !text(o.name)) return null;
  return { type: text(o.type), tmdbId: o.tmdbId, name: text(o.name), year: yearOf(o.year), posterUrl: text(o.posterUrl) || null };
}

function toOwn(v: unknown): OwnRequest | null {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : null;
  if (!o) return null;
  return {
    id: text(o.id),
    title: text(o.title),
    year: yearOf(o.year),
    posterUrl: text(o.posterUrl) || null,
    requestCount: Number(o.requestCount) || 0,
    status: text(o.status),
    reply: text(o.reply),
    createdAt: text(o.createdAt),
  };
}

const kindLabel = (r: Requestable) => t(r.type === "SERIES" ? "requests.kind.series" : "requests.kind.movie");

function mediumDate(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleDateString(getActiveLocale(), { dateStyle: "medium" });
}

function initialParams(): { tab: "request" | "mine"; q: string } {
  const p = new URLSearchParams(location.search);
  const tab = p.get("tab") === "mine" ? "mine" : "request";
  const q = (p.get("q") ?? "").trim();
  return { tab, q: tab === "request" && q.length >= MIN_QUERY ? q : "" };
}

export default function RequestsView() {
  const [{ tab: firstTab, q: firstQuery }] = useState(initialParams);
  const [tab, setTab] = useState<"request" | "mine">(firstTab);
  const [query, setQuery] = useState(firstQuery);
  const [results, setResults] = useState<Requestable[]>([]);
  const [search, setSearch] = useState<"idle" | "searching" | "done" | "failed">("idle");
  const [liveForm, setLiveForm] = useState(false);
  const [liveName, setLiveName] = useState("");
  const [chosen, setChosen] = useState<Requestable | null>(null);
  const [sending, setSending] = useState(false);
  const counter = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dialog = useRef<HTMLDialogElement>(null);
  const modal = useRef<Modal | null>(null);

  const mine = useCatalogueView<OwnRequest[] | null>({
    load: async () => (await listMyRequests()).map(toOwn).filter((r): r is OwnRequest => !!r),
    onError: (e) => logger.warn("[qz:requests] mine failed:", e),
  });

  async function runSearch(q: string): Promise<void> {
    const mark = ++counter.current;
    setSearch("searching");
    try {
      const list = (await searchRequestableTitles(q)).map(toRequestable).filter((r): r is Requestable => !!r);
      if (mark !== counter.current) return;
      setResults(list);
      setSearch("done");
    } catch (e) {
      if (mark !== counter.current) return;
      logger.warn("[qz:requests] search failed:", e);
      setResults([]);
      setSearch("failed");
    }
  }

  function onType(value: string): void {
    setQuery(value);
    if (timer.current) clearTimeout(timer.current);
    const q = value.trim();
    if (q.length < MIN_QUERY) {
      counter.current++;
      setResults([]);
      setSearch("idle");
      return;
    }
    timer.current = setTimeout(() => void runSearch(q), SEARCH_DELAY_MS);
  }

  useEffect(() => {
    if (firstQuery) void runSearch(firstQuery);
    const d = dialog.current;
    if (d) modal.current = bindModal(d, { defaultElement: "#requests-confirm-submit", onClose: () => setChosen(null) });
    return () => {
      if (timer.current) clearTimeout(timer.current);
      counter.current++;
      modal.current?.destroy();
    };
  }, []);

  function chooseTab(next: "request" | "mine"): void {
    setTab(next);
    const url = new URL(location.href);
    if (next === "mine") url.searchParams.set("tab", "mine");
    else url.searchParams.delete("tab");
    history.replaceState(history.state, "", url.href);
    if (next === "mine") mine.reload();
  }

  function showOutcome(outcome: RequestOutcome, sentName: string): void {
    if (outcome.kind === "available") {
      const name = outcome.name || sentName;
      toast({
        title: t("requests.alreadyAvailable"),
        description: name,
        duration: 8_000,
        action: {
          label: t("requests.openTitle"),
          onClick: () =>
            void titleHrefForStream(outcome.streamId).then((href) => goTo(href ?? `/search?q=${encodeURIComponent(name)}`)),
        },
      });
    } else if (outcome.kind === "dailyLimit") {
      toastError(t("requests.dailyLimit"), { duration: 6_000 });
    } else {
      toastSuccess(t(outcome.merged ? "requests.joined" : "requests.sent"));
      mine.reload();
    }
  }

  async function submitTitle(): Promise<void> {
    const r = chosen;
    if (!r || sending) return;
    setSending(true);
    try {
      const body: Record<string, unknown> = { type: r.type, tmdbId: r.tmdbId, name: r.name };
      if (r.year) body.year = r.year;
      if (r.posterUrl) body.posterUrl = r.posterUrl;
      const outcome = await sendContentRequest(body);
      showOutcome(outcome, r.name);
      modal.current?.close();
    } catch (e) {
      logger.warn("[qz:requests] submit failed:", e);
      toastError(t("requests.submitFailed"));
    } finally {
      setSending(false);
    }
  }

  async function submitLive(e: Event): Promise<void> {
    e.preventDefault();
    const name = liveName.trim();
    if (!name || sending) return;
    setSending(true);
    try {
      const outcome = await sendContentRequest({ type: "LIVE", name });
      showOutcome(outcome, name);
      if (outcome.kind !== "dailyLimit") setLiveName("");
    } catch (err) {
      logger.warn("[qz:requests] live submit failed:", err);
      toastError(t("requests.submitFailed"));
    } finally {
      setSending(false);
    }
  }

  function openConfirm(r: Requestable, from: HTMLElement): void {
    setChosen(r);
    modal.current?.open(from);
  }

  const status =
    search === "searching" ? t("common.loading") : search === "failed" ? t("requests.searchFailed") : search === "done" && !results.length ? t("requests.noResults") : "";
  const own = mine.data;

  return (
    <div class="requests" data-tab={tab}>
      <header class="route-hero">
        <h1>{t("requests.title")}</h1>
      </header>
      <div class="kit-segment kit-segment--lg requests__tabs" role="tablist">
        {(["request", "mine"] as const).map((k) => (
          <button type="button" role="tab" id={`requests-tab-${k}`} aria-selected={tab === k} onClick={() => chooseTab(k)}>
            {t(k === "request" ? "requests.tab.new" : "requests.tab.mine")}
          </button>
        ))}
      </div>

      {tab === "request" ? (
        <section class="requests__panel" role="tabpanel" aria-labelledby="requests-tab-request">
          {liveForm ? (
            <form class="requests__live" onSubmit={(e) => void submitLive(e)}>
              <label for="requests-live-name">{t("requests.liveLabel")}</label>
              <input id="requests-live-name" class="field-input" type="text" autocomplete="off" dir="auto" maxLength={120}
                placeholder={t("requests.livePlaceholder")} value={liveName} onInput={(e) => setLiveName((e.currentTarget as HTMLInputElement).value)} />
              <div class="requests__actions">
                <button type="submit" class="btn-primary" id="requests-live-submit" disabled={sending || !liveName.trim()}>
                  {t("requests.submit")}
                </button>
                <button type="button" class="btn" onClick={() => setLiveForm(false)}>
                  {t("common.back")}
                </button>
              </div>
            </form>
          ) : (
            <>
              <input id="requests-search" class="field-input requests__search" type="search" autocomplete="off" spellcheck={false} dir="auto"
                placeholder={t("requests.searchPlaceholder")} aria-label={t("requests.searchPlaceholder")} value={query}
                onInput={(e) => onType((e.currentTarget as HTMLInputElement).value)} />
              <p class="requests__status" role="status" id="requests-status">
                {status}
              </p>
              <ul class="requests__results" id="requests-results">
                {results.map((r) => (
                  <li key={`${r.type}:${String(r.tmdbId)}`}>
                    <button type="button" class="requests__result" onClick={(e) => openConfirm(r, e.currentTarget as HTMLElement)}>
                      <span class="requests__poster kit-poster">
                        <PosterImage url={r.posterUrl} size="w154" name={r.name} />
                      </span>
                      <span class="requests__text">
                        <span class="requests__name" dir="auto">
                          {r.name}
                        </span>
                        <span class="requests__meta">{[r.year, kindLabel(r)].filter(Boolean).join(" · ")}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
              <button type="button" class="requests__live-link" onClick={() => setLiveForm(true)}>
                {t("requests.liveLink")}
              </button>
            </>
          )}
        </section>
      ) : (
        <section class="requests__panel" role="tabpanel" aria-labelledby="requests-tab-mine">
          {!mine.loaded && !own ? (
            <p class="requests__status" role="status">
              {t("common.loading")}
            </p>
          ) : !own ? (
            <p class="requests__status" role="status">
              {t("requests.mineFailed")}
            </p>
          ) : !own.length ? (
            <p class="requests__status" role="status">
              {t("requests.mineEmpty")}
            </p>
          ) : (
            <ul class="requests__mine" id="requests-mine">
              {own.map((r) => (
                <li class="requests__own" key={r.id} data-status={r.status}>
                  <span class="requests__poster kit-poster">
                    <PosterImage url={r.posterUrl} size="w154" name={r.title} />
                  </span>
                  <div class="requests__text">
                    <p class="requests__name" dir="auto">
                      {r.title}
                    </p>
                    <p class="requests__meta">
                      {[r.year, r.requestCount > 1 ? plural("requests.countOthers", r.requestCount - 1) : "", mediumDate(r.createdAt)].filter(Boolean).join(" · ")}
                    </p>
                    {r.reply ? (
                      <p class="requests__reply">
                        <b>{t("requests.reply")}:</b>{" "}
                        <span dir="auto">{r.reply}</span>
                      </p>
                    ) : null}
                  </div>
                  <span class={`requests__chip requests__chip--${r.status === "RESOLVED" ? "resolved" : r.status === "REJECTED" ? "rejected" : "open"}`}>
                    {t(requestStatusKey(r.status))}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}

      <dialog ref={dialog} id="requests-confirm" class="kit-dialog requests__confirm" aria-labelledby="requests-confirm-title">
        {chosen ? (
          <div class="kit-dialog__body">
            <div class="requests__confirm-title">
              <span class="requests__poster kit-poster">
                <PosterImage url={chosen.posterUrl} size="w154" name={chosen.name} eager />
              </span>
              <div class="requests__text">
                <h2 id="requests-confirm-title" class="requests__name" dir="auto">
                  {chosen.name}
                </h2>
                <p class="requests__meta">{[chosen.year, kindLabel(chosen)].filter(Boolean).join(" · ")}</p>
              </div>
            </div>
            <p>{t("requests.confirmText")}</p>
            <div class="requests__actions">
              <button type="button" class="btn" disabled={sending} onClick={() => modal.current?.close()}>
                {t("common.cancel")}
              </button>
              <button type="button" class="btn-primary" id="requests-confirm-submit" disabled={sending} onClick={() => void submitTitle()}>
                {t("requests.submit")}
              </button>
            </div>
          </div>
        ) : null}
      </dialog>
    </div>
  );
}
