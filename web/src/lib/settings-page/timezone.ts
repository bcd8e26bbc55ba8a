// The guide time-zone row: the active playlist's stored offset, what the loaded guide uses, and a
// note that a change applies the next time the guide loads.
import { t } from "../i18n";
import { getActiveEntry } from "../accounts/playlists";
import { getEpgOffset, getLoadedEpg, setEpgOffset } from "../guide/guide";
import { fillOptions, selectValue } from "./rows";
import { offsetLabel, timezoneOptions } from "./options";
import { rowMessenger } from "./storage";
import type { Visit } from "./visit";

export interface TimezoneRow {
  /** Reads the playlist, its stored offset and the loaded guide again. */
  refresh(): Promise<void>;
  /** Rebuilds the option labels (language change), then refreshes. */
  relabel(): Promise<void>;
}

export function installTimezone(visit: Visit, root: HTMLElement): TimezoneRow | null {
  const select = root.querySelector<HTMLSelectElement>("#settings-timezone");
  const row = root.querySelector<HTMLElement>("#settings-timezone-row");
  const message = root.querySelector<HTMLElement>("#settings-timezone-message");
  if (!select || !row || !message) return null;
  const help = row.querySelector<HTMLElement>(".settings-row__help");
  const say = rowMessenger(visit, message);
  let playlistId: string | null = null;

  const refresh = async () => {
    const entry = await getActiveEntry().catch(() => null);
    if (visit.ended) return;
    playlistId = entry?._id ?? null;
    select.disabled = !playlistId;
    selectValue(select, playlistId ? String(getEpgOffset(playlistId)) : "auto", (v) => offsetLabel(Number(v)));
    const guide = playlistId ? getLoadedEpg(playlistId) : null;
    if (help) {
      help.removeAttribute("data-i18n");
      help.textContent = guide
        ? t(guide.offsetIsAuto ? "settings.epgTimezone.autoDetected" : "settings.epgTimezone.manual", { offset: offsetLabel(guide.offsetMin) })
        : t("settings.epgTimezone.helperShort");
    }
  };
  const relabel = async () => {
    fillOptions(select, timezoneOptions());
    await refresh();
  };

  visit.on(select, "change", () => {
    if (!playlistId) return;
    setEpgOffset(playlistId, select.value === "auto" ? "auto" : Number(select.value));
    say(t("settings.epgTimezone.saved"));
  });
  fillOptions(select, timezoneOptions());
  return { refresh, relabel };
}
