// The settings page script: runs at the router's page-load event when the page is there, once per
// visit, and takes everything it installed down at the next before-swap.
import { LOCALE_EVENT, t } from "../i18n";
import { isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import {
  getProgressRetentionDays,
  getSubtitleLanguage,
  getTvOverscan,
  getVideoQuality,
  isHapticsEnabled,
  isMonoAudio,
  isPerfMode,
  isUiSoundsEnabled,
  PROFILE_SETTINGS_CHANGED_EVENT,
  setHapticsEnabled,
  setMonoAudio,
  setPerfMode,
  setProgressRetentionDays,
  setSubtitleLanguage,
  setTvOverscan,
  setUiSoundsEnabled,
  setVideoQuality,
  VIDEO_QUALITY_AUTO,
} from "../settings/settings";
import { ensurePrefsLoaded, getHiddenCategories, listOrderedFavorites } from "../settings/prefs";
import { getHideScores, setHideScores } from "../portal-services/matches";
import { setUsageEventsEnabled, usageEventsEnabled } from "../portal-services/usage";
import { getAppVersion } from "../portal-services/qoe";
import { getActiveEntry } from "../accounts/playlists";
import { USER_INFO_LOADED_EVENT } from "../portal/account-info";
import { EPG_LOADED_EVENT, EPG_OFFSET_CHANGED_EVENT } from "../guide/guide";
import { getActiveProfile, PROFILES_CHANGED_EVENT } from "../profiles/profiles";
import { playUiSound } from "../ui/sounds";
import { haptic, hapticsSupported } from "../ui/haptics";
import { Visit } from "./visit";
import { bindRows, type Row } from "./rows";
import { formatVersion, qualityOptions, subtitleOptions } from "./options";
import {
  readChannelsWidth,
  readFontScale,
  readGuideDefault,
  readSub,
  writeChannelsWidth,
  writeFontScale,
  writeGuideDefault,
  writeSub,
  type SubKey,
} from "./display";
import { applySearch, newSearchState } from "./search";
import { installRail, scrollContainerOf } from "./rail";
import { installAccountCard } from "./account";
import { installCacheRow } from "./storage";
import { installTimezone } from "./timezone";
import { installConverter } from "./converter";
import { installRendering } from "./rendering";
import { installFolderButtons } from "./logs";
import { installSignOut } from "./signout";
import { pulser } from "./pulse";

const PORTRAIT_NARROW = "(orientation: portrait) and (max-width: 47.99rem)";

function subRow(id: string, key: SubKey): Row {
  return { kind: "select", id, read: () => readSub(key), write: (v) => writeSub(key, v) };
}

function rowTable(visit: Visit): Row[] {
  return [
    { kind: "select", id: "settings-subtitles", read: getSubtitleLanguage, write: setSubtitleLanguage, options: () => subtitleOptions(getSubtitleLanguage()) },
    subRow("settings-sub-size", "qz_sub_size"),
    subRow("settings-sub-bg", "qz_sub_bg"),
    subRow("settings-sub-pos", "qz_sub_pos"),
    {
      kind: "select",
      id: "settings-quality",
      read: getVideoQuality,
      write: (v) => setVideoQuality(v === VIDEO_QUALITY_AUTO ? VIDEO_QUALITY_AUTO : Number(v)),
      options: () => qualityOptions(getVideoQuality()),
    },
    { kind: "switch", id: "settings-mono-audio", read: isMonoAudio, write: setMonoAudio },
    { kind: "switch", id: "settings-guide-default", read: readGuideDefault, write: writeGuideDefault },
    { kind: "switch", id: "settings-hide-scores", read: getHideScores, write: setHideScores },
    { kind: "select", id: "settings-retention", read: () => String(getProgressRetentionDays()), write: (v) => setProgressRetentionDays(Number(v)) },
    {
      kind: "select",
      id: "settings-font-scale",
      read: () => String(readFontScale()),
      write: (v) => writeFontScale(v, (fn, ms) => visit.timeout(fn, ms)),
      label: (v) => `${Math.round(Number(v) * 100)}%`,
    },
    { kind: "switch", id: "settings-usage-events", read: usageEventsEnabled, write: setUsageEventsEnabled },
    { kind: "switch", id: "settings-perf-mode", read: isPerfMode, write: setPerfMode },
    { kind: "switch", id: "settings-ui-sounds", read: isUiSoundsEnabled, write: setUiSoundsEnabled, after: (on) => on && void playUiSound("confirm") },
    { kind: "switch", id: "settings-haptics", read: isHapticsEnabled, write: setHapticsEnabled, after: (on) => on && haptic("confirm") },
    { kind: "select", id: "settings-tv-overscan", read: () => String(getTvOverscan()), write: (v) => setTvOverscan(Number(v)), label: (v) => `${v}%` },
    { kind: "select", id: "settings-channels-w", read: () => String(readChannelsWidth()), write: writeChannelsWidth, label: (v) => `${v} rem` },
  ];
}

const q = <T extends HTMLElement>(root: ParentNode, sel: string) => root.querySelector<T>(sel);

/** Rows that exist only in the desktop shell, where touch feedback works, or without the guide. */
function applyVisibility(visit: Visit, root: HTMLElement): void {
  const shell = isShellApp();
  for (const id of ["#settings-logs-row", "#settings-audio-fix"]) {
    const el = q(root, id);
    if (el) el.hidden = !shell;
  }
  const haptics = q(root, "#settings-haptics-row");
  if (haptics) haptics.hidden = !hapticsSupported();

  const portrait = matchMedia(PORTRAIT_NARROW);
  const update = () => {
    const noGuide = document.documentElement.hasAttribute("data-epg-empty");
    for (const el of Array.from(root.querySelectorAll<HTMLElement>(".settings-row--epg, .settings-row--landscape"))) {
      el.hidden = (el.classList.contains("settings-row--epg") && noGuide) || (el.classList.contains("settings-row--landscape") && portrait.matches);
    }
  };
  update();
  visit.on(portrait, "change", update);
  visit.on(document, EPG_LOADED_EVENT, update);
  visit.observe(new MutationObserver(update)).observe(document.documentElement, { attributes: true, attributeFilter: ["data-epg-empty"] });

  // On televisions the safe area and performance mode go to the end of the display group.
  if (document.documentElement.hasAttribute("data-tv")) {
    const display = q(root, "#settings-display-rows");
    for (const id of ["#settings-tv-overscan-row", "#settings-perf-mode-row"]) {
      const row = q(root, id);
      if (display && row) display.appendChild(row);
    }
  }
}

async function renderListCounts(root: HTMLElement, visit: Visit): Promise<void> {
  const hidden = q(root, "#settings-hidden-categories-count");
  const favorites = q(root, "#settings-favorites-order-count");
  const entry = await getActiveEntry().catch(() => null);
  await ensurePrefsLoaded().catch(() => undefined);
  if (visit.ended || !hidden || !favorites) return;
  const id = entry?._id ?? "";
  const nHidden = id ? ["live", "vod", "series"].reduce((n, kind) => n + getHiddenCategories(id, kind).size, 0) : 0;
  const nFavorites = id ? listOrderedFavorites(id).length : 0;
  hidden.textContent = nHidden ? t("settings.hiddenCategories.count", { n: nHidden }) : t("settings.hiddenCategories.empty");
  favorites.textContent = nFavorites ? t("settings.favoritesReorder.count", { n: nFavorites }) : t("settings.favoritesReorder.empty");
}

function renderProfileNote(root: HTMLElement): void {
  const note = q(root, "#settings-profile-note");
  if (!note) return;
  let name = "";
  try {
    name = getActiveProfile().name?.trim() ?? "";
  } catch {
    name = "";
  }
  note.hidden = !name;
  note.textContent = name ? t("settings.playback.profileNote", { name }) : "";
}

function installSearch(visit: Visit, root: HTMLElement): () => void {
  const input = q<HTMLInputElement>(root, "#settings-search-input");
  const clear = q<HTMLButtonElement>(root, "#settings-search-clear");
  const empty = q(root, "#settings-search-empty");
  const main = q(root, ".settings-main");
  if (!input || !clear || !main) return () => undefined;
  const state = newSearchState();
  const run = () => {
    clear.hidden = !input.value;
    applySearch(main, input.value, state, empty);
  };
  visit.on(input, "input", run);
  visit.on(input, "change", run);
  visit.on(input, "keydown", (e) => {
    const k = e as KeyboardEvent;
    if (k.key === "Escape" && input.value) {
      k.preventDefault();
      k.stopPropagation();
      input.value = "";
      run();
    }
  });
  visit.on(clear, "click", () => {
    input.value = "";
    run();
    input.focus();
  });
  visit.on(document, "keydown", (e) => {
    const k = e as KeyboardEvent;
    if (k.key !== "/" || k.ctrlKey || k.metaKey || k.altKey) return;
    const target = k.target as HTMLElement | null;
    if (target?.closest("input, textarea, select, [contenteditable='true']")) return;
    k.preventDefault();
    input.focus();
    input.select();
  });
  return run;
}

function start(root: HTMLElement): Visit {
  const visit = new Visit();
  applyVisibility(visit, root);
  const rows = bindRows(visit, root, rowTable(visit));
  renderProfileNote(root);

  const cache = installCacheRow(visit, root);
  const account = installAccountCard(visit, root, () => void cache?.render());
  const timezone = installTimezone(visit, root);
  if (isShellApp()) {
    installConverter(visit, root);
    installFolderButtons(visit, root);
  }
  void installRendering(visit, root).catch((e) => logger.warn("[settings] rendering card failed:", e));
  installSignOut(visit, root);
  const search = installSearch(visit, root);
  const pulse = pulser(visit);

  for (const button of Array.from(root.querySelectorAll<HTMLButtonElement>("[data-settings-report]"))) {
    visit.on(button, "click", async () => {
      const { openReportDialog } = await import("../portal-services/requests");
      openReportDialog({});
    });
  }
  const version = q(root, "#update-current");
  void getAppVersion()
    .catch(() => null)
    .then((v) => {
      if (!visit.ended && version) version.textContent = formatVersion(v);
    });

  const connection = q<HTMLDetailsElement>(root, "#settings-connection-check-details");
  const panel = q(root, "#settings-connection-panel");
  if (connection && panel) {
    visit.on(connection, "toggle", async () => {
      if (!connection.open) return;
      const entry = await getActiveEntry().catch(() => null);
      if (visit.ended) return;
      if (!entry) {
        panel.textContent = t("list.noPlaylistSelected");
        return;
      }
      const { renderPlaylistHealth } = await import("../accounts/playlist-card");
      await renderPlaylistHealth(panel, entry);
    });
  }

  const advanced = q<HTMLDetailsElement>(root, "#settings-advanced-details");
  const nav = q(root, ".settings-nav");
  const sections = Array.from(root.querySelectorAll<HTMLElement>("section[data-settings-group]"));
  if (nav) {
    installRail(visit, {
      nav,
      sections,
      container: scrollContainerOf(root),
      reveal: (id) => {
        if (id === "settings-advanced" && advanced) advanced.open = true;
      },
    });
  }

  // Any change inside the groups: the panel rings, and the search sees the new values.
  const main = q(root, ".settings-main");
  if (main) {
    visit.on(main, "change", (e) => {
      const target = e.target as HTMLElement;
      if (target.id === "settings-search-input") return;
      if (target.matches("select, input")) pulse(target.closest(".settings-surface"));
      search();
    });
  }

  const refreshAccount = () => {
    void account?.render();
    void cache?.render();
  };
  visit.on(document, "qz:active-changed", () => {
    pulse(q(root, "#settings-account-card"));
    refreshAccount();
    void account?.check();
    void timezone?.refresh();
    void renderListCounts(root, visit);
  });
  visit.on(document, "qz:entries-updated", refreshAccount);
  visit.on(document, "qz:catalog-warmed", refreshAccount);
  visit.on(document, USER_INFO_LOADED_EVENT, () => void account?.render());
  visit.on(document, EPG_LOADED_EVENT, () => void timezone?.refresh());
  visit.on(document, EPG_OFFSET_CHANGED_EVENT, () => void timezone?.refresh());
  visit.on(document, PROFILE_SETTINGS_CHANGED_EVENT, () => rows.refresh());
  visit.on(document, PROFILES_CHANGED_EVENT, () => {
    rows.refresh();
    renderProfileNote(root);
  });
  for (const name of ["qz:hidden-categories-changed", "qz:favorites-changed", "qz:favorites-order-changed"]) {
    visit.on(document, name, () => void renderListCounts(root, visit));
  }
  visit.on(document, LOCALE_EVENT, () => {
    refreshAccount();
    rows.refresh();
    renderProfileNote(root);
    void timezone?.relabel();
    void renderListCounts(root, visit);
    search();
  });

  refreshAccount();
  void account?.check();
  void timezone?.refresh();
  void renderListCounts(root, visit);
  return visit;
}

let installed = false;
let current: Visit | null = null;

export function initSettingsPage(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("astro:page-load", () => {
    const root = document.getElementById("settings-root");
    if (!root || root.hasAttribute("data-started")) return;
    root.setAttribute("data-started", "");
    current?.end();
    current = start(root);
  });
  document.addEventListener("astro:before-swap", () => {
    current?.end();
    current = null;
  });
}
