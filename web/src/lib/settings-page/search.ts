// Settings search: rows match on their title, current values and keywords, or, when nothing
// matches that way, also on their help line. Rows are marked with attributes and the stylesheet
// hides what missed; disclosures the search opened are closed again when it ends.
import { normalizeSearchText } from "../core/search-text";
import { t } from "../i18n";

export const ROW = "[data-settings-item]";
export const GROUP = "section[data-settings-group]";

export interface SearchState {
  /** Disclosures the search opened, closed again when the query empties. */
  opened: Set<HTMLDetailsElement>;
}

export function newSearchState(): SearchState {
  return { opened: new Set() };
}

export function searchTokens(query: string): string[] {
  return normalizeSearchText(query).split(" ").filter(Boolean);
}

function isHidden(el: Element): boolean {
  return !!el.closest(".hidden, [hidden]");
}

/** Title, current values and keywords of a row, normalised. */
export function primaryText(row: Element): string {
  const parts: string[] = [row.querySelector(".settings-row__title")?.textContent ?? ""];
  for (const select of Array.from(row.querySelectorAll("select"))) {
    parts.push(select.selectedOptions[0]?.textContent ?? "");
  }
  for (const value of Array.from(row.querySelectorAll("[data-settings-value]"))) parts.push(value.textContent ?? "");
  parts.push(row.getAttribute("data-search-keywords") ?? "");
  return normalizeSearchText(parts.join(" "));
}

function helpText(row: Element): string {
  return normalizeSearchText(row.querySelector(".settings-row__help")?.textContent ?? "");
}

const hasAll = (text: string, tokens: string[]) => tokens.every((tok) => text.includes(tok));

function groupTitle(group: Element): string {
  return group.querySelector(".settings-group__title")?.textContent?.trim() ?? "";
}

function clearMarks(root: HTMLElement): void {
  for (const el of Array.from(root.querySelectorAll("[data-search]"))) el.removeAttribute("data-search");
  for (const el of Array.from(root.querySelectorAll("[data-search-prefix]"))) el.removeAttribute("data-search-prefix");
}

/**
 * Applies the query to the page under `root`; answers whether any group matched (true for an
 * empty query). `empty` is the no-match line, whose text names the query.
 */
export function applySearch(root: HTMLElement, query: string, state: SearchState, empty?: HTMLElement | null): boolean {
  const tokens = searchTokens(query);
  clearMarks(root);
  if (!tokens.length) {
    root.removeAttribute("data-searching");
    for (const d of state.opened) d.open = false;
    state.opened.clear();
    if (empty) empty.hidden = true;
    return true;
  }
  root.setAttribute("data-searching", "");
  const rows = Array.from(root.querySelectorAll<HTMLElement>(ROW)).filter((r) => !isHidden(r));
  const primary = rows.map(primaryText);
  let matched = rows.filter((_, i) => hasAll(primary[i], tokens));
  if (!matched.length) matched = rows.filter((r, i) => hasAll(`${primary[i]} ${helpText(r)}`, tokens));
  const hits = new Set(matched);

  for (const row of rows) row.setAttribute("data-search", hits.has(row) ? "match" : "miss");
  let anyGroup = false;
  for (const group of Array.from(root.querySelectorAll<HTMLElement>(GROUP))) {
    const hit = matched.some((r) => group.contains(r));
    group.setAttribute("data-search", hit ? "match" : "miss");
    anyGroup ||= hit;
    if (!hit) continue;
    const prefix = `${groupTitle(group)} › `;
    for (const row of matched) {
      if (!group.contains(row)) continue;
      row.querySelector(".settings-row__title")?.setAttribute("data-search-prefix", prefix);
      for (let d = row.parentElement?.closest("details"); d && root.contains(d); d = d.parentElement?.closest("details")) {
        if (!d.open) {
          d.open = true;
          state.opened.add(d);
        }
      }
    }
  }
  if (empty) {
    empty.hidden = anyGroup;
    const text = empty.querySelector("[data-search-empty-text]");
    if (text) text.textContent = t("settings.search.noMatchesFor", { query: query.trim() });
  }
  return anyGroup;
}
