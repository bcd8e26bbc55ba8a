// Title badges of a film or series record: age, original language, audio tracks, subtitles.
// Every value from the catalogue goes through escapeHtml before it joins the markup.
//
//   titleBadges(item) -> {age, lang, audio, subs} (the data; null members are not shown)
//   titleBadgesHtml(item, inline = false) -> HTML: inline one group; on a poster, age and language
//     at the top end and audio and subtitles at the bottom end
//   ageBadgeHtml(item) -> the age badge alone at the top end, or ""
//   languageLines(item, locale) -> ["Original language: …", "Audio: …", "Subtitles: …"] as present
//   addAgeAndLanguageInfo(metaEl, item) -> age badge first in metaEl, language lines after it in a
//     block marked data-lang-list (an older block is replaced)
import { escapeHtml } from "../../lib/core/format";
import { ageRatingYears } from "../../lib/core/profile";
import { getActiveLocale, t } from "../../lib/i18n";
import { ICON_CAPTIONS, ICON_SPEAKER } from "../../lib/ui/icons";
import { htmlFragment } from "./dom";
import "./kit.css";

export interface BadgeItem {
  [k: string]: unknown;
  ageRating?: unknown;
  language?: unknown;
  audioLangs?: unknown;
  subLangs?: unknown;
}

export interface TitleBadgeData {
  age: number | null;
  lang: string | null;
  audio: string[];
  subs: string[];
}

const PRIVATE_USE = /^q[a-t][a-z]$/;

function codes(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const x of v) {
    const c = typeof x === "string" ? x.trim() : typeof x === "number" ? String(x) : "";
    if (c && !out.includes(c)) out.push(c);
  }
  return out;
}

export function originalLanguage(item: BadgeItem): string | null {
  const l = typeof item?.language === "string" ? item.language.trim().toLowerCase() : "";
  return /^[a-z]{2,3}$/.test(l) && l !== "xx" ? l : null;
}

export function titleBadges(item: BadgeItem): TitleBadgeData {
  const age = ageRatingYears(item?.ageRating);
  return { age: age && age > 0 ? age : null, lang: originalLanguage(item), audio: codes(item?.audioLangs), subs: codes(item?.subLangs) };
}

const displayNames = new Map<string, Intl.DisplayNames | null>();

function languageName(code: string, locale: string): string {
  if (code.toLowerCase() === "cn") return languageName("yue", locale);
  let dn = displayNames.get(locale);
  if (dn === undefined) {
    try {
      dn = new Intl.DisplayNames([locale], { type: "language" });
    } catch {
      dn = null;
    }
    displayNames.set(locale, dn);
  }
  try {
    return dn?.of(code) ?? code;
  } catch {
    return code;
  }
}

function joinList(names: string[], locale: string): string {
  return names.join(locale === "ar" ? "، " : ", ");
}

function named(list: string[], locale: string): string[] {
  return list.filter((c) => !PRIVATE_USE.test(c.toLowerCase())).map((c) => languageName(c, locale));
}

export function languageLines(item: BadgeItem, locale: string = getActiveLocale()): string[] {
  const b = titleBadges(item);
  const lines: string[] = [];
  if (b.lang) lines.push(t("list.origLang", { lang: languageName(b.lang, locale) }));
  const audio = named(b.audio, locale);
  if (audio.length) lines.push(t("list.langAudio", { langs: joinList(audio, locale) }));
  const subs = named(b.subs, locale);
  if (subs.length) lines.push(t("list.langSubs", { langs: joinList(subs, locale) }));
  return lines;
}

function ageHtml(age: number): string {
  const label = escapeHtml(t("list.ageAria", { age }));
  return `<span class="kit-badge kit-badge--age${age >= 18 ? " kit-badge--adult" : ""}" aria-label="${label}" title="${label}">+${age}</span>`;
}

export function ageBadgeHtml(item: BadgeItem): string {
  const { age } = titleBadges(item);
  return age ? `<span class="kit-badges kit-badges--top">${ageHtml(age)}</span>` : "";
}

export function titleBadgesHtml(item: BadgeItem, inline = false): string {
  const locale = getActiveLocale();
  const b = titleBadges(item);
  const top: string[] = [];
  const bottom: string[] = [];
  if (b.age) top.push(ageHtml(b.age));
  if (b.lang) {
    const label = escapeHtml(t("list.origLang", { lang: languageName(b.lang, locale) }));
    top.push(`<span class="kit-badge kit-badge--lang" aria-label="${label}" title="${label}">${escapeHtml(b.lang.toUpperCase())}</span>`);
  }
  if (b.audio.length >= 2) {
    const label = escapeHtml(t("list.langAudio", { langs: joinList(named(b.audio, locale), locale) }));
    bottom.push(`<span class="kit-badge kit-badge--audio" aria-label="${label}" title="${label}">${ICON_SPEAKER}${b.audio.length}</span>`);
  }
  if (b.subs.length) {
    const label = escapeHtml(t("list.langSubs", { langs: joinList(named(b.subs, locale), locale) }));
    bottom.push(`<span class="kit-badge kit-badge--subs" aria-label="${label}" title="${label}">${ICON_CAPTIONS}</span>`);
  }
  if (inline) return top.length || bottom.length ? `<span class="kit-badges kit-badges--inline">${[...top, ...bottom].join("")}</span>` : "";
  return (
    (top.length ? `<span class="kit-badges kit-badges--top">${top.join("")}</span>` : "") +
    (bottom.length ? `<span class="kit-badges kit-badges--bottom">${bottom.join("")}</span>` : "")
  );
}

export function addAgeAndLanguageInfo(meta: HTMLElement, item: BadgeItem): void {
  const age = ageBadgeHtml(item);
  if (age) {
    const hadContent = !!meta.textContent?.trim();
    const badge = htmlFragment(age).firstElementChild as HTMLElement;
    badge.classList.remove("kit-badges--top");
    badge.classList.add("kit-badges--inline");
    if (hadContent) meta.prepend(badge, " · ");
    else meta.prepend(badge);
  }
  const next = meta.nextElementSibling;
  if (next?.hasAttribute("data-lang-list")) next.remove();
  const lines = languageLines(item);
  if (!lines.length) return;
  const block = document.createElement("div");
  block.setAttribute("data-lang-list", "");
  block.className = "kit-lang-list";
  for (const line of lines) {
    const p = document.createElement("p");
    p.textContent = line;
    block.append(p);
  }
  meta.after(block);
}
