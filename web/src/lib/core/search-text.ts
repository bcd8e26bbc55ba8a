// Search normalisation shared by the catalogue code: Latin accents and Arabic variants folded.

const QUOTES = /['"`\u00b4\u2018\u2019\u201b\u201c\u201d]/g;
const FOLD_TRIGGER = /['"`\u00b4\u2018\u2019\u201b\u201c\u201d\u0671\u06cc\u06a9\u0660-\u0669\u06f0-\u06f9\u060c\u061b]/;

// Text of printable ASCII and white space only: nothing to decompose or fold but case, quotes and
// separators (most catalogue names), so three replaces instead of the full chain below.
const PLAIN = /^[\t-\r\x20-\x7e]*$/;
const ARABIC = /[\u0600-\u06ff]/;

export function normalizeSearchText(value: unknown): string {
  let s = value === null || value === undefined ? "" : String(value);
  if (PLAIN.test(s)) {
    return s.toLowerCase().replace(QUOTES, "").replace(/[\s|_\-()[\].,:/\\]+/g, " ").trim();
  }
  s = s.normalize("NFKD").replace(/[\u0300-\u036f]/g, "");
  if (ARABIC.test(s)) {
    s = s.replace(/[\u064b-\u065f\u0670\u0640]/g, "");
    s = s
      .replace(/[\u0623\u0625\u0622\u0671]/g, "\u0627")
      .replace(/\u0629/g, "\u0647")
      .replace(/[\u0649\u0626\u06cc]/g, "\u064a")
      .replace(/\u0624/g, "\u0648")
      .replace(/\u06a9/g, "\u0643");
    s = s
      .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
      .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0));
  }
  s = s.toLowerCase();
  s = s.replace(QUOTES, "");
  s = s.replace(/[|_\-()[\].,:/\\\u060c\u061b]+/g, " ");
  return s.replace(/\s+/g, " ").trim();
}

export function normalizeIfFolded(text: string): string {
  return FOLD_TRIGGER.test(text) ? normalizeSearchText(text) : text;
}

export function searchScore(text: string, tokens: readonly string[]): number {
  if (!text || !tokens.length) return 0;
  let score = 0;
  for (const token of tokens) {
    const pos = text.indexOf(token);
    if (pos < 0) return 0;
    score += 100 - Math.min(pos, 99);
    if (text.startsWith(token)) score += 25;
  }
  return score;
}

export function mergeUniqueItems<T extends { kind?: unknown; id?: unknown }>(first: T[], second: T[]): T[] {
  const seen = new Set(first.map((i) => `${i.kind}:${i.id}`));
  const out = [...first];
  for (const item of second) {
    const key = `${item.kind}:${item.id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}
