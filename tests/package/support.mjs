// Shared by the package tests: the .deb that `scripts/build package` made, and small helpers.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "../e2e/harness.mjs";

export { repoRoot };

const buildDir = join(repoRoot, "build");

/** The one package in build/; fails with a clear message when it was not built. */
export function packageFile() {
  const found = existsSync(buildDir) ? readdirSync(buildDir).filter((f) => /^plim-tv_.+\.deb$/.test(f)) : [];
  if (found.length !== 1) throw new Error(`expected one plim-tv_*.deb in ${buildDir} (scripts/build package), found ${found.length}`);
  return join(buildDir, found[0]);
}

/** The project's version, as CMakeLists.txt declares it. */
export function projectVersion() {
  return /project\(plim_tv VERSION (\d+\.\d+\.\d+)/.exec(readFileSync(join(repoRoot, "CMakeLists.txt"), "utf8"))[1];
}

export const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: "utf8", ...opts });

/** Unpacks the package's files into `root`, as dpkg would install them there. */
export function extract(deb, root) {
  sh("dpkg-deb", ["-x", deb, root]);
}
