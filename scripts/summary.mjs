// Counts test cases over the JUnit files of every suite and prints one line "N passed, N failed".
// A suite whose results file is missing or cut short counts as one failure (it crashed or was
// stopped before reporting).
import { existsSync, readFileSync } from "node:fs";
import { basename } from "node:path";

let passed = 0;
let failed = 0;
let skipped = 0;
for (const file of process.argv.slice(2)) {
  const name = basename(file, ".xml");
  if (!existsSync(file)) {
    console.log(`${name}: no results (the suite did not run to the end)`);
    failed += 1;
    continue;
  }
  const xml = readFileSync(file, "utf8");
  if (!/<\/testsuites?>\s*$/.test(xml)) {
    console.log(`${name}: results cut short (the suite was stopped before it ended)`);
    failed += 1;
  }
  let p = 0, f = 0, s = 0;
  for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[2] ?? "";
    if (/<(failure|error)\b/.test(body)) f++;
    else if (/<skipped\b/.test(body)) s++;
    else p++;
  }
  console.log(`${name}: ${p} passed, ${f} failed${s ? `, ${s} skipped` : ""}`);
  passed += p;
  failed += f;
  skipped += s;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
