// Chat-client presence from the web side: what to show, without repeats, never for a muted
// playlist. Failures never reach the caller.
import { isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { getPresenceClientId, isPresenceAllowed } from "../settings";

export interface PresenceButton {
  label: string;
  url: string;
}

export interface PresenceRequest {
  playlistId?: string | null;
  details?: string;
  state?: string;
  largeImage?: string;
  largeText?: string;
  smallImage?: string;
  smallText?: string;
  startTimestamp?: number; // milliseconds since the Unix epoch
  buttons?: PresenceButton[];
}

export interface IdlePresenceRequest {
  playlistId?: string | null;
  playlistTitle?: string;
  area?: string;
}

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export const discordRpcSupported: boolean =
  typeof document !== "undefined" && isShellApp() && document.documentElement.hasAttribute("data-desktop-shell");

let lastKey = "";
let warned = false;
let binding: Promise<Invoke | null> | null = null;

function commands(): Promise<Invoke | null> {
  binding ??= import("../shell/bridge").then(
    (m) => m.invoke as Invoke,
    (e) => {
      logger.warn("[qz:discord] presence commands are unavailable:", e);
      return null;
    },
  );
  return binding;
}

const orNull = (v: string | undefined | null) => (v ? v : null);

async function send(key: string, args: Record<string, unknown>, failure: string): Promise<void> {
  if (key === lastKey) return;
  lastKey = key;
  const invoke = await commands();
  if (!invoke) return;
  try {
    await invoke("discord_set_activity", args);
    warned = false;
  } catch (e) {
    if (!warned) logger.warn(failure, e);
    warned = true;
    lastKey = "";
  }
}

export async function setRichPresence(req: PresenceRequest): Promise<void> {
  try {
    if (!discordRpcSupported || !req?.playlistId || !isPresenceAllowed(req.playlistId)) return;
    const id = getPresenceClientId();
    if (!id) return;
    const buttons = Array.isArray(req.buttons) && req.buttons.length ? req.buttons.slice(0, 2) : [];
    const key = JSON.stringify({
      cid: id,
      d: req.details || "",
      s: req.state || "",
      li: req.largeImage || "",
      lt: req.largeText || "",
      si: req.smallImage || "",
      st: req.smallText || "",
      ts: req.startTimestamp || 0,
      btn: buttons,
    });
    await send(
      key,
      {
        clientId: id,
        details: orNull(req.details),
        stateText: orNull(req.state),
        largeImage: orNull(req.largeImage),
        largeText: orNull(req.largeText),
        smallImage: orNull(req.smallImage),
        smallText: orNull(req.smallText),
        startTimestamp: req.startTimestamp ? Math.floor(req.startTimestamp / 1000) : null,
        buttons,
      },
      "[qz:discord] set_activity failed:",
    );
  } catch (e) {
    logger.debug("[qz:discord] presence skipped:", e);
  }
}

export async function setIdleRichPresence(req: IdlePresenceRequest = {}): Promise<void> {
  try {
    if (!discordRpcSupported) return;
    if (req.playlistId && !isPresenceAllowed(req.playlistId)) return;
    const id = getPresenceClientId();
    if (!id) return;
    const details = req.area ? `Browsing ${req.area}` : "Browsing the catalog";
    const state = req.playlistTitle ? req.playlistTitle : "Idle";
    const key = JSON.stringify({ cid: id, idle: 1, d: details, s: state, btn: [] });
    await send(
      key,
      {
        clientId: id,
        details,
        stateText: state,
        largeImage: "logo",
        largeText: "Plim TV",
        smallImage: null,
        smallText: null,
        startTimestamp: null,
        buttons: [],
      },
      "[qz:discord] idle set_activity failed:",
    );
  } catch (e) {
    logger.debug("[qz:discord] presence skipped:", e);
  }
}

async function plain(cmd: "discord_clear" | "discord_disconnect", failure: string): Promise<void> {
  try {
    if (!discordRpcSupported) return;
    const invoke = await commands();
    if (invoke) await invoke(cmd).catch((e) => logger.debug(failure, e));
  } catch (e) {
    logger.debug(failure, e);
  } finally {
    lastKey = "";
  }
}

export function clearRichPresence(): Promise<void> {
  return plain("discord_clear", "[qz:discord] clear failed:");
}

export function disconnectRichPresence(): Promise<void> {
  return plain("discord_disconnect", "[qz:discord] disconnect failed:");
}

/** Test hook. */
export function __resetPresenceForTests(): void {
  lastKey = "";
  warned = false;
  binding = null;
}
