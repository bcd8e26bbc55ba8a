// The French and Arabic tables are typed from the English keys; the compiler checks them here, so
// a key added to English alone (or left behind in one translation) fails the suite.
import { join } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const dir = __dirname;
const options: ts.CompilerOptions = { strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler, skipLibCheck: true, types: [] };

function errors(files: Record<string, string>): { file: string; text: string }[] {
  const host = ts.createCompilerHost(options);
  const read = host.readFile.bind(host);
  const exists = host.fileExists.bind(host);
  const getSource = host.getSourceFile.bind(host);
  host.readFile = (f) => files[f] ?? read(f);
  host.fileExists = (f) => f in files || exists(f);
  host.getSourceFile = (f, v, onError, create) => (f in files ? ts.createSourceFile(f, files[f], v) : getSource(f, v, onError, create));
  const roots = [join(dir, "fr.ts"), join(dir, "ar.ts"), ...Object.keys(files)];
  const program = ts.createProgram(roots, options, host);
  return ts.getPreEmitDiagnostics(program).map((d) => ({ file: d.file?.fileName ?? "", text: ts.flattenDiagnosticMessageText(d.messageText, "\n") }));
}

describe("message keys", () => {
  it("French and Arabic carry exactly the English keys, by type", () => {
    const probe = join(dir, "probe.ts");
    const found = errors({
      [probe]: [
        'import type { TranslatedTable } from "./keys";',
        'export const lacking: TranslatedTable = { _meta: { name: "x", nativeName: "x", code: "x" } };',
        'export const extra: Partial<TranslatedTable> = { "no.suchKey": "x" };',
      ].join("\n"),
    });
    const tables = found.filter((e) => e.file !== probe).map((e) => `${e.file.slice(dir.length + 1)}: ${e.text.split("\n").pop()}`);
    expect(tables).toEqual([]);
    // The check bites: a table lacking keys, and a key English does not have, are both refused.
    const [lacking, extra, ...rest] = found.filter((e) => e.file === probe).map((e) => e.text);
    expect(lacking).toMatch(/is missing the following properties|is missing in type/);
    expect(extra).toMatch(/no\.suchKey/);
    expect(rest).toEqual([]);
  }, 60_000);
});
