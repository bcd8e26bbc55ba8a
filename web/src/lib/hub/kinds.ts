// Kind labels and the kind icons used as poster placeholders.
import { t } from "../i18n";
export { CATALOG_KINDS } from "../catalogue/kinds";

const svg = (paths: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`;

/** One inline icon per kind: a screen on a stand, a film strip, stacked panels, a calendar. */
export const KIND_ICONS: Readonly<Record<"live" | "vod" | "series" | "epg", string>> = {
  live: svg('<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M12 16v4"/><path d="M8 20h8"/>'),
  vod: svg('<rect x="4" y="3" width="16" height="18" rx="2"/><path d="M8 3v18"/><path d="M16 3v18"/><path d="M4 8h4"/><path d="M4 16h4"/><path d="M16 8h4"/><path d="M16 16h4"/>'),
  series: svg('<rect x="4" y="10" width="16" height="10" rx="2"/><path d="M6 6.5h12"/><path d="M8 3h8"/>'),
  epg: svg('<rect x="4" y="5" width="16" height="16" rx="2"/><path d="M16 3v4"/><path d="M8 3v4"/><path d="M4 11h16"/><path d="M8 15h2"/><path d="M14 15h2"/>'),
};

export function kindLabel(kind: string): string {
  return t(`kind.${kind}`);
}

export function kindPluralLabel(kind: string): string {
  return t(`kind.${kind}.plural`);
}
