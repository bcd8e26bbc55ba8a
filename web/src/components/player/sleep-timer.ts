// The sleep timer: off → at the end of this title → 30 min → 60 min → off.
import { t } from "../../lib/i18n";

export type SleepMode = "off" | "end" | 30 | 60;
const CYCLE: SleepMode[] = ["off", "end", 30, 60];

export function sleepTimerLabel(mode: SleepMode): string {
  if (mode === "off") return t("player.sleep.off");
  if (mode === "end") return t("player.sleep.end");
  return t("player.sleep.minutes", { minutes: mode });
}

export interface SleepTimer {
  readonly mode: SleepMode;
  cycle(): SleepMode;
  stopsAtEnd(): boolean;
  clear(): void;
}

export function createSleepTimer(
  onExpire: () => void,
  timers: { set: (fn: () => void, ms: number) => unknown; clear: (h: unknown) => void } = {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  },
): SleepTimer {
  let mode: SleepMode = "off";
  let handle: unknown = null;
  const cancel = () => {
    if (handle !== null) timers.clear(handle);
    handle = null;
  };
  return {
    get mode() {
      return mode;
    },
    cycle() {
      cancel();
      mode = CYCLE[(CYCLE.indexOf(mode) + 1) % CYCLE.length];
      if (typeof mode === "number") {
        handle = timers.set(() => {
          handle = null;
          mode = "off";
          onExpire();
        }, mode * 60_000);
      }
      return mode;
    },
    stopsAtEnd() {
      if (mode !== "end") return false;
      mode = "off";
      return true;
    },
    clear() {
      cancel();
      mode = "off";
    },
  };
}
