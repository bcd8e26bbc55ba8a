// "/person?id=&name=": one person's films and series that are in the active playlist, from the
// operator's person endpoint. That address carries the account's credentials: it is never logged
// or shown, and its failures are reported as "HTTP <status>" only.
import { loadCreds } from "../lib/accounts/creds";
import { getActiveEntry, PANEL_SERVER_URL } from "../lib/accounts/playlists";
import { catalogCache, catalogIndexById, visibleCatalogRows } from "../lib/catalogue";
import { plural } from "../lib/core/format";
import { logger } from "../lib/core/logger";
import { providerFetch } from "../lib/core/net";
import { initI18n, t } from "../lib/i18n";
import { getEndpoint, trimTrailingSlashes } from "../lib/portal/endpoints";
import { ensurePrefsLoaded } from "../lib/settings/prefs";
import { mountOnPageLoad } from "../components/kit/lifecycle";
import { safeImageUrl } from "../components/kit/links";
import { createTitleCard } from "../components/kit/title-card";
import type { Title } from "../lib/hub/rank";

type Obj = Record<string, unknown>;
let loads = 0;

function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? "")
    .join("")
    .toUpperCase();
}

function personUrl(user: string, pass: string, id: string): string {
  const q = new URLSearchParams({ username: user, password: pass, id });
  return `${trimTrailingSlashes(PANEL_SERVER_URL)}${getEndpoint("api")}${getEndpoint("people")}?${q.toString()}`;
}

async function loadPerson(root: HTMLElement): Promise<void> {
  const mine = ++loads;
  const current = () => mine === loads && root.isConnected;
  const $ = (id: string) => document.getElementById(id) as HTMLElement;
  const status = $("person-status");
  const fail = () => {
    if (!current()) return;
    status.hidden = false;
    status.removeAttribute("data-i18n");
    status.textContent = t("person.loadFailed");
  };
  await initI18n();
  const params = new URLSearchParams(location.search);
  const id = params.get("id") ?? "";
  const shownName = params.get("name") ?? "";
  $("person-name").textContent = shownName;
  $("person-photo").textContent = initials(shownName);
  const entry = await getActiveEntry();
  if (!entry || !/^\d+$/.test(id)) return fail();
  try {
    const [creds] = await Promise.all([loadCreds(), catalogCache.hydrate(entry._id, "vod"), catalogCache.hydrate(entry._id, "series"), ensurePrefsLoaded()]);
    const res = await providerFetch(personUrl(creds.user, creds.pass, id));
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const answer = (await res.json()) as Obj;
    if (!current()) return;
    const name = typeof answer?.name === "string" && answer.name ? answer.name : shownName;
    $("person-name").textContent = name;
    const photo = safeImageUrl(typeof answer?.photo === "string" ? answer.photo.replace("/t/p/w500/", "/t/p/w342/") : "");
    const box = $("person-photo");
    if (photo) {
      const img = document.createElement("img");
      img.src = photo;
      img.alt = "";
      img.decoding = "async";
      img.referrerPolicy = "no-referrer";
      img.addEventListener("error", () => img.replaceWith(initials(name)), { once: true });
      box.replaceChildren(img);
    } else box.textContent = initials(name);
    const bio = $("person-bio");
    bio.textContent = typeof answer?.bio === "string" ? answer.bio : "";
    bio.hidden = !bio.textContent;
    let total = 0;
    for (const [kind, key, idKey] of [["vod", "movies", "stream_id"], ["series", "series", "series_id"]] as const) {
      const index = catalogIndexById(visibleCatalogRows<Title>(entry._id, kind));
      const wanted = Array.isArray(answer?.[key]) ? (answer[key] as Obj[]) : [];
      const items = wanted.map((w) => index.get(Number(w?.[idKey]))).filter((x): x is Title => !!x);
      const grid = $(`person-${key}`);
      grid.replaceChildren(
        ...items.map((item, idx) =>
          createTitleCard<Title>({
            entry: item,
            idx,
            kind,
            activePlaylistId: entry._id,
            fallbackTitle: (e) => t(kind === "vod" ? "list.movieFallback" : "list.seriesFallback", { id: e.id }),
            metaText: (e) => String(e.year ?? ""),
          }),
        ),
      );
      $(`person-${key}-section`).hidden = items.length === 0;
      total += items.length;
    }
    status.removeAttribute("data-i18n");
    if (total > 0) {
      $("person-count").textContent = plural("person.count", total);
      status.hidden = true;
    } else {
      $("person-count").textContent = "";
      status.hidden = false;
      status.textContent = t("person.empty");
    }
  } catch (e) {
    logger.warn("[qz:person] profile failed to load:", e instanceof Error ? e.message : "error");
    fail();
  }
}

export function initPersonPage(): void {
  mountOnPageLoad("[data-browse='person']", (root) => {
    void loadPerson(root);
    return () => {
      loads++;
    };
  });
}
