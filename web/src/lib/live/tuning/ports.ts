// What live tuning and archive replay need of the player, the page and the rest of the app,
// as interfaces: the page wires the real ones, tests drive fakes.
import type { LiveChannel } from "../channel";

/** The part of the player engine's handle that tuning uses. */
export interface PlayerLike {
  src(source: PlayerSourceLike): unknown;
  play(): Promise<void> | void;
  pause(): void;
  paused(): boolean;
  muted(value?: boolean): boolean | void;
  reset(reason?: string): unknown;
  dispose(): Promise<unknown> | unknown;
  duration(): number;
  currentTime(value?: number): number | void;
  on(event: string, handler: (e: Event) => void): void;
  off(event: string, handler: (e: Event) => void): void;
  codecInfo(): { videoCodec: string | null; audioCodec: string | null; errorDetail: string | null };
  getMediaElement(): HTMLVideoElement | null;
  manifestLoaded(): boolean;
  bufferedVideoEnd(): number | null;
  requestFullscreen?(): unknown;
  el?(): HTMLElement;
}

export interface PlayerSourceLike {
  src: string;
  type?: string;
  drm?: { drmScheme?: string | null; licenseKey?: string | null; manifestType?: string | null } | null;
  isLive?: boolean;
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
  startTimeSeconds?: number;
  fallbackSrc?: string | null;
  continuePlay?: boolean;
}

export type MountMode = "live" | "replay";

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

export type Toast = { title: string; description?: string; variant?: "error" | "warn" | "default"; durationMs?: number; action?: { label: string; onClick: () => void } };

export interface FailurePanel {
  title?: string;
  reason: string;
  channelName: string;
  retry: boolean;
  audioFix: boolean;
}

/** What the page paints for tuning; the page's DOM layer implements it. */
export interface LiveView {
  tuning(channel: LiveChannel): void;
  hideOverlay(): void;
  buffering(on: boolean): void;
  failurePanel(panel: FailurePanel | null): void;
  failureReason(reason: string): void;
  releasedPanel(channelName: string | null): void;
  nowPlaying(state: "tuning" | "playing" | "failed" | "catchup"): void;
  liveBadge(on: boolean): void;
  radio(channel: LiveChannel | null, probeHeaders: boolean): void;
  showVideo(): void;
  offline(on: boolean): void;
  toast(t: Toast): () => void;
  markTuned(channelId: number): void;
}

export interface PlaySession {
  url: string;
  fallback?: string | null;
}

/** The rest of the app, as tuning sees it. */
export interface LiveServices {
  playlistId(): string;
  isOperator(): boolean;
  online(): boolean;
  requestPlaySession(id: number): Promise<PlaySession | null>;
  forgetPlaySession(id: number): void;
  ensurePlaybackToken(): Promise<unknown>;
  clearPlaybackToken(): Promise<void> | void;
  liveAddress(channel: LiveChannel): Promise<string>;
  userAgent(channel: LiveChannel): string | null;
  proxyAvailable(): Promise<boolean>;
  registerAudioTranscode(url: string, userAgent: string | null): Promise<{ sessionId: string; localUrl: string } | null>;
  unregisterAudioTranscode(sessionId?: string): Promise<void> | void;
  onAudioProxyError(cb: (p: { sessionId: string; detail: string }) => void): () => void;
  isAudioFixChannel(id: number): boolean;
  addAudioFixChannel(id: number): void;
  removeAudioFixChannel(id: number): void;
  isAudioTranscodeAuto(): boolean;
  classifyStartFailure(r: { videoCodec: string | null; audioCodec: string | null; errorDetail: string | null; nameHint: boolean; deviceHevc: boolean }): {
    kind: "audio" | "hevc" | "codec" | "unknown";
    codec: string | null;
  };
  looksHevcByName(name: string): boolean;
  isHevcSupported(): boolean;
  isSuspectAudioCodec(codec: string | null): boolean;
  audioCodecLabel(codec: string | null): string;
  isDroppedFrameFailure(total: number, dropped: number): boolean;
  /** The engine's buffer test: did the buffered end grow, with a budget of checks left? */
  bufferAdvanced(previousEnd: number | null, currentEnd: number | null, budget: number, whenUnknown: boolean): boolean;
  denyReasonOf(detail: string | null): string | null;
  denialMessageFor(detail: string | null): { key: string; retry: boolean } | null;
  maxConnections(): number;
  diagnose(url: string): Promise<{ verdict: string; reason: string } | null>;
  addRecent(channel: LiveChannel): void;
  holdDownloads(): void;
  releaseDownloadHold(): void;
  notePlaybackStart(id: number): void;
  setPresence(channel: LiveChannel): void;
  loadProgrammeList(channel: LiveChannel, automatic: boolean): void;
  applyDisplayMode(channel: LiveChannel): void;
  audioOnly: { has(id: number): boolean; add(id: number): void; remove(id: number): void };
  mount(mode: MountMode): Promise<PlayerLike | null>;
  log(message: string, detail?: unknown): void;
  t(key: string, params?: Record<string, unknown>): string;
}
