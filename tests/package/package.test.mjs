// The Debian package as a user receives it: its control fields and files, what it installs into a
// throwaway root, its desktop entry, and the installed program starting under X, showing its home
// page and quitting on SIGTERM. The program is a release build, so it is watched from outside
// (its log and the X server), not driven through WebDriver.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { profileEnv, until } from "../e2e/harness.mjs";
import { extract, packageFile, projectVersion, sh } from "./support.mjs";

const icons = { "32x32": 32, "128x128": 128, "128x128@2": 256 };
const installed = {
  "usr/bin/plim-tv": "-rwxr-xr-x",
  "usr/libexec/plim-tv/plim-tv-install-update": "-rwxr-xr-x",
  "usr/share/applications/tv.plim.desktop.desktop": "-rw-r--r--",
  "usr/share/polkit-1/actions/tv.plim.desktop.policy": "-rw-r--r--",
  ...Object.fromEntries(Object.keys(icons).map((d) => [`usr/share/icons/hicolor/${d}/apps/tv.plim.desktop.png`, "-rw-r--r--"])),
};

let deb, scratch, root;
before(() => {
  deb = packageFile();
  scratch = mkdtempSync(join(tmpdir(), "plim-package-"));
  root = join(scratch, "root");
  mkdirSync(root);
  extract(deb, root);
});
after(() => rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }));

/** Depends groups ("a (>= 1) | b") that no package installed on this machine satisfies. */
function unsatisfied(depends) {
  const missing = [];
  for (const group of depends.split(",").map((g) => g.trim())) {
    const ok = group.split("|").some((alt) => {
      const m = /^([a-z0-9.+-]+)(?:\s*\((<<|<=|=|>=|>>)\s*([^)\s]+)\))?$/.exec(alt.trim());
      if (!m) return false;
      let status, version;
      try {
        [status, version] = sh("dpkg-query", ["-W", "-f=${Status}\t${Version}", m[1]], { stdio: "pipe" }).split("\t");
      } catch {
        return false;
      }
      if (status !== "install ok installed") return false;
      if (!m[2]) return true;
      try {
        sh("dpkg", ["--compare-versions", version, m[2], m[3]]);
        return true;
      } catch {
        return false;
      }
    });
    if (!ok) missing.push(group);
  }
  return missing;
}

const names = (field) => field.split(/[,|]/).map((d) => d.trim().split(/[\s(]/)[0]);

/** Width and height from a PNG's header. */
function pngSize(file) {
  const b = readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), "PNG", file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

describe("the package", () => {
  it("names itself, its version and architecture, and what it needs at run time", () => {
    const field = (name) => sh("dpkg-deb", ["--field", deb, name]).trim();
    assert.equal(field("Package"), "plim-tv");
    assert.equal(field("Version"), projectVersion());
    assert.equal(field("Architecture"), sh("dpkg", ["--print-architecture"]).trim());
    assert.match(field("Maintainer"), /^.+ <[^@\s]+@[^@\s]+>$/);
    assert.match(field("Description"), /^Live TV, films and series for Plim TV subscribers\n .+/);
    const depends = field("Depends");
    for (const needed of [
      "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libsodium23", "libcurl4",
      "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad", "gstreamer1.0-libav", "ffmpeg",
    ]) {
      assert.ok(names(depends).includes(needed), `Depends names ${needed}: ${depends}`);
    }
    assert.deepEqual(unsatisfied(depends), [], "every dependency is a Debian 12 package, installed here at a version that fits");
    assert.deepEqual(names(field("Recommends")), ["libayatana-appindicator3-1", "pkexec", "fonts-noto-color-emoji"]);
  });

  it("holds exactly the program, its update step, the desktop entry, the icons and the polkit action", () => {
    const files = {};
    for (const line of sh("dpkg-deb", ["--contents", deb]).trim().split("\n")) {
      const [mode, owner, , , , path] = line.split(/\s+/);
      assert.equal(owner, "root/root", line);
      if (mode.startsWith("-")) files[path.replace(/^\.\//, "")] = mode;
      else assert.ok(mode.startsWith("d"), `only files and folders: ${line}`);
    }
    assert.deepEqual(files, installed);
  });

  it("installs that layout into a root, with icons of their sizes and no test-only settings", () => {
    const found = [];
    const walk = (dir) => {
      for (const e of readdirSync(join(root, dir), { withFileTypes: true })) {
        const rel = dir ? `${dir}/${e.name}` : e.name;
        if (e.isDirectory()) walk(rel);
        else found.push(rel);
      }
    };
    walk("");
    assert.deepEqual(found.sort(), Object.keys(installed).sort());
    for (const [dir, size] of Object.entries(icons)) {
      assert.deepEqual(pngSize(join(root, `usr/share/icons/hicolor/${dir}/apps/tv.plim.desktop.png`)), [size, size], dir);
    }
    for (const program of ["usr/bin/plim-tv", "usr/libexec/plim-tv/plim-tv-install-update"]) {
      const bytes = readFileSync(join(root, program));
      assert.equal(bytes.subarray(0, 4).toString("latin1"), "\x7fELF", program);
      assert.equal(bytes.indexOf("PLIM_TV_TEST_"), -1, `${program} reads no test-only setting`);
    }
    // The update step the program runs through pkexec, and the polkit action that names it.
    const policy = readFileSync(join(root, "usr/share/polkit-1/actions/tv.plim.desktop.policy"), "utf8");
    assert.match(policy, /<annotate key="org.freedesktop.policykit.exec.path">\/usr\/libexec\/plim-tv\/plim-tv-install-update<\/annotate>/);
    sh("python3", ["-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", join(root, "usr/share/polkit-1/actions/tv.plim.desktop.policy")]);
  });

  it("has a desktop entry that validates and names the program, its icon and its window", () => {
    const entry = join(root, "usr/share/applications/tv.plim.desktop.desktop");
    sh("desktop-file-validate", [entry]);
    const keys = Object.fromEntries(
      readFileSync(entry, "utf8").split("\n").filter((l) => l.includes("=")).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
    );
    assert.equal(keys.Name, "Plim TV");
    assert.equal(keys.Exec, "plim-tv");
    assert.ok(existsSync(join(root, "usr/bin", keys.Exec)));
    assert.equal(keys.Icon, "tv.plim.desktop");
    assert.equal(keys.Categories, "AudioVideo;Video;Player;TV;");
    assert.equal(keys.StartupWMClass, "tv.plim.desktop");
  });
});

describe("the installed program", () => {
  it("refuses WebDriver control (--automation) and opens no window", () => {
    const home = join(scratch, "home-automation");
    const r = spawnSync(join(root, "usr/bin/plim-tv"), ["--automation"], { env: profileEnv(home), encoding: "utf8", timeout: 30000 });
    assert.equal(r.status, 2, `${r.stdout}${r.stderr}`);
    assert.match(r.stderr, /--automation is not available in this build/);
    assert.equal(existsSync(join(home, ".local/share/tv.plim.desktop")), false, "it stopped before making its profile");
  });

  it("opens its window on the home page and quits cleanly on SIGTERM", async () => {
    const home = join(scratch, "home");
    const app = spawn(join(root, "usr/bin/plim-tv"), [], { env: profileEnv(home), stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    app.stdout.on("data", (d) => (log += d));
    app.stderr.on("data", (d) => (log += d));
    const exited = new Promise((ok) => app.on("exit", (code, signal) => ok({ code, signal })));
    try {
      await until(() => log.includes("[window] main window shown"), { timeout: 60000, what: "the window in the log" });
      await until(() => log.includes("[window] main window loaded plim://localhost/\n"), { timeout: 60000, what: "the home page in the log" });
      // The X server shows the window, under the class the desktop entry names, with its icon.
      const id = await until(mainWindowId, { what: "the window on the X server" });
      const props = sh("xprop", ["-id", id, "WM_CLASS", "_NET_WM_ICON"]);
      assert.match(props, /WM_CLASS\(STRING\) = "tv\.plim\.desktop", "tv\.plim\.desktop"/);
      assert.match(props, /Icon \(32 x 32\)/);
      assert.equal(sh("xwininfo", ["-id", id]).match(/Map State: (\w+)/)[1], "IsViewable");
    } catch (e) {
      e.message += `\n--- the program's log:\n${log}`;
      throw e;
    } finally {
      app.kill("SIGTERM");
    }
    assert.deepEqual(await exited, { code: 0, signal: null }, log);
    assert.match(log, /\[window\] SIGTERM received; quitting/);
    // The engine's own processes end with the program.
    await until(() => enginesUnder(home).length === 0, { timeout: 15000, what: "the engine's processes to end" });
    assert.equal(statSync(join(home, ".local/share/tv.plim.desktop")).isDirectory(), true);
  });
});

/** The X id of the window titled "Plim TV" at its opening size (not the toolkit's hidden leader). */
function mainWindowId() {
  for (const line of sh("xwininfo", ["-root", "-tree"]).split("\n")) {
    const m = /^\s*(0x[0-9a-f]+) "Plim TV": .* (\d+)x(\d+)[+-]/.exec(line);
    if (m && Number(m[2]) >= 900 && Number(m[3]) >= 600) return m[1];
  }
  return null;
}

/** Processes still running with `home` as their HOME. */
function enginesUnder(home) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
