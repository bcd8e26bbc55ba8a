// The shared modules import downward only: no module reaches itself through its imports (static or
// `import("…")`), and the layers below sit in a fixed order, each importing only from its own layer
// and those before it (what a lower layer needs from a higher one goes through core/registry). A
// folder's wiring.ts is a composition root: the layout loads it, it may reach any area, and no
// module imports it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(__dirname);

// The operator's portal client and the account store use each other (the portal keeps its tokens in
// the account's secret store and asks for the selected entry; the account code signs in through
// the portal): one layer.
const LAYERS = [["shell"], ["i18n"], ["core"], ["settings"], ["portal", "accounts"], ["catalogue"], ["warmup"], ["profiles"], ["boot"]];
const layerOf = (area: string) => LAYERS.findIndex((l) => l.includes(area));

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return files(p);
    return /\.(ts|tsx)$/.test(name) && !name.includes(".test.") ? [p] : [];
  });
}

function resolve(from: string, spec: string): string | null {
  const base = normalize(join(dirname(from), spec));
  for (const cand of [`${base}.ts`, `${base}.tsx`, join(base, "index.ts"), base]) {
    try {
      if (statSync(cand).isFile()) return cand;
    } catch {
      /* next */
    }
  }
  return null;
}

const IMPORTS = [/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+["'](\.[^"']+)["']/g, /(?:^|\n)\s*import\s+["'](\.[^"']+)["']/g, /\bimport\(\s*["'](\.[^"']+)["']\s*\)/g];

function graph(): Map<string, string[]> {
  const g = new Map<string, string[]>();
  for (const f of files(root)) {
    const src = readFileSync(f, "utf8");
    const deps = new Set<string>();
    for (const re of IMPORTS) {
      for (const m of src.matchAll(re)) {
        const r = resolve(f, m[1]);
        if (r && r.startsWith(root)) deps.add(r);
      }
    }
    g.set(f, [...deps]);
  }
  return g;
}

const name = (p: string) => relative(root, p).split(sep).join("/");
const areaOf = (p: string) => name(p).split("/")[0];
const isRoot = (p: string) => /^[^/]+\/wiring\.ts$/.test(name(p));

describe("module layering", () => {
  const g = graph();

  it("has no import cycle, dynamic imports included", () => {
    const state = new Map<string, number>();
    const stack: string[] = [];
    const cycles: string[] = [];
    const visit = (n: string) => {
      state.set(n, 1);
      stack.push(n);
      for (const d of g.get(n) ?? []) {
        if (state.get(d) === 1) cycles.push([...stack.slice(stack.indexOf(d)), d].map(name).join(" → "));
        else if (!state.get(d)) visit(d);
      }
      stack.pop();
      state.set(n, 2);
    };
    for (const n of g.keys()) if (!state.get(n)) visit(n);
    expect(g.size).toBeGreaterThan(20);
    expect(cycles).toEqual([]);
  });

  it("imports only from its layer or lower ones, and never a wiring module", () => {
    const wrong: string[] = [];
    for (const [from, deps] of g) {
      for (const to of deps) {
        if (isRoot(to)) wrong.push(`${name(from)} → ${name(to)} (a wiring module)`);
        if (isRoot(from)) continue;
        const a = layerOf(areaOf(from));
        const b = layerOf(areaOf(to));
        if (a >= 0 && b > a) wrong.push(`${name(from)} → ${name(to)}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
