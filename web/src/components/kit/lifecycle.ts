// The life of a catalogue view on a page: load (languages, active entry, preferences, the cached
// kinds it needs, then its own work), reload on document events folded into one per animation
// frame, render again on a language change, and tear down on the router's before-swap. A
// generation counter drops the result of a load that a newer one replaced.
//
//   mountCatalogueView({kinds?, events?, accept?, load(ctx), render(data, ctx), onError?,
//     onTeardown?}) -> {reload(), reloadNow(), rerender(), destroy(), context()}
//   useCatalogueView({kinds?, events?, accept?, load, onError?}) (Preact) ->
//     {data, ctx, loaded, reload}; the component renders again on a language change
//   onRouterTeardown(fn) -> cancel: runs fn once at the next router swap
//   frameFolder(fn) -> schedule(): calls within one animation frame run fn once
//
// ctx = {entry (active playlist entry or null), playlistId ("" without entry), generation,
//        current() (false once a newer load started or the view is gone)}
import { useEffect, useRef, useState } from "preact/hooks";
import { getActiveEntry } from "../../lib/accounts/playlists";
import type { PlaylistEntry } from "../../lib/accounts/playlist-doc";
import { catalogCache } from "../../lib/catalogue";
import { logger } from "../../lib/core/logger";
import { initI18n, LOCALE_EVENT } from "../../lib/i18n";
import { ensurePrefsLoaded } from "../../lib/settings/prefs";

export type CachedKind = "live" | "vod" | "series";

export interface ViewContext {
  entry: PlaylistEntry | null;
  playlistId: string;
  generation: number;
  current(): boolean;
}

export interface CatalogueViewOptions<T> {
  kinds?: readonly CachedKind[];
  events?: readonly string[];
  /** Whether an event concerns this view (default: every one of `events`). */
  accept?: (event: Event, ctx: ViewContext | null) => boolean;
  load: (ctx: ViewContext) => Promise<T> | T;
  render: (data: T, ctx: ViewContext) => void;
  onError?: (error: unknown, ctx: ViewContext) => void;
  onTeardown?: () => void;
}

export interface CatalogueView {
  reload(): void;
  reloadNow(): Promise<void>;
  rerender(): void;
  destroy(): void;
  context(): ViewContext | null;
}

export const ROUTER_TEARDOWN_EVENT = "astro:before-swap";

export function onRouterTeardown(fn: () => void): () => void {
  const run = () => fn();
  document.addEventListener(ROUTER_TEARDOWN_EVENT, run, { once: true });
  return () => document.removeEventListener(ROUTER_TEARDOWN_EVENT, run);
}

export function frameFolder(fn: () => void): { schedule(): void; cancel(): void } {
  let pending = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    pending = 0;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    fn();
  };
  return {
    schedule() {
      if (pending || timer !== null) return;
      if (typeof requestAnimationFrame === "function") pending = requestAnimationFrame(run);
      // A hidden page gets no frames: the timer makes sure the reload still happens.
      timer = setTimeout(run, 100);
    },
    cancel() {
      if (pending) cancelAnimationFrame(pending);
      if (timer !== null) clearTimeout(timer);
      pending = 0;
      timer = null;
    },
  };
}

export function mountCatalogueView<T>(options: CatalogueViewOptions<T>): CatalogueView {
  let generation = 0;
  let destroyed = false;
  let ctx: ViewContext | null = null;
  let last: { data: T; ctx: ViewContext } | null = null;

  async function reloadNow(): Promise<void> {
    if (destroyed) return;
    const gen = ++generation;
    const current = () => !destroyed && gen === generation;
    let here: ViewContext = { entry: null, playlistId: "", generation: gen, current };
    try {
      await initI18n();
      const entry = await getActiveEntry();
      here = { entry, playlistId: entry?._id ?? "", generation: gen, current };
      const kinds = entry ? options.kinds ?? [] : [];
      await Promise.all([ensurePrefsLoaded(), ...kinds.map((k) => catalogCache.hydrate(entry!._id, k))]);
      if (!current()) return;
      ctx = here;
      const data = await options.load(here);
      if (!current()) return;
      last = { data, ctx: here };
      options.render(data, here);
    } catch (e) {
      if (!current()) return;
      if (options.onError) options.onError(e, here);
      else logger.warn("[qz:kit] view load failed:", e);
    }
  }

  const folder = frameFolder(() => void reloadNow());
  const onEvent = (e: Event) => {
    if (options.accept && !options.accept(e, ctx)) return;
    folder.schedule();
  };
  const onLocale = () => {
    if (last && !destroyed) options.render(last.data, last.ctx);
  };
  const events = options.events ?? [];
  for (const name of events) document.addEventListener(name, onEvent);
  document.addEventListener(LOCALE_EVENT, onLocale);
  const stopTeardown = onRouterTeardown(() => destroy());

  function destroy(): void {
    if (destroyed) return;
    destroyed = true;
    folder.cancel();
    for (const name of events) document.removeEventListener(name, onEvent);
    document.removeEventListener(LOCALE_EVENT, onLocale);
    stopTeardown();
    options.onTeardown?.();
  }

  void reloadNow();
  return {
    reload: () => folder.schedule(),
    reloadNow,
    rerender: onLocale,
    destroy,
    context: () => ctx,
  };
}

export interface CatalogueViewState<T> {
  data: T | undefined;
  ctx: ViewContext | null;
  loaded: boolean;
  reload(): void;
}

export function useCatalogueView<T>(options: Omit<CatalogueViewOptions<T>, "render">): CatalogueViewState<T> {
  const latest = useRef(options);
  latest.current = options;
  const [state, setState] = useState<{ data: T | undefined; ctx: ViewContext | null; loaded: boolean; locale: number }>({
    data: undefined,
    ctx: null,
    loaded: false,
    locale: 0,
  });
  const view = useRef<CatalogueView | null>(null);
  useEffect(() => {
    let rendered: T | undefined;
    const v = mountCatalogueView<T>({
      kinds: options.kinds,
      events: options.events,
      accept: (e, c) => latest.current.accept?.(e, c) ?? true,
      load: (c) => latest.current.load(c),
      render: (data, c) => {
        const fresh = data !== rendered;
        rendered = data;
        setState((s) => ({ data, ctx: c, loaded: true, locale: fresh ? s.locale : s.locale + 1 }));
      },
      onError: (e, c) => {
        if (latest.current.onError) latest.current.onError(e, c);
        else logger.warn("[qz:kit] view load failed:", e);
        setState((s) => ({ ...s, ctx: c, loaded: true }));
      },
    });
    view.current = v;
    return () => v.destroy();
  }, []);
  return { data: state.data, ctx: state.ctx, loaded: state.loaded, reload: () => view.current?.reload() };
}
