// The waits of live tuning and archive replay, in milliseconds. One object so that a test can
// shorten them for one page (the page hands it to automation only).

export const liveTiming = {
  overlayMs: 8_000,
  replayOverlayMs: 22_000,
  overlayLeaveMs: 380,
  chipMinMs: 350,
  startTimeoutMs: 12_000,
  stallSentinelMs: 30_000,
  errorRetryMs: 1_500,
  retuneStepMs: 2_000,
  giveUpRetryMs: [15_000, 30_000] as number[],
  healthyMs: 30_000,
  connectionLimitGraceMs: 4_000,
  tokenRefreshEveryMs: 300_000,
  sessionWaitMs: 3_000,
  pauseReleaseMs: 20_000,
  recentAfterMs: 10_000,
  heartbeatMs: 5_000,
  pictureCheckMs: 4_000,
  soundCheckMs: 5_000,
  autoTestEveryMs: 30_000,
  playRearmMs: 20_000,
  pauseIgnoreMs: 500,
  stepTuneMs: 450,
  numberCommitMs: 1_100,
  keySeekMs: 800,
  chipHideMs: 3_000,
  tickerMs: 1_000,
};

export type LiveTiming = typeof liveTiming;

export const LIVE_TIMING_DEFAULTS: Readonly<LiveTiming> = Object.freeze({ ...liveTiming, giveUpRetryMs: [...liveTiming.giveUpRetryMs] });
