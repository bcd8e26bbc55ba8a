// The live-TV page's tuning and replay services over the rest of the app: play sessions and
// tokens, stream addresses, the audio proxy and codec rules of the player, recents, presence,
// the download hold and the stream test.
import { logger } from "../../lib/core/logger";
import { getUserAgent } from "../../lib/core/net-settings";
import { formatBehindLive } from "../../lib/core/format";
import { t } from "../../lib/i18n";
import { addRecent } from "../../lib/settings/prefs";
import { isAudioTranscodeAuto } from "../../lib/settings/settings";
import { ensurePlaybackToken } from "../../lib/portal/api";
import { clearPlaybackToken } from "../../lib/portal/tokens";
import { getMaxConnectionsSync } from "../../lib/portal/account-info";
import { forgetPlaySession, requestPlaySession } from "../../lib/portal-services/play";
import { notePlaybackStart } from "../../lib/portal-services/qoe";
import { setRichPresence } from "../../lib/desktop/presence";
import { loadCreds } from "../../lib/accounts/creds";
import { withLiveStreamCandidate } from "../../lib/xtream/request";
import { xtreamLiveUrl } from "../../lib/xtream/stream-urls";
import { resolveArchiveSource } from "../../lib/live/catchup/resolve";
import type { LiveChannel } from "../../lib/live/channel";
import type { LiveServices, MountMode, PlayerLike } from "../../lib/live/tuning/ports";
import type { ReplayServices } from "../../lib/live/replay/replayer";
import * as player from "./player-seam";

export interface PageFacts {
  playlistId(): string;
  playlistTitle(): string;
  isOperator(): boolean;
  nowTitle(channel: LiveChannel): string | null;
  programmeAt(channel: LiveChannel, at: number): { start: number; stop: number; title: string; catchupId?: string | null } | null;
  loadProgrammeList(channel: LiveChannel, automatic: boolean): void;
  applyDisplayMode(channel: LiveChannel): void;
  mount(mode: MountMode): Promise<PlayerLike | null>;
}

const audioOnlyKey = (pl: string) => `qz_audio_only:${pl}`;

function readIds(key: string): Set<number> {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? "[]");
    return new Set(Array.isArray(v) ? v.map(Number).filter(Number.isFinite) : []);
  } catch {
    return new Set();
  }
}

function writeIds(key: string, ids: Set<number>): void {
  try {
    localStorage.setItem(key, JSON.stringify([...ids]));
  } catch {
    /* ignored */
  }
}

/** The download hold is the downloads client's; until it is here, holding is a no-op. */
export const downloadHold = { hold: (): void => {}, release: (): void => {} };

export function liveServices(page: PageFacts): LiveServices {
  return {
    playlistId: () => page.playlistId(),
    isOperator: () => page.isOperator(),
    online: () => navigator.onLine !== false,
    requestPlaySession: (id) => requestPlaySession("live", id),
    forgetPlaySession: (id) => forgetPlaySession("live", id),
    ensurePlaybackToken: () => ensurePlaybackToken(),
    clearPlaybackToken: () => clearPlaybackToken(),
    liveAddress: (channel) => withLiveStreamCandidate((c) => xtreamLiveUrl(c, channel.id)),
    userAgent: (channel) => channel.userAgent || getUserAgent() || null,
    proxyAvailable: () => player.isAudioTranscodeAvailable(),
    registerAudioTranscode: (url, ua) => player.registerAudioTranscode(url, ua),
    unregisterAudioTranscode: (id) => player.unregisterAudioTranscode(id),
    onAudioProxyError: (cb) => player.onAudioProxyError(cb),
    isAudioFixChannel: (id) => player.isAudioFixChannel(page.playlistId(), id),
    addAudioFixChannel: (id) => player.addAudioFixChannel(page.playlistId(), id),
    removeAudioFixChannel: (id) => player.removeAudioFixChannel(page.playlistId(), id),
    isAudioTranscodeAuto: () => isAudioTranscodeAuto(),
    classifyStartFailure: (r) => player.classifyStartFailure(r),
    looksHevcByName: (name) => player.looksHevcByName(name),
    isHevcSupported: () => player.isHevcSupported(),
    isSuspectAudioCodec: (c) => player.isSuspectAudioCodec(c),
    audioCodecLabel: (c) => player.audioCodecLabel(c),
    isDroppedFrameFailure: (total, dropped) => player.isDroppedFrameFailure(total, dropped),
    bufferAdvanced: (prev, cur, budget, unknown) => player.bufferAdvanced(prev, cur, budget, unknown),
    denyReasonOf: (d) => player.denyReasonOf(d),
    denialMessageFor: (d) => player.denialMessageFor(d),
    maxConnections: () => getMaxConnectionsSync(page.playlistId()),
    diagnose: async (url) => {
      const [{ diagnoseStream }, { summarizeReport }] = await Promise.all([
        import("../../lib/live/diagnostics/stream-test"),
        import("../../lib/live/diagnostics/summary"),
      ]);
      return summarizeReport(await diagnoseStream(url));
    },
    addRecent: (c) => addRecent(page.playlistId(), "live", c.id, c.name, c.logo),
    holdDownloads: () => downloadHold.hold(),
    releaseDownloadHold: () => downloadHold.release(),
    notePlaybackStart: (id) => notePlaybackStart({ kind: "live", titleId: id }),
    setPresence: (c) => {
      void setRichPresence({
        playlistId: page.playlistId(),
        details: `Watching ${c.name || `Channel ${c.id}`}`,
        state: page.nowTitle(c) || "Live TV",
        largeImage: c.logo || "logo",
        largeText: page.playlistTitle() || "Plim TV",
        smallImage: "live",
        smallText: "Live",
        startTimestamp: Date.now(),
      });
    },
    loadProgrammeList: (c, automatic) => page.loadProgrammeList(c, automatic),
    applyDisplayMode: (c) => page.applyDisplayMode(c),
    audioOnly: {
      has: (id) => readIds(audioOnlyKey(page.playlistId())).has(id),
      add: (id) => {
        const ids = readIds(audioOnlyKey(page.playlistId()));
        ids.add(id);
        writeIds(audioOnlyKey(page.playlistId()), ids);
      },
      remove: (id) => {
        const ids = readIds(audioOnlyKey(page.playlistId()));
        if (ids.delete(id)) writeIds(audioOnlyKey(page.playlistId()), ids);
      },
    },
    mount: (mode) => page.mount(mode),
    log: (message, detail) => (detail === undefined ? logger.info(message) : logger.info(message, detail)),
    t: (key, params) => t(key, params),
  };
}

export function replayServices(page: PageFacts): ReplayServices {
  return {
    now: () => Date.now(),
    resolve: async (channel, start, stop, catchupId) => resolveArchiveSource(page.playlistId(), await loadCreds(), { channel, startUtcMs: start, stopUtcMs: stop, catchupId }),
    programmeAt: (c, at) => page.programmeAt(c, at),
    ensurePlaybackToken: () => ensurePlaybackToken(),
    addRecent: (c) => addRecent(page.playlistId(), "live", c.id, c.name, c.logo),
    holdDownloads: () => downloadHold.hold(),
    loadProgrammeList: (c) => page.loadProgrammeList(c, false),
    applyDisplayMode: (c) => page.applyDisplayMode(c),
    t: (key, params) => t(key, params),
    log: (message, detail) => logger.info(message, detail),
    formatClock: (ms) => new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" }),
    formatBehindLive,
  };
}
