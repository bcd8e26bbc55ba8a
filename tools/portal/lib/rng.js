// Small seeded random source: the same seed gives the same catalogue.

export function hash32(text) {
  let h = 2166136261;
  const s = String(text);
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function createRng(...seedParts) {
  let a = hash32(seedParts.join('\u0001')) || 0x9e3779b9;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const rng = {
    next,
    int: (min, max) => min + Math.floor(next() * (max - min + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
    // n distinct items, in the order drawn.
    sample(list, n) {
      const want = Math.min(n, list.length);
      const taken = new Set();
      const out = [];
      while (out.length < want) {
        const i = Math.floor(next() * list.length);
        if (taken.has(i)) continue;
        taken.add(i);
        out.push(list[i]);
      }
      return out;
    },
  };
  return rng;
}
