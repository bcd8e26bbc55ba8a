// Updates in the web interface: the silent install (or announcement) once per window session,
// the required-update gate on every document, and the cached update information for the badge.
import { invoke, isShellApp } from "../shell/bridge";
import { app } from "../shell/plugins";
import { logger } from "../core/logger";
import { providerFetch } from "../core/net";
import { isDesktopApp, openExternalUrl } from "../core/platform";
import { initI18n, t } from "../i18n";
import { getEndpoint } from "../portal/endpoints";
import { isAutoUpdateEnabled } from "../settings";
import { toast } from "../ui/toast";

export { isDesktopApp, openExternalUrl };

export interface UpdateInfo {
  current: string;
  latest: string;
  latestTag: string;
  latestUrl: string;
  publishedAt?: unknown;
  notes?: string;
  updateAvailable: boolean;
}

interface CheckReply {
  version: string;
  notes: string | null;
  pubDate: unknown;
}

const CHECKED_KEY = "qz_updater_checked";
const NOTIFIED_KEY = "qz_update_notified";
const OVERLAY_ID = "qz-required-update";
const MIN_VERSION_TIMEOUT_MS = 6000;

function ua(): string {
  return typeof navigator !== "undefined" ? navigator.userAgent : "";
}

export function downloadPageUrl(): string {
  return `${getEndpoint("site")}/#get`;
}

/** The running version: the shell's, else the page's x-app-version meta, else nothing. */
export async function getInstalledVersion(): Promise<string | null> {
  try {
    const v = await app.version();
    if (v) return v;
  } catch {
    /* fall back to the page */
  }
  return document.querySelector<HTMLMetaElement>('meta[name="x-app-version"]')?.content || null;
}

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!document.documentElement.hasAttribute("data-desktop-shell")) return null;
  try {
    const current = await getInstalledVersion();
    if (!current) return null;
    const reply = await invoke<CheckReply | null>("updater_check");
    const latest = reply?.version ?? current;
    const info: UpdateInfo = { current, latest, latestTag: latest, latestUrl: downloadPageUrl(), updateAvailable: reply !== null };
    if (reply?.pubDate !== undefined && reply?.pubDate !== null) info.publishedAt = reply.pubDate;
    if (reply?.notes) info.notes = reply.notes;
    return info;
  } catch (e) {
    logger.warn("[qz:update-check] check failed:", e);
    return null;
  }
}

let cached: Promise<UpdateInfo | null> | null = null;

/** The update information of this document; a null result is checked again next time. */
export function getUpdateInfo(): Promise<UpdateInfo | null> {
  if (!cached) {
    const p = checkForUpdate();
    cached = p;
    void p.then((info) => {
      if (info === null && cached === p) cached = null;
    });
  }
  return cached;
}

type Identifier = number | string;
interface ParsedVersion {
  core: number[];
  pre: Identifier[];
}

export function parseVersion(text: string): ParsedVersion {
  let s = String(text ?? "");
  if (s[0] === "v" || s[0] === "V") s = s.slice(1);
  const plus = s.indexOf("+");
  if (plus >= 0) s = s.slice(0, plus);
  const dash = s.indexOf("-");
  const coreText = dash >= 0 ? s.slice(0, dash) : s;
  const preText = dash >= 0 ? s.slice(dash + 1) : "";
  const core = coreText.split(".").map((part) => {
    const m = /^\d+/.exec(part);
    return m ? parseInt(m[0], 10) : 0;
  });
  const pre: Identifier[] = [];
  if (preText) {
    for (const id of preText.split(".")) {
      const m = /^([A-Za-z]+)(\d+)$/.exec(id);
      if (m) pre.push(m[1], m[2]);
      else pre.push(id);
    }
  }
  return { core, pre };
}

const digitsOnly = (id: Identifier) => /^\d+$/.test(String(id));

export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const x = parseVersion(a), y = parseVersion(b);
  for (let i = 0; i < Math.max(x.core.length, y.core.length); i++) {
    const d = (x.core[i] ?? 0) - (y.core[i] ?? 0);
    if (d) return d < 0 ? -1 : 1;
  }
  if (!x.pre.length || !y.pre.length) {
    if (x.pre.length === y.pre.length) return 0;
    return x.pre.length ? -1 : 1;
  }
  for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i++) {
    const p = String(x.pre[i]), q = String(y.pre[i]);
    const pn = digitsOnly(p), qn = digitsOnly(q);
    if (pn && qn) {
      const d = Number(p) - Number(q);
      if (d) return d < 0 ? -1 : 1;
    } else if (pn !== qn) {
      return pn ? -1 : 1;
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
  if (x.pre.length === y.pre.length) return 0;
  return x.pre.length < y.pre.length ? -1 : 1;
}

export function updatePlatform(): string | null {
  return isShellApp() && document.documentElement.hasAttribute("data-desktop-shell") ? "desktop" : null;
}

export async function fetchMinimumVersion(platform: string): Promise<string | null> {
  const url = getEndpoint("minVersion");
  if (!url) return null;
  const res = await providerFetch(url, { cache: "no-store", signal: AbortSignal.timeout(MIN_VERSION_TIMEOUT_MS) });
  if (!res.ok) return null;
  const doc = (await res.json()) as Record<string, unknown> | null;
  const v = doc && typeof doc === "object" ? doc[platform] : undefined;
  return typeof v === "string" && v ? v : null;
}

export async function checkRequiredUpdate(): Promise<void> {
  const platform = updatePlatform();
  if (!platform) return;
  try {
    const [installed, minimum] = await Promise.all([getInstalledVersion(), fetchMinimumVersion(platform)]);
    if (!installed || !minimum || compareVersions(installed, minimum) >= 0) return;
    logger.info(`[qz:required-update] ${installed} is below the minimum ${minimum}`);
    await initI18n();
    showRequiredUpdateOverlay();
  } catch (e) {
    logger.warn("[qz:required-update] check failed:", e instanceof Error ? e.message : String(e));
  }
}

export function showRequiredUpdateOverlay(): void {
  if (document.getElementById(OVERLAY_ID)) return;
  const overlay = document.createElement("div");
  overlay.id = OVERLAY_ID;
  overlay.setAttribute("role", "alertdialog");
  overlay.setAttribute("aria-modal", "true");
  overlay.setAttribute("aria-labelledby", `${OVERLAY_ID}-title`);
  Object.assign(overlay.style, {
    position: "fixed",
    inset: "0",
    zIndex: "2147483647",
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    gap: "16px",
    padding: "24px",
    textAlign: "center",
    background: "var(--color-bg, #0b0f14)",
    color: "var(--color-fg, #f3f5f8)",
    font: "inherit",
  });
  const title = document.createElement("h1");
  title.id = `${OVERLAY_ID}-title`;
  Object.assign(title.style, { fontSize: "24px", fontWeight: "600", margin: "0" });
  title.textContent = t("update.required.title");
  const body = document.createElement("p");
  Object.assign(body.style, { maxWidth: "28em", fontSize: "16px", lineHeight: "1.7", opacity: "0.75", margin: "0" });
  body.textContent = t("update.required.body");
  const button = document.createElement("button");
  button.type = "button";
  Object.assign(button.style, {
    minHeight: "48px",
    padding: "0 28px",
    border: "none",
    borderRadius: "9999px",
    fontWeight: "600",
    background: "var(--color-accent, #ec92e5)",
    color: "#0b0f14",
    cursor: "pointer",
    font: "inherit",
  });
  button.textContent = t("update.required.button");
  button.addEventListener("click", () => void runRequiredUpdate(button));
  overlay.append(title, body, button);
  document.documentElement.appendChild(overlay);
  document.addEventListener(
    "focus",
    (e) => {
      if (!overlay.isConnected) return;
      if (!overlay.contains(e.target as Node)) button.focus();
    },
    true,
  );
  button.focus();
}

export async function runRequiredUpdate(button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  button.textContent = t("update.required.installing");
  try {
    const reply = await invoke("updater_check");
    if (reply === null) throw new Error("the feed offers no newer version");
    await invoke("updater_install");
    const { relaunch } = await import("../shell/process");
    await relaunch();
  } catch (e) {
    logger.warn("[qz:required-update] in-app install failed, opening the website:", e instanceof Error ? e.message : String(e));
    button.disabled = false;
    button.textContent = t("update.required.button");
    await openExternalUrl(downloadPageUrl());
  }
}

const desktopAtLoad = typeof window !== "undefined" && isDesktopApp();

export function getSandboxKind(): "snap" | "flatpak" | null {
  if (!desktopAtLoad) return null;
  const kind = window.__QZ_SANDBOX__;
  return kind === "snap" || kind === "flatpak" ? kind : null;
}

export function canSelfInstall(): boolean {
  const u = ua();
  return isShellApp() && (u.includes("Windows") || (u.includes("Linux") && !u.includes("Android")));
}

let storeBuild: Promise<boolean> | null = null;

/** Whether this is a platform-store build: only ever asked on Windows, never on Linux. */
function isStoreBuild(): Promise<boolean> {
  if (!isShellApp() || !ua().includes("Windows")) return Promise.resolve(false);
  storeBuild ??= invoke<boolean>("is_store_build").then(
    (v) => v === true,
    (e) => {
      logger.warn("[qz:update-check] is_store_build failed:", e);
      return false;
    },
  );
  return storeBuild;
}

export function firstCheckThisSession(): boolean {
  try {
    if (sessionStorage.getItem(CHECKED_KEY)) return false;
    sessionStorage.setItem(CHECKED_KEY, "1");
    return true;
  } catch {
    return true;
  }
}

export async function installPendingUpdate(): Promise<void> {
  const reply = await invoke("updater_check");
  if (reply === null) return;
  await invoke("updater_install");
  const { relaunch } = await import("../shell/process");
  await relaunch();
}

export async function notifyUpdateAvailable(): Promise<void> {
  const info = await getUpdateInfo();
  if (!info?.updateAvailable) return;
  let notified: string | null = null;
  try {
    notified = localStorage.getItem(NOTIFIED_KEY);
  } catch {
    /* no storage: announce */
  }
  if (info.latest === notified) return;
  try {
    localStorage.setItem(NOTIFIED_KEY, info.latest);
  } catch {
    /* best effort */
  }
  toast({
    title: t("settings.about.updateAvailable", { version: info.latestTag }),
    description: t("update.openAboutHint"),
    duration: 8000,
  });
}

export async function runStartupUpdate(): Promise<void> {
  if (!firstCheckThisSession() || getSandboxKind()) return;
  if (canSelfInstall() && !(await isStoreBuild())) {
    if (!isAutoUpdateEnabled()) return;
    try {
      await installPendingUpdate();
      return;
    } catch (e) {
      logger.error("Updater error, falling back to notify check:", e);
    }
  }
  try {
    await notifyUpdateAvailable();
  } catch (e) {
    logger.error("Update notify check failed:", e);
  }
}

let initialised = false;

/** Runs the gate and the start-up update once per document (whole-document loads only). */
export function initUpdates(): void {
  if (initialised) return;
  initialised = true;
  void checkRequiredUpdate();
  void runStartupUpdate();
}

/** Test hook. */
export function __resetUpdateForTests(): void {
  cached = null;
  storeBuild = null;
  initialised = false;
}
