// The kit imports downward only: never from pages, islands, the hub data or the page stores; and
// the hub data never imports the kit.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const web = join(__dirname, "../..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|tsx|astro)$/.test(name) && !name.includes(".test.") ? [p] : [];
  });
}

function imports(file: string): string[] {
  const src = readFileSync(file, "utf8");
  return [...src.matchAll(/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g)].map((m) => m[1] ?? m[2]);
}

describe("kit layering", () => {
  it("the kit reaches only the kit, the shared lib modules, the navigation table and the component runtime", () => {
    const bad = sources(join(web, "components/kit")).flatMap((f) =>
      imports(f)
        .filter((s) => /\/(pages|islands|layouts)\/|\/lib\/(hub|browse)\//.test(s) || (s.startsWith(".") && !s.startsWith("./") && !s.startsWith("../../lib/") && s !== "../Icon.astro" && s !== "../nav"))
        .map((s) => `${f.slice(web.length)} → ${s}`),
    );
    expect(bad).toEqual([]);
  });

  it("the hub data does not import the kit", () => {
    let files: string[] = [];
    try {
      files = sources(join(web, "lib/hub"));
    } catch {
      /* not there yet */
    }
    const bad = files.flatMap((f) => imports(f).filter((s) => s.includes("components/")).map((s) => `${f.slice(web.length)} → ${s}`));
    expect(bad).toEqual([]);
  });
});
