// The sidebar's account switcher: the active account's type and title; on a wide window a popover
// lists every account (select, health, sign-out), refreshes the active one and leads to the
// activation page. On a narrow window the trigger goes to the settings page.
import { useEffect, useRef, useState } from "preact/hooks";
import { getActiveEntry, getEntries, refreshActive, type PlaylistEntry } from "../lib/accounts/playlists";
import { renderPlaylistCard } from "../lib/accounts/playlist-card";
import { catalogCache } from "../lib/catalogue";
import { logger } from "../lib/core/logger";
import { initI18n, LOCALE_EVENT, t } from "../lib/i18n";
import { toastError, toastSuccess } from "../lib/ui/toast";
import { createNavSection } from "../components/kit/category-picker";
import { goTo } from "../components/kit/navigate";
import { onRouterTeardown } from "../components/kit/lifecycle";
import "./playlist-switcher.css";

const WIDE = "(min-width: 64rem)";
const badgeOf = (entry: PlaylistEntry | null) => (entry ? (entry.type === "xtream" ? "QZ" : "M3U") : "-");

export default function PlaylistSwitcher() {
  const [active, setActive] = useState<PlaylistEntry | null>(null);
  const [open, setOpen] = useState(false);
  const [, setLocale] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const openRef = useRef(false);
  const listTurn = useRef(0);
  const section = useRef<ReturnType<typeof createNavSection> | null>(null);

  const refreshHeader = async () => setActive(await getActiveEntry());

  /** Fills the list; a newer call makes an older one stop before it writes. */
  const renderList = async () => {
    const turn = ++listTurn.current;
    const host = list.current;
    if (!host) return;
    const [entries, current] = await Promise.all([getEntries(), getActiveEntry()]);
    await Promise.all(entries.flatMap((e) => ["live", "m3u", "vod", "series"].map((k) => catalogCache.hydrate(e._id, k).catch(() => undefined))));
    if (turn !== listTurn.current) return;
    host.replaceChildren();
    if (!entries.length) {
      const p = document.createElement("p");
      p.className = "ps-empty";
      p.textContent = t("list.noPlaylistsCta");
      host.append(p);
      return;
    }
    for (const entry of entries) {
      host.append(
        renderPlaylistCard({
          entry,
          isActive: entry._id === current?._id,
          density: "compact",
          onAfterSelect: () => {
            void refreshHeader();
            void renderList();
            close();
          },
          onAfterRemove: () => {
            void refreshHeader();
            void renderList();
          },
        }),
      );
    }
  };

  const close = (refocus = true) => {
    if (!openRef.current) return;
    openRef.current = false;
    setOpen(false);
    section.current?.close();
    if (refocus) trigger.current?.focus();
  };

  const show = async () => {
    openRef.current = true;
    place();
    setOpen(true);
    await renderList();
    if (!openRef.current) return;
    section.current?.open();
    root.current?.querySelector<HTMLElement>("#ps-popover button[data-id], #ps-popover .playlist-main, #ps-popover a")?.focus();
  };

  /** Anchors the popover above the trigger, on the trigger's side of the window. */
  const place = () => {
    const pop = root.current?.querySelector<HTMLElement>("#ps-popover");
    const r = trigger.current?.getBoundingClientRect();
    if (!pop || !r) return;
    const rtl = document.documentElement.dir === "rtl";
    pop.style.bottom = `${Math.max(8, innerHeight - r.top + 8)}px`;
    pop.style.left = rtl ? "" : `${Math.max(8, r.left)}px`;
    pop.style.right = rtl ? `${Math.max(8, innerWidth - r.right)}px` : "";
  };

  const onTrigger = () => {
    if (!matchMedia(WIDE).matches) {
      goTo("/settings");
      return;
    }
    if (openRef.current) close();
    else void show();
  };

  const onRefresh = async () => {
    close();
    try {
      await refreshActive();
      toastSuccess(t("settings.toast.refreshOk"));
    } catch (e) {
      logger.warn("[qz:playlists] refresh failed:", e);
      const message = e instanceof Error && e.message ? e.message : t("settings.toast.checkConnLogin");
      toastError(t("settings.toast.refreshFail"), { description: message, duration: 6000 });
    }
  };

  useEffect(() => {
    section.current = createNavSection({ id: "ps-popover-section", selector: "#ps-popover button, #ps-popover a", defaultElement: "#ps-popover button[data-id], #ps-popover a" });
    void initI18n().then(refreshHeader, refreshHeader);
    const onActive = () => {
      void refreshHeader();
      if (openRef.current) void renderList();
    };
    const onLocale = () => {
      setLocale((n) => n + 1);
      onActive();
    };
    const onList = () => {
      if (openRef.current) void renderList();
    };
    const onPointer = (e: Event) => {
      if (openRef.current && root.current && !root.current.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && openRef.current) {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener("qz:active-changed", onActive);
    document.addEventListener(LOCALE_EVENT, onLocale);
    document.addEventListener("qz:entries-updated", onList);
    document.addEventListener("qz:catalog-warmed", onList);
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey, true);
    const stop = () => {
      listTurn.current++;
      section.current?.teardown();
      document.removeEventListener("qz:active-changed", onActive);
      document.removeEventListener(LOCALE_EVENT, onLocale);
      document.removeEventListener("qz:entries-updated", onList);
      document.removeEventListener("qz:catalog-warmed", onList);
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey, true);
    };
    const cancel = onRouterTeardown(stop);
    return () => {
      cancel();
      stop();
    };
  }, []);

  return (
    <div class="ps" ref={root}>
      <button type="button" id="ps-trigger" class="ps-trigger" ref={trigger} title={t("playlist.switch")} aria-haspopup="true"
        aria-expanded={open ? "true" : "false"} aria-controls="ps-popover" onClick={onTrigger}>
        <span id="ps-badge" class={`ps-badge${active?.type === "xtream" ? " is-accent" : ""}`}>{badgeOf(active)}</span>
        <span id="ps-title" class="ps-title" dir="auto">{active ? active.title : t("playlist.none")}</span>
        <span class="ps-chevron" aria-hidden="true">▾</span>
      </button>
      <div id="ps-popover" class="ps-popover" data-open={open ? "true" : "false"} hidden={!open}>
        <div id="ps-list" class="ps-list" ref={list} />
        <div class="ps-footer">
          {active ? (
            <button type="button" class="btn ps-refresh" id="ps-refresh" onClick={() => void onRefresh()}>
              {t("common.refresh")}
            </button>
          ) : null}
          <a href="/login" class="btn ps-add" data-astro-reload>
            {t("playlist.add")}
          </a>
        </div>
      </div>
    </div>
  );
}
