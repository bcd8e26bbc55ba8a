// The account's row in the account switcher and on the settings page, and its health panel.
import { t, getActiveLocale } from "../i18n";
import { fmtAge } from "../core/format";
import { redactSecrets } from "../core/redact";
import { logger } from "../core/logger";
import { toast } from "../ui/toast";
import { ensurePlaybackToken } from "../portal/api";
import { ensureUserInfo } from "../portal/account-info";
import { xtreamCandidatesFor } from "../xtream/candidates";
import { getActiveEntrySync } from "./playlist-doc";
import { entryToCreds, isPanelEntry, removeEntry, selectEntry, type PlaylistEntry } from "./playlists";
import { catalogueCache } from "../core/catalogue-cache";
import { wiring, type PlaylistHealth } from "../core/registry";

type Tone = "good" | "warn" | "bad" | "neutral";

// The shell's confirm dialog when the page has it, else the browser's.
const confirmModules = import.meta.glob<{ confirmDialog: (o: Record<string, unknown>) => Promise<boolean> }>("../ui/confirm-dialog.ts");

async function confirmSignOut(entry: PlaylistEntry): Promise<boolean> {
  const load = Object.values(confirmModules)[0];
  const title = t("playlist.removeAria", { title: entry.title });
  if (load) {
    const { confirmDialog } = await load();
    return confirmDialog({ title, message: t("playlist.removeConfirm"), confirmLabel: t("settings.signOut.action"), destructive: true });
  }
  return window.confirm(`${title}\n\n${t("playlist.removeConfirm")}`);
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function badge(type: string): string {
  return type === "xtream" ? "QZ" : type === "local-m3u" ? "FILE" : type === "custom" ? "CUST" : "M3U";
}

function signOutButton(entry: PlaylistEntry, onAfterRemove?: () => void): HTMLButtonElement {
  const b = el("button", { type: "button", class: "playlist-signout", "aria-label": t("playlist.removeAria", { title: entry.title }) }, t("playlist.remove"));
  b.addEventListener("click", async (e) => {
    e.stopPropagation();
    if (!(await confirmSignOut(entry))) return;
    b.disabled = true;
    try {
      await removeEntry(entry._id);
      onAfterRemove?.();
    } catch (err) {
      b.disabled = false;
      logger.error("[qz:creds] sign-out failed", err);
      toast({ title: t("settings.signOut.incomplete", { what: String((err as Error).message ?? err) }), variant: "error" });
    }
  });
  return b;
}

function editLink(entry: PlaylistEntry): HTMLAnchorElement {
  return el("a", { href: "/login", class: "playlist-edit", title: "Edit", "aria-label": t("playlist.editAria", { title: entry.title }) }, t("playlist.edit"));
}

export interface PlaylistCardOptions {
  entry: PlaylistEntry;
  isActive?: boolean;
  density?: "compact" | "comfortable";
  onAfterSelect?: () => void;
  onAfterRemove?: () => void;
}

/** One account row: badge, title, freshness of its catalogue, health toggle, edit and sign-out. */
export function renderPlaylistCard(options: PlaylistCardOptions): HTMLElement {
  const { entry, isActive = false, density = "compact", onAfterSelect, onAfterRemove } = options;
  const row = el("div", { class: "playlist-card", "data-active": String(isActive), "data-density": density, "data-playlist-id": entry._id });
  if (isActive) row.appendChild(el("span", { class: "playlist-accent", "aria-hidden": "true" }));

  const main = el("button", { type: "button", class: "playlist-main", "aria-pressed": String(isActive) });
  const b = el("span", { class: `playlist-badge${entry.type === "xtream" ? " is-accent" : ""}` }, badge(entry.type));
  const text = el("span", { class: "playlist-text" });
  text.appendChild(el("span", { class: "playlist-title" }, entry.title));
  const newest = catalogueCache().getNewestCacheTime?.(entry._id) ?? null;
  const age = newest ? fmtAge(newest) : null;
  const sub = age ? el("span", { class: "playlist-sub" }, t("playlist.updated", { age })) : el("em", { class: "playlist-sub" }, t("playlist.notLoaded"));
  text.appendChild(sub);
  main.append(b, text);
  if (isActive) main.appendChild(el("span", { class: "playlist-check", "aria-hidden": "true" }, "✓"));
  main.addEventListener("click", async () => {
    await selectEntry(entry._id);
    onAfterSelect?.();
  });
  row.appendChild(main);

  const regionId = `playlist-health-${entry._id}`;
  const toggle = el("button", {
    type: "button",
    class: "playlist-health-toggle",
    title: t("playlist.healthToggle"),
    "aria-label": t("playlist.healthAria", { title: entry.title }),
    "aria-expanded": "false",
    "aria-controls": regionId,
  }, "ⓘ");
  const region = el("div", { id: regionId, class: "playlist-health", hidden: "" });
  toggle.addEventListener("click", () => {
    const open = toggle.getAttribute("aria-expanded") !== "true";
    toggle.setAttribute("aria-expanded", String(open));
    region.hidden = !open;
    if (open) void renderPlaylistHealth(region, entry, { isCompact: density === "compact", onAfterRemove });
  });
  row.appendChild(toggle);
  if (density !== "compact") row.append(editLink(entry), signOutButton(entry, onAfterRemove));
  row.appendChild(region);
  return row;
}

function daysBetween(ms: number, now: number): number {
  return Math.floor((ms - now) / 86_400_000);
}

function dateText(ms: number): string {
  return new Intl.DateTimeFormat(getActiveLocale(), { dateStyle: "medium" }).format(new Date(ms));
}

/** The rows of the health panel: [label key, value, tone]. */
export function healthRows(h: PlaylistHealth, now: number = Date.now()): [string, string, Tone][] {
  const rows: [string, string, Tone][] = [];
  const status = h.account?.status ?? "unknown";
  const keys: Record<string, string> = { active: "settings.health.accountActive", expired: "settings.health.accountExpired", inactive: "settings.health.accountInactive" };
  const accountKey = keys[status] ?? "settings.health.accountUnknown";
  const accountTone: Tone = status === "active" ? "good" : status === "expired" ? "bad" : status === "inactive" ? "warn" : "neutral";
  rows.push(["settings.health.account", t(accountKey), accountTone]);

  const active = h.account?.activeConnections;
  const max = h.account?.maxConnections ?? 0;
  rows.push([
    "settings.health.connections",
    typeof active === "number" && max > 0 ? `${active} / ${max}` : "-",
    max > 0 ? (typeof active === "number" && active >= max ? "warn" : "good") : "neutral",
  ]);

  const exp = h.account?.expDateMs ?? null;
  if (exp !== null) {
    const days = h.account?.daysUntilExpiry ?? daysBetween(exp, now);
    const date = dateText(exp);
    if (days === null) rows.push(["settings.health.expiry", date, "neutral"]);
    else if (days < 0) rows.push(["settings.health.expiry", t("settings.health.expiredOn", { date }), "bad"]);
    else rows.push(["settings.health.expiry", t("settings.health.expiresInDays", { days, date }), days <= 7 ? "warn" : "good"]);
  } else rows.push(["settings.health.expiry", "-", "neutral"]);

  const nf = new Intl.NumberFormat(getActiveLocale());
  for (const kind of ["live", "vod", "series"] as const) {
    const c = h.catalog?.[kind];
    rows.push([`settings.health.${kind}`, c && c.fetchedAt ? `${nf.format(c.itemCount ?? 0)} · ${fmtAge(c.fetchedAt) ?? ""}` : "-", c && c.fetchedAt ? "good" : "neutral"]);
  }
  const epg = h.epg;
  rows.push(["settings.health.epg", epg && epg.fetchedAt ? `${nf.format(epg.channelsWithProgrammes ?? 0)} · ${fmtAge(epg.fetchedAt) ?? ""}` : "-", epg && epg.fetchedAt ? "good" : "neutral"]);

  const p = h.provider ?? { successes: 0, failures: 0, lastSuccessAt: 0, lastFailureAt: 0, lastError: "" };
  const providerTone: Tone = p.failures > 0 && p.lastFailureAt > p.lastSuccessAt ? "warn" : p.successes > 0 ? "good" : "neutral";
  const lastOk = p.lastSuccessAt ? ` · ${t("settings.health.lastOk")} ${fmtAge(p.lastSuccessAt) ?? ""}` : "";
  rows.push(["settings.health.provider", `${t("settings.health.providerCounts", { ok: p.successes, fail: p.failures })}${lastOk}`, providerTone]);
  if (p.failures > 0) rows.push(["settings.health.lastError", redactSecrets(p.lastError), "bad"]);
  return rows;
}

export interface HealthOptions {
  isCompact?: boolean;
  onAfterRemove?: () => void;
}

/** Renders the health of an account into an element, with refresh and diagnostic buttons. */
export async function renderPlaylistHealth(element: HTMLElement, entry: PlaylistEntry, options: HealthOptions = {}): Promise<void> {
  const { getPlaylistHealth, refreshPlaylistHealth } = wiring;
  element.replaceChildren();
  const list = el("dl", { class: "playlist-health-list" });
  if (getPlaylistHealth) {
    try {
      const h = await getPlaylistHealth(entry._id);
      for (const [key, value, tone] of healthRows(h)) {
        list.appendChild(el("dt", {}, t(key)));
        list.appendChild(el("dd", { "data-tone": tone }, value));
      }
    } catch (e) {
      logger.warn("[qz:creds] health snapshot failed", e);
    }
  }
  element.appendChild(list);

  const actions = el("div", { class: "playlist-health-actions" });
  const refresh = el("button", { type: "button", class: "playlist-health-refresh" }, t("settings.health.refresh"));
  refresh.addEventListener("click", async () => {
    refresh.disabled = true;
    try {
      if (getActiveEntrySync()?._id === entry._id) {
        const creds = entryToCreds(entry);
        if (refreshPlaylistHealth) await refreshPlaylistHealth(entry._id, { host: creds.host, user: creds.user, pass: creds.pass });
        else await ensureUserInfo(creds, entry._id, { force: true });
      }
    } catch {
      toast({ title: t("settings.health.refreshFailed"), variant: "error" });
    }
    await renderPlaylistHealth(element, entry, options);
  });
  actions.appendChild(refresh);

  const { runXtreamDiagnostic, runM3UDiagnostic, renderDiagnosticInto } = wiring;
  if ((entry.type === "xtream" || entry.type === "m3u") && renderDiagnosticInto && (runXtreamDiagnostic || runM3UDiagnostic)) {
    const result = el("div", { class: "playlist-diagnostic", "aria-live": "polite" });
    const run = el("button", { type: "button", class: "playlist-diagnostic-run" }, t("diagnostic.runFull"));
    run.addEventListener("click", async () => {
      run.disabled = true;
      result.textContent = t("diagnostic.running");
      const onProgress = (steps: unknown) => renderDiagnosticInto(result, { steps, verdict: "running" });
      try {
        let r: unknown;
        if (entry.type === "xtream" && runXtreamDiagnostic) {
          if (isPanelEntry(entry)) await ensurePlaybackToken();
          const c = xtreamCandidatesFor(entry)[0];
          r = await runXtreamDiagnostic({ serverUrl: c?.host ?? "", username: c?.user ?? "", password: c?.pass ?? "" }, { onProgress });
        } else if (runM3UDiagnostic) {
          r = await runM3UDiagnostic(entry.url ?? "", { onProgress });
        }
        renderDiagnosticInto(result, r);
      } catch (e) {
        result.textContent = redactSecrets(e instanceof Error ? e.message : String(e));
      } finally {
        run.disabled = false;
      }
    });
    actions.append(run);
    element.append(actions, result);
  } else {
    element.appendChild(actions);
  }
  if (options.isCompact) element.append(editLink(entry), signOutButton(entry, options.onAfterRemove));
}
