// Orders of channel lists and category names.
//
//   sortChannels(list, mode, ranks?) -> sorted copy: "number" (chno ascending, unnumbered last in
//     source order), "az" / "za" (name), "cataz" (category, then name); otherwise by rank
//     descending when ranks (id -> number) are given, else unchanged
//   sortCategoryNames(names, sort) -> copy: "az" / "za" by name, else source order
//   compareNames(a, b) -> English base-sensitivity comparison ignoring punctuation, after cutting
//     leading characters that are neither letters nor digits

const collator = new Intl.Collator("en", { sensitivity: "base", ignorePunctuation: true });
const LEADING = /^[^\p{L}\p{N}]+/u;

function sortKey(name: unknown): string {
  const s = typeof name === "string" ? name : name === null || name === undefined ? "" : String(name);
  const cut = s.replace(LEADING, "");
  return cut || s;
}

export function compareNames(a: unknown, b: unknown): number {
  return collator.compare(sortKey(a), sortKey(b));
}

interface ChannelLike {
  id?: unknown;
  name?: unknown;
  chno?: unknown;
  category?: unknown;
}

export function sortChannels<T extends ChannelLike>(list: readonly T[], mode: string, ranks?: Map<unknown, number> | null): T[] {
  const copy = [...list];
  switch (mode) {
    case "number": {
      const num = (c: T) => (typeof c.chno === "number" && Number.isFinite(c.chno) ? c.chno : null);
      const numbered = copy.filter((c) => num(c) !== null);
      const rest = copy.filter((c) => num(c) === null);
      // Array.prototype.sort is stable: equal numbers keep their source order.
      numbered.sort((a, b) => num(a)! - num(b)!);
      return [...numbered, ...rest];
    }
    case "az":
      return copy.sort((a, b) => compareNames(a.name, b.name));
    case "za":
      return copy.sort((a, b) => compareNames(b.name, a.name));
    case "cataz":
      return copy.sort((a, b) => compareNames(a.category, b.category) || compareNames(a.name, b.name));
    default:
      if (ranks) return copy.sort((a, b) => (ranks.get(b.id) ?? 0) - (ranks.get(a.id) ?? 0));
      return copy;
  }
}

export function sortCategoryNames(names: readonly string[], sort: string): string[] {
  const copy = [...names];
  if (sort === "az") return copy.sort((a, b) => compareNames(a, b));
  if (sort === "za") return copy.sort((a, b) => compareNames(b, a));
  return copy;
}
