// The rendering card: the stored choice (auto, fast, safe), what this launch uses and why, and
// the restart a change needs. Shown only where the native core says the choice applies.
import { LOCALE_EVENT, t } from "../i18n";
import { logger } from "../core/logger";
import { getCompositingState, relaunchApp, setCompositingSetting, type CompositingState } from "../desktop/compositing-prompt";
import type { Visit } from "./visit";

const DETECTION_KEYS = {
  "raspberry-pi": "settings.rendering.detectionRaspberryPi",
  nvidia: "settings.rendering.detectionNvidia",
  vm: "settings.rendering.detectionVm",
} as const;

export function renderingStatus(state: Pick<CompositingState, "active" | "detection">): string {
  const safe = state.active === "safe";
  if (state.detection && DETECTION_KEYS[state.detection]) {
    const detection = t(DETECTION_KEYS[state.detection]);
    return t(safe ? "settings.rendering.statusSafeWithDetection" : "settings.rendering.statusFastWithDetection", { detection });
  }
  return t(safe ? "settings.rendering.statusSafe" : "settings.rendering.statusFast");
}

export async function installRendering(visit: Visit, root: HTMLElement): Promise<void> {
  const row = root.querySelector<HTMLElement>("#settings-rendering");
  const select = root.querySelector<HTMLSelectElement>("#settings-rendering-select");
  const status = root.querySelector<HTMLElement>("#settings-rendering-status");
  const override = root.querySelector<HTMLElement>("#settings-rendering-override");
  const restart = root.querySelector<HTMLElement>("#settings-rendering-restart");
  const restartNote = root.querySelector<HTMLElement>("#settings-rendering-restart-note");
  const restartButton = root.querySelector<HTMLButtonElement>("#settings-rendering-relaunch");
  if (!row || !select || !status || !override || !restart || !restartNote || !restartButton) return;

  const state = await getCompositingState();
  if (visit.ended) return;
  if (!state?.platformSupported) {
    row.hidden = true;
    return;
  }
  row.hidden = false;
  let chosen: "fast" | "other" | null = null;
  const render = () => {
    status.textContent = renderingStatus(state);
    override.hidden = !state.envOverride;
    restart.hidden = chosen === null;
    if (chosen) restartNote.textContent = t(chosen === "fast" ? "settings.rendering.trialRestartNote" : "settings.rendering.restartNote");
  };
  let stored = state.setting === "fast-trial" ? "fast" : state.setting;
  select.value = stored;
  select.disabled = state.envOverride;
  render();

  visit.on(select, "change", async () => {
    const value = select.value;
    try {
      await setCompositingSetting(value === "fast" ? "fast-trial" : (value as "auto" | "safe"));
    } catch (e) {
      logger.error("Rendering setting update failed:", e);
      select.value = stored;
      return;
    }
    if (visit.ended) return;
    stored = value as typeof stored;
    chosen = value === "fast" ? "fast" : "other";
    render();
  });
  visit.on(restartButton, "click", async () => {
    try {
      await relaunchApp();
    } catch (e) {
      logger.error("Rendering relaunch failed:", e);
    }
  });
  visit.on(document, LOCALE_EVENT, render);
}
