// Offline notice and reconnection: one sticky warning while offline; back online, the
// "qz:reconnected" event and a catalogue warm-up of the active playlist.
import { t } from "../i18n";
import { logger } from "../core/logger";
import { integration } from "../boot/integrations";
import { toastWarn } from "./toast";

export const RECONNECTED_EVENT = "qz:reconnected";

let installed = false;
let dismissOffline: (() => void) | null = null;

function showOffline(): void {
  if (dismissOffline) return;
  // Sticky, so its texts are tied to their keys and follow a language change.
  dismissOffline = toastWarn(t("stream.offline.title"), {
    description: t("stream.offline.body"),
    titleKey: "stream.offline.title",
    descriptionKey: "stream.offline.body",
    duration: 0,
  });
}

async function onOnline(): Promise<void> {
  dismissOffline?.();
  dismissOffline = null;
  document.dispatchEvent(new CustomEvent(RECONNECTED_EVENT));
  let warmup: (() => Promise<unknown>) | null;
  try {
    warmup = await integration("warmupActive");
  } catch (e) {
    logger.warn("[qz:connectivity] catalog module load failed after reconnect:", e);
    return;
  }
  if (!warmup) return;
  try {
    await warmup();
  } catch (e) {
    logger.warn("[qz:connectivity] warmup after reconnect failed:", e);
    toastWarn(t("stream.offline.reconnectFailedTitle"), { description: t("stream.offline.reconnectFailedBody"), duration: 4000 });
  }
}

export function initConnectivity(): void {
  if (installed) return;
  installed = true;
  if (navigator.onLine === false) showOffline();
  window.addEventListener("offline", showOffline);
  window.addEventListener("online", () => void onOnline());
}
