// Seeded random inputs for the parsers' fuzz tests: the same seed gives the same inputs on every
// machine, so a failure names its seed and run and can be replayed. Test support only.

/** A small seeded generator (mulberry32): numbers in [0, 1). */
export function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ODD = ["\n", "\r\n", "\r", "\0", '"', "'", ",", "=", ":", "<", ">", "&", "\\", "\u00e9", "\ud83d\ude00", "\ufeff", " ", "\t"];

/**
 * One mutation round of `input`: one to four edits (characters inserted, dropped, replaced, a
 * dictionary word or odd character inserted, a slice copied, a splice with another seed input).
 */
export function mutate(input: string, rand: () => number, words: readonly string[], others: readonly string[]): string {
  const below = (n: number) => Math.floor(rand() * n);
  let s = input;
  for (let steps = 1 + below(4); steps > 0; steps--) {
    const at = below(s.length + 1);
    switch (below(7)) {
      case 0:
        s = s.slice(0, at) + String.fromCharCode(below(0x80)) + s.slice(at);
        break;
      case 1:
        s = s.slice(0, at) + words[below(words.length)] + s.slice(at);
        break;
      case 2:
        s = s.slice(0, at) + ODD[below(ODD.length)] + s.slice(at);
        break;
      case 3:
        s = s.slice(0, at) + s.slice(at + 1 + below(16));
        break;
      case 4: {
        const from = below(s.length + 1);
        s = s.slice(0, at) + s.slice(from, from + 1 + below(64)) + s.slice(at);
        break;
      }
      case 5:
        s = s.slice(0, at) + String.fromCharCode(below(0x10000)) + s.slice(at + 1);
        break;
      default: {
        const other = others[below(others.length)];
        s = s.slice(0, at) + other.slice(below(other.length + 1));
      }
    }
  }
  return s;
}

/** `runs` mutated inputs from `seeds`, each with the run number that made it. */
export function* corpus(seed: number, runs: number, seeds: readonly string[], words: readonly string[]): Generator<[number, string]> {
  const rand = seeded(seed);
  for (const s of seeds) yield [0, s];
  for (let run = 1; run <= runs; run++) yield [run, mutate(seeds[Math.floor(rand() * seeds.length)], rand, words, seeds)];
}
