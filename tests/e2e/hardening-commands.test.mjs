// Every native command with bad arguments, through the page's bridge in the real app: a missing
// argument, one of the wrong type, and for every text (also inside records and lists) a 10 MB
// string, NUL and CR/LF inside, "../" paths, file: and javascript: addresses. Each call answers,
// a refusal is a short clear text, the app lives on, and the profile tree is the same afterwards
// (the log files and the web engine's own data aside).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { makeHome, removeHome, startKeyring } from "./accounts-support.mjs";
import { launchApp, until } from "./harness.mjs";

const BIG = { $big: 10 * 1024 * 1024 };  // made in the page, not sent through the driver
const HOSTILE = [BIG, "a\u0000b\r\nc", "../../../../etc/passwd", "file:///etc/passwd", "javascript:alert(1)"];
const WRONG = { text: 42, optText: 42, bool: "yes", optBool: "yes", u32: -1, u64: 1.5, number: "0", optI64: "x", list: "x", kind: "radio", record: 7 };
const REQUIRED = new Set(["text", "bool", "u32", "u64", "number", "list", "kind", "record"]);

const url9 = "http://127.0.0.1:9/x.mkv";
const SID = "0".repeat(32);
// Per command: argument → [kind, harmless value]. Records list their text fields (paths into the
// value) for the hostile texts.
const COMMANDS = {
  compositing_state: {},
  compositing_set: { setting: ["text", "auto"] },
  set_close_to_tray: { enabled: ["bool", true] },
  sandbox_runtime: {},
  updater_check: {},
  updater_install: {},
  launch_external_player: {
    path: ["text", "/nonexistent/plim-player"],
    args: ["list", ["--fs", url9], [[0], [1]]],
    mode: ["text", "spawn"],
    reuse: ["record", { kind: "mpv", enabled: true, url: url9 }, [["kind"], ["url"]]],
  },
  is_store_build: {},
  install_appx_package: { path: ["text", "/nonexistent/codec.appx"] },
  discord_set_activity: {
    clientId: ["text", "1234567890"],
    details: ["optText", "Watching"],
    stateText: ["optText", null],
    largeImage: ["optText", null],
    largeText: ["optText", null],
    smallImage: ["optText", null],
    smallText: ["optText", null],
    startTimestamp: ["optI64", null],
    buttons: ["record", [{ label: "Watch", url: "https://plim.example/" }], [[0, "label"], [0, "url"]]],
  },
  discord_clear: {},
  discord_disconnect: {},
  register_vod_proxy: { url: ["text", url9], userAgent: ["optText", null] },
  unregister_vod_proxy: { sessionId: ["text", SID] },
  audio_transcode_available: { customPath: ["optText", null], force: ["optBool", null] },
  register_audio_transcode: {
    url: ["text", "http://127.0.0.1:9/live.ts"],
    userAgent: ["optText", null],
    authorization: ["optText", null],
    ffmpegPath: ["optText", null],
  },
  unregister_audio_transcode: { sessionId: ["text", SID] },
  vod_audio_remux_available: { ffmpegPath: ["optText", null] },
  register_vod_audio_remux: {
    url: ["text", "http://127.0.0.2:9/x.mkv"],
    userAgent: ["optText", null],
    authorization: ["optText", null],
    audioStreamIndex: ["u32", 0],
    startSeconds: ["number", 0],
    transcodeAudio: ["bool", false],
    ffmpegPath: ["optText", null],
  },
  unregister_vod_audio_remux: { sessionId: ["text", SID] },
  // Any text is a user agent (a well-formed one starts a real download); the hostile ones are the
  // id and the address, and a user agent with CR/LF (EXTRA).
  vault_start: { spec: ["record", { id: "hard-none", url: "http://127.0.0.1:9/x.mp4", userAgent: null, freeBytes: null }, [["id"], ["url"]]] },
  vault_cancel: { id: ["text", "hard-none"] },
  vault_remove: { id: ["text", "hard-none"] },
  vault_list: {},
  vault_play: { id: ["text", "hard-none"], extension: ["text", "mp4"] },
  vault_hold: { seconds: ["u64", 0] },
  warmup_start: {
    spec: [
      "record",
      { playlistId: "pl-hard", force: false, timeoutMs: 2000,
        kinds: [{ kind: "live", steps: [{ name: "streams", emitBytes: false, candidates: [{ url: "http://127.0.0.1:9/p.php", authorization: null, userAgent: null, mirrorIndex: 0 }] }] }] },
      [["playlistId"], ["kinds", 0, "steps", 0, "name"], ["kinds", 0, "steps", 0, "candidates", 0, "url"]],
    ],
  },
  warmup_status: {},
  warmup_cancel: { jobId: ["optText", "none"] },
  warmup_ack: { jobId: ["text", "none"], kind: ["kind", "live"] },
  warmup_read_staged: { jobId: ["text", "none"], kind: ["kind", "live"], step: ["text", "streams"] },
  probe_manifest: {
    url: ["text", "http://127.0.0.1:9/a.m3u8"],
    userAgent: ["optText", null],
    referer: ["optText", null],
    timeoutMs: ["u64", 500],
    maxBytes: ["u64", 1000],
  },
  sniff_page: { url: ["text", "http://127.0.0.1:9/"], timeoutMs: ["u64", 300] },
  cancel_sniff: {},
  sniff_report: { candidatesJson: ["text", "[]"], favicon: ["optText", null], generation: ["u64", 0] },
  sniff_report_drm: { generation: ["u64", 0] },
};

const clone = (v) => JSON.parse(JSON.stringify(v));
function setAt(value, path, leaf) {
  const out = clone(value);
  let o = out;
  for (const k of path.slice(0, -1)) o = o[k];
  o[path.at(-1)] = leaf;
  return out;
}
const label = (v) => (v && v.$big ? "10 MB" : JSON.stringify(v).slice(0, 40));

// Cases the table does not make by itself.
const EXTRA = [
  { name: "vault_start", what: "spec.userAgent with CR/LF", args: { spec: { id: "hard-none", url: "http://127.0.0.1:9/x.mp4", userAgent: "Plim\r\nX-Injected: 1", freeBytes: null } }, expect: "any" },
];

/** The table: {name, what, args, expect} with expect "argument" (refused by reading) or "any". */
function cases() {
  const out = [...EXTRA];
  for (const [name, spec] of Object.entries(COMMANDS)) {
    const base = Object.fromEntries(Object.entries(spec).map(([k, [, v]]) => [k, v]));
    const keys = Object.keys(spec);
    if (!keys.length) {
      out.push({ name, what: "unknown keys with hostile values", args: { junk: "a\u0000\r\n", big: BIG }, expect: "any" });
      continue;
    }
    if (keys.some((k) => REQUIRED.has(spec[k][0]))) out.push({ name, what: "no arguments", args: {}, expect: "argument" });
    for (const [key, [kind, value, fields]] of Object.entries(spec)) {
      out.push({ name, what: `${key} of the wrong type`, args: { ...base, [key]: WRONG[kind] }, expect: "argument" });
      const texts = kind === "text" || kind === "optText" ? [[]] : fields ?? [];
      for (const path of texts) {
        for (const h of HOSTILE) {
          const v = path.length ? setAt(value, path, h) : h;
          out.push({ name, what: `${[key, ...path].join(".")} = ${label(h)}`, args: { ...base, [key]: v }, expect: "any" });
        }
      }
    }
  }
  return out;
}

/** Files of the profile tree (logs and the engine's own data left out): path → size and digest. */
function snapshot(home) {
  const out = {};
  const skip = new Set(["logs", "webview", "keyrings", "mesa_shader_cache", "gstreamer-1.0"]);
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const st = statSync(p);
      if (st.isDirectory()) {
        if (!skip.has(name)) walk(p);
      } else {
        out[relative(home, p)] = `${st.size} ${createHash("sha256").update(readFileSync(p)).digest("hex").slice(0, 16)}`;
      }
    }
  };
  walk(join(home, ".local/share"));
  walk(join(home, ".config"));
  return out;
}

describe("every command with bad arguments", () => {
  let app;
  let home;
  let keyring;

  before(async () => {
    // The real keyring, unlocked: the vault's commands reach their key as they do for a user.
    home = makeHome();
    keyring = await startKeyring(home);
    app = await launchApp({ home });
    // What a first call makes once (the vault folder, the compositing file) is there before.
    for (const name of ["vault_list", "warmup_status", "compositing_state"]) await app.invoke(name);
  });

  after(async () => {
    await app?.quit();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  it("answers each with a clear error or its harmless result, and changes nothing on disk", async () => {
    const table = cases();
    assert.ok(table.length > 250, `${table.length} cases`);
    // The first download a device queues makes its vault key; the table's harmless starts would
    // make it, so it is made before the snapshot, the same way.
    await app.invoke("vault_start", { spec: { id: "hard-none", url: "http://127.0.0.1:9/x.mp4", userAgent: null, freeBytes: null } });
    await app.invoke("vault_cancel", { id: "hard-none" });
    await until(async () => !(await app.invoke("vault_list")).ok?.some((e) => e.active), { what: "no active download" });
    const before = snapshot(app.home);
    const pid = await app.appPid();

    await app.driver.manage().setTimeouts({ script: 600_000 });
    const results = await app.run(`const [table, done] = arguments;
      const expand = (v) => v && typeof v === "object" ? (v.$big ? "x".repeat(v.$big) : Array.isArray(v) ? v.map(expand)
        : Object.fromEntries(Object.entries(v).map(([k, x]) => [k, expand(x)]))) : v;
      (async () => {
        const out = [];
        for (const c of table) {
          const call = window.__QZ_SHELL__.invoke(c.name, expand(c.args)).then(
            (ok) => ({ ok: JSON.stringify(ok ?? null).slice(0, 200) }),
            (err) => ({ err: String(err), length: String(err).length }));
          const timer = new Promise((r) => setTimeout(() => r({ hang: true }), 20000));
          const r = await Promise.race([call, timer]);
          if (r.err) r.err = r.err.slice(0, 300);
          out.push(r);
        }
        return out;
      })().then(done, (e) => done(String(e)));`, table);
    assert.ok(Array.isArray(results), String(results));

    const faults = [];
    table.forEach((c, i) => {
      const r = results[i];
      const where = `${c.name} with ${c.what}`;
      if (r.hang) faults.push(`${where}: no answer`);
      else if (r.err !== undefined) {
        if (r.length > 2000) faults.push(`${where}: an error of ${r.length} characters`);
        if (/[\u0000-\u0008\u000b-\u001f]/.test(r.err)) faults.push(`${where}: control characters in ${JSON.stringify(r.err)}`);
        if (c.expect === "argument" && !/invalid argument|missing field|invalid type|invalid length|not allowed/.test(r.err))
          faults.push(`${where}: refused without naming the argument: ${r.err}`);
      } else if (c.expect === "argument") {
        faults.push(`${where}: accepted (${r.ok})`);
      }
    });
    assert.deepEqual(faults, []);
    assert.equal(await app.appPid(), pid, "the app is the same process");

    // Background work the calls may have started (a sniff, a warm-up job, a download) is over.
    await app.invoke("cancel_sniff");
    await app.invoke("warmup_cancel", { jobId: null });
    await app.invoke("vault_cancel", { id: "hard-none" });
    await until(async () => !(await app.invoke("vault_list")).ok?.some((e) => e.active), { what: "no active download" });
    await until(async () => {
      const s = (await app.invoke("warmup_status")).ok;
      return !s || s.state !== "running";
    }, { what: "no warm-up job running" });
    assert.deepEqual(snapshot(app.home), before);
  });
});
