// Counts test cases over the JUnit files of every suite and prints one line "N passed, N failed".
// A suite whose results file is missing or cut short counts as one failure (it crashed or was
// stopped before reporting). A case marked todo is a known, open fault: it runs and is reported
// apart ("known faults"), and does not fail the run.
import { existsSync, readFileSync } from "node:fs";
import { basename } from "node:path";

let passed = 0;
let failed = 0;
let skipped = 0;
let known = 0;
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
  let p = 0, f = 0, s = 0, k = 0;
  for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[2] ?? "";
    const todo = /<skipped\b[^>]*type="todo"/.test(body);
    if (todo && /<(failure|error)\b/.test(body)) {
      k++;
      const name = /name="([^"]*)"/.exec(m[0])?.[1] ?? "?";
      console.log(`${basename(file, ".xml")}: known fault, failed: ${name}`);
    } else if (todo) p++;
    else if (/<(failure|error)\b/.test(body)) f++;
    else if (/<skipped\b/.test(body)) s++;
    else p++;
  }
  console.log(`${name}: ${p} passed, ${f} failed${s ? `, ${s} skipped` : ""}${k ? `, ${k} known faults` : ""}`);
  passed += p;
  failed += f;
  skipped += s;
  known += k;
}
if (known) console.log(`${known} known faults (todo cases that failed)`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
