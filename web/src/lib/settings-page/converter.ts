// The unsupported-audio fix: the automatic-fix switch, the converter status, and the converter
// path with Browse and Test. A path chosen or typed is stored and handed to the native check
// only; everything the check answers is shown as text.
import { LOCALE_EVENT, t } from "../i18n";
import { logger } from "../core/logger";
import { getFfmpegPath, isAudioTranscodeAuto, setAudioTranscodeAuto, setFfmpegPath } from "../settings/settings";
import { toastError } from "../ui/toast";
import { checkAudioTranscode, type AudioTranscodeStatus } from "../player/proxy-clients";
import type { Visit } from "./visit";

const TYPING_DELAY_MS = 350;
const SOURCE_KEYS: Record<string, string> = {
  custom: "settings.playback.ffmpegSourceCustom",
  bundled: "settings.playback.ffmpegSourceBundled",
  system: "settings.playback.ffmpegSourceSystem",
};

/** The part of a command error after its code ("PERMISSION:denied" gives "denied"). */
export function errorDetail(error: string): string {
  const i = error.indexOf(":");
  return i >= 0 ? error.slice(i + 1).trim() : error.trim();
}

/** "5.1.6-0+deb12u1" out of "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) …". */
export function shortVersion(line: string): string {
  const rest = line.replace(/^ffmpeg version\s+/i, "");
  return rest.split(/\s+/)[0] || line;
}

/** The status lines for an answer: [text, tone] pairs. */
export function statusLines(status: AudioTranscodeStatus | null): [string, "ok" | "bad" | "warn"][] {
  if (status?.available) {
    const source = status.source && SOURCE_KEYS[status.source] ? t(SOURCE_KEYS[status.source]) : status.source ?? "";
    const lines: [string, "ok" | "bad" | "warn"][] = [
      [t("settings.playback.ffmpegStatusReady", { version: shortVersion(status.version ?? ""), source }), "ok"],
    ];
    if (status.customError) {
      lines.push([t("settings.playback.ffmpegCustomPathIgnored", { detail: errorDetail(status.customError), source }), "warn"]);
    }
    return lines;
  }
  const missing = t("settings.playback.ffmpegStatusMissing");
  const detail = status?.customError ? ` (${errorDetail(status.customError)})` : "";
  return [[missing + detail, "bad"]];
}

export function installConverter(visit: Visit, root: HTMLElement): void {
  const toggle = root.querySelector<HTMLInputElement>("#settings-audio-fix-switch");
  const statusEl = root.querySelector<HTMLElement>("#settings-ffmpeg-status");
  const field = root.querySelector<HTMLInputElement>("#settings-ffmpeg-path");
  const browse = root.querySelector<HTMLButtonElement>("#settings-ffmpeg-browse");
  const test = root.querySelector<HTMLButtonElement>("#settings-ffmpeg-test");
  if (!toggle || !statusEl || !field || !browse || !test) return;

  let last: AudioTranscodeStatus | null = null;
  let checking = 0;

  const render = () => {
    statusEl.replaceChildren(
      ...statusLines(last).map(([text, tone]) => {
        const line = document.createElement("span");
        line.className = "settings-status__line";
        line.dataset.tone = tone;
        line.textContent = text;
        return line;
      }),
    );
    toggle.disabled = !last?.available;
    toggle.checked = isAudioTranscodeAuto();
  };

  const busy = (on: boolean) => {
    for (const b of [browse, test]) {
      b.disabled = on;
      b.toggleAttribute("aria-busy", on);
    }
    statusEl.toggleAttribute("aria-busy", on);
  };

  const check = async () => {
    const run = ++checking;
    busy(true);
    const status = await checkAudioTranscode();
    if (visit.ended || run !== checking) return;
    last = status;
    busy(false);
    render();
  };

  // The path field: stored 350 ms after the last key stroke, at once on leaving the field, and
  // when the visit ends with an edit still pending.
  field.value = getFfmpegPath();
  let cancelTyping: (() => void) | null = null;
  const storeField = () => {
    cancelTyping?.();
    cancelTyping = null;
    if (field.value.trim() !== getFfmpegPath()) setFfmpegPath(field.value);
  };
  visit.on(field, "input", () => {
    cancelTyping?.();
    cancelTyping = visit.timeout(() => {
      cancelTyping = null;
      storeField();
    }, TYPING_DELAY_MS);
  });
  visit.on(field, "change", storeField);
  visit.on(field, "blur", storeField);
  visit.add(() => {
    if (cancelTyping) storeField();
  });

  visit.on(toggle, "change", () => {
    setAudioTranscodeAuto(toggle.checked);
    toggle.checked = isAudioTranscodeAuto();
  });

  visit.on(browse, "click", async () => {
    let chosen: string | null = null;
    try {
      const { open } = await import("../shell/dialog");
      // The chooser opens in the folder of the converter already chosen, if any.
      const current = getFfmpegPath();
      const folder = current.startsWith("/") ? current.slice(0, current.lastIndexOf("/")) || "/" : "";
      chosen = await open({ title: t("settings.playback.ffmpegPathLabel"), ...(folder ? { defaultPath: folder } : {}) });
    } catch (e) {
      logger.error("[settings] ffmpeg browse failed:", e);
      toastError(t("settings.toast.pickFileFail"), { description: e instanceof Error ? e.message : String(e) });
      return;
    }
    if (visit.ended || !chosen) return;
    field.value = chosen;
    storeField();
    await check();
  });

  visit.on(test, "click", async () => {
    storeField();
    await check();
  });

  visit.on(document, LOCALE_EVENT, render);
  render();
  void check();
}
