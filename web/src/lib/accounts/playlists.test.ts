// The playlist document in its places (outside the shell: local storage and the cookie), the
// one kind of entry that may be added, the migration of older settings, and sign-out.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshPage, useEndpoints } from "./test-env";
import {
  addEntry,
  entryToCreds,
  getActiveEntry,
  getEntries,
  removeEntry,
  selectEntry,
  setPlaybackUrl,
  signOut,
  updateEntry,
  debounce,
} from "./playlists";
import { cleanMirrors, legacyEntry, PLAYLISTS_KEY, __resetPlaylistDocForTests, entrySecretName } from "./playlist-doc";
import { getSecret, getSecretJson, setSecret } from "./secret-store";
import { getStoredPlaybackToken, PANEL_PLAYBACK_KEY, PANEL_SESSION_KEY, storePlaybackToken } from "../portal/tokens";
import { memoryCache } from "../core/catalogue-cache";
import { wire } from "../core/registry";
import { getMirrorPin, setMirrorPin } from "../xtream/candidates";

const EDGE = "http://portal.example:8470";

beforeEach(() => {
  freshPage();
  useEndpoints({ edge: EDGE, api: "/api", app: "/app", qzApi: "/player_api.php" });
});
afterEach(() => wire({ catalogueCache: memoryCache }));

/** A new page: the module memories go, storage stays. */
function reloadPage() {
  __resetPlaylistDocForTests();
}

const account = (code = "123456789012") => ({ type: "xtream", title: "Plim TV", serverUrl: EDGE, username: code, password: code });

function eventsDuring(names: string[]) {
  const seen: string[] = [];
  const on = (e: Event) => seen.push(e.type);
  for (const n of names) document.addEventListener(n, on);
  return {
    seen,
    stop: () => names.forEach((n) => document.removeEventListener(n, on)),
  };
}

describe("adding the account", () => {
  it("stores the entry without its secrets and selects it", async () => {
    const ev = eventsDuring(["qz:entries-updated", "qz:active-changed"]);
    const entry = await addEntry({ ...account(), serverUrl: `${EDGE}//`, liveContainer: "ts", epgUrl: "  http://g/x.xml ", additionalEpgUrls: [" a ", "", 5] as never });
    ev.stop();
    expect(ev.seen).toEqual(["qz:entries-updated", "qz:active-changed"]);
    expect(entry).toMatchObject({ serverUrl: EDGE, liveContainer: "ts", epgUrl: "http://g/x.xml", additionalEpgUrls: ["a"], disableProviderEpg: false, mirrors: [] });
    expect(entry._id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    const stored = JSON.parse(localStorage.getItem(PLAYLISTS_KEY)!);
    expect(stored.selectedId).toBe(entry._id);
    expect(JSON.stringify(stored)).not.toContain("123456789012");
    expect(getSecretJson(entrySecretName(entry._id))).toEqual({ username: "123456789012", password: "123456789012", mirrors: [] });

    // Another page reads it back with its secrets (the in-memory secret copy stands for the keyring).
    reloadPage();
    expect((await getActiveEntry())?.password).toBe("123456789012");
  });

  it.each([
    [{ type: "m3u", url: "http://x/list.m3u" }, '[qz:creds] refusing to add a "m3u" playlist - activation codes only'],
    [{ ...account(), serverUrl: "http://elsewhere.example" }, "[qz:creds] refusing to add an entry for another server"],
  ])("refuses %j and keeps what was there", async (input, message) => {
    await storePlaybackToken({ token: "keep", expiresAt: Date.now() + 1e6, device: "d" });
    await expect(addEntry(input as never)).rejects.toThrow(message);
    expect(await getEntries()).toEqual([]);
    expect(localStorage.getItem(PLAYLISTS_KEY)).toBeNull();
    expect(getStoredPlaybackToken()?.token).toBe("keep");
  });

  it("clears the portal tokens of an earlier account", async () => {
    await setSecret(PANEL_SESSION_KEY, '{"accessToken":"a","refreshToken":"r"}');
    await storePlaybackToken({ token: "old", expiresAt: Date.now() + 1e6, device: "d" });
    await addEntry(account());
    expect(getSecret(PANEL_SESSION_KEY)).toBeNull();
    expect(getSecret(PANEL_PLAYBACK_KEY)).toBeNull();
  });

  it("cleans mirrors: http(s) only, a user and a password, no duplicates, three fields", () => {
    expect(
      cleanMirrors([
        { serverUrl: " HTTP://m.example/ ", username: " u ", password: "p", extra: 1 },
        { serverUrl: "HTTP://m.example//", username: "u", password: "p" },
        { serverUrl: "rtmp://m.example", username: "u", password: "p" },
        { serverUrl: "http://n.example", username: "", password: "p" },
        { serverUrl: "http://n.example", username: "u", password: "" },
        "junk",
      ]),
    ).toEqual([{ serverUrl: "HTTP://m.example", username: "u", password: "p" }]);
  });
});

describe("the stored document", () => {
  it("moves secrets left in the stored copy by older versions into the secret store", async () => {
    localStorage.setItem(
      PLAYLISTS_KEY,
      JSON.stringify({
        entries: [{ _id: "e1", type: "xtream", title: "T", serverUrl: EDGE, username: "u", password: "p", mirrors: [{ serverUrl: "http://m", username: "mu", password: "mp" }] }, "junk"],
        selectedId: "e1",
      }),
    );
    localStorage.setItem(PANEL_SESSION_KEY, '{"accessToken":"a","refreshToken":"r"}');
    const [e] = await getEntries();
    expect(e).toMatchObject({ username: "u", password: "p", mirrors: [{ serverUrl: "http://m", username: "mu", password: "mp" }] });
    const stored = localStorage.getItem(PLAYLISTS_KEY)!;
    expect(stored).not.toMatch(/"(username|password)"/);
    expect(JSON.parse(stored).entries).toHaveLength(1);
    expect(getSecret(PANEL_SESSION_KEY)).toBe('{"accessToken":"a","refreshToken":"r"}');
    expect(localStorage.getItem(PANEL_SESSION_KEY)).toBeNull();
  });

  it("points an account on an older server at the operator's current one", async () => {
    localStorage.setItem(PLAYLISTS_KEY, JSON.stringify({ entries: [{ _id: "e1", type: "xtream", title: "T", serverUrl: "http://old.example" }], selectedId: "e1" }));
    expect((await getEntries())[0].serverUrl).toBe(EDGE);
    expect(JSON.parse(localStorage.getItem(PLAYLISTS_KEY)!).entries[0].serverUrl).toBe(EDGE);
  });

  it("uses a document found only in the cookie, but not in place of an unreadable local copy", async () => {
    const doc = { entries: [{ _id: "c1", type: "xtream", title: "From cookie", serverUrl: EDGE }], selectedId: "c1" };
    document.cookie = `${PLAYLISTS_KEY}=${encodeURIComponent(JSON.stringify(doc))}; path=/`;
    expect((await getEntries()).map((e) => e.title)).toEqual(["From cookie"]);

    reloadPage();
    localStorage.setItem(PLAYLISTS_KEY, "{not json");
    expect(await getEntries()).toEqual([]);
  });

  it.each([
    [{ host: "http://lists.example/tv/All.M3U", user: "", pass: "" }, { type: "m3u", title: "lists.example", url: "http://lists.example/tv/All.M3U" }],
    [{ host: "tv.example", port: "8080", user: "u", pass: "p" }, { type: "xtream", serverUrl: "http://tv.example:8080", title: "tv.example", username: "u", password: "p" }],
    [{ host: "http://lists.example/a.m3u", user: "u", pass: "" }, { type: "xtream", serverUrl: "http://lists.example/a.m3u" }],
    [{ host: "" }, null],
  ])("migrates older settings %j", (fields, expected) => {
    const e = legacyEntry(fields as Record<string, string>);
    if (expected === null) expect(e).toBeNull();
    else expect(e).toMatchObject(expected);
  });

  it("migrates older settings kept in local storage and removes them", async () => {
    localStorage.setItem("qz_host", "tv.example");
    localStorage.setItem("qz_port", "8080");
    localStorage.setItem("qz_user", "u");
    localStorage.setItem("qz_pass", "p");
    const [e] = await getEntries();
    expect(e).toMatchObject({ type: "xtream", serverUrl: "http://tv.example:8080", username: "u", password: "p" });
    expect(["qz_host", "qz_port", "qz_user", "qz_pass"].map((k) => localStorage.getItem(k))).toEqual([null, null, null, null]);
    expect(localStorage.getItem(PLAYLISTS_KEY)).not.toContain('"p"');
  });
});

describe("changing entries", () => {
  it("updates in place, drops the entry's cached catalogue and says so", async () => {
    const dropped: string[] = [];
    wire({ catalogueCache: { ...memoryCache, invalidateEntry: (id: string) => void dropped.push(id) } });
    const e = await addEntry(account());
    setMirrorPin(e._id, 1);
    const ev = eventsDuring(["qz:entries-updated", "qz:active-changed"]);
    const updated = await updateEntry(e._id, { _id: "other", mirrors: [{ serverUrl: "http://m", username: "a", password: "b" }, { serverUrl: "x" }] as never, liveContainer: "weird" });
    ev.stop();
    expect(updated).toMatchObject({ _id: e._id, liveContainer: "m3u8", mirrors: [{ serverUrl: "http://m", username: "a", password: "b" }] });
    expect(dropped).toEqual([e._id]);
    expect(ev.seen).toEqual(["qz:entries-updated", "qz:active-changed"]);
    expect(getMirrorPin(e._id)).toBe(0);
  });

  it("selects, and stores the portal's playback host once", async () => {
    const e = await addEntry(account());
    await selectEntry(e._id);
    expect((await getActiveEntry())?.lastUsedAt).toBeUndefined();
    const ev = eventsDuring(["qz:entries-updated"]);
    await setPlaybackUrl(e._id, "https://cdn.example:8443/");
    await setPlaybackUrl(e._id, "https://cdn.example:8443");
    await setPlaybackUrl(e._id, "javascript:alert(1)");
    ev.stop();
    expect(ev.seen).toEqual(["qz:entries-updated"]);
    expect(entryToCreds(await getActiveEntry()).playbackHost).toBe("https://cdn.example:8443");
  });

  it.each([
    [null, { host: "", user: "", pass: "", liveContainer: "m3u8" }],
    [{ _id: "c", type: "custom" }, { host: "qz-custom://c" }],
    [{ _id: "l", type: "local-m3u" }, { host: "qz-local://l" }],
    [{ _id: "m", type: "m3u", url: "http://x/a.m3u" }, { host: "http://x/a.m3u", user: "" }],
  ])("gives the credentials of %j", (entry, creds) => {
    expect(entryToCreds(entry as never)).toMatchObject(creds);
  });
});

describe("signing out", () => {
  it("clears storage but the language, the cache and every secret, then forgets the document", async () => {
    const order: string[] = [];
    wire({ prepareDownloadsForSignOut: async () => void order.push("downloads"), flushProfileSync: async () => void order.push("flush") });
    wire({ catalogueCache: { ...memoryCache, clearAll: async () => (order.push("cache"), 0) } });
    const e = await addEntry(account());
    await storePlaybackToken({ token: "t", expiresAt: Date.now() + 1e6, device: "d" });
    localStorage.setItem("qz_locale", "ar");
    localStorage.setItem("qz_locale_messages_v3", "{}");
    localStorage.setItem("qz_profiles", "{}");
    sessionStorage.setItem("qz_profile_chosen", "1");
    setMirrorPin(e._id, 1);

    expect(await signOut()).toEqual([]);
    expect(order).toEqual(["downloads", "flush", "cache"]);
    expect(Object.keys({ ...localStorage }).sort()).toEqual(["qz_locale", "qz_locale_messages_v3"]);
    expect(sessionStorage.length).toBe(0);
    expect(document.cookie).not.toContain(PLAYLISTS_KEY + "=%7B");
    expect(getSecret(entrySecretName(e._id))).toBeNull();
    expect(getStoredPlaybackToken()).toBeNull();
    expect(getMirrorPin(e._id)).toBe(0);
    expect(await getEntries()).toEqual([]);
  });

  it("reports what it could not clear, and removeEntry then stays", async () => {
    await addEntry(account());
    wire({ catalogueCache: { ...memoryCache, clearAll: async () => Promise.reject(new Error("IDB blocked")) } });
    expect(await signOut()).toEqual(["cache"]);
    await addEntry(account());
    await expect(removeEntry("any")).rejects.toThrow("[qz:creds] sign-out incomplete: cache");
  });
});

describe("debounce", () => {
  it("runs once with the last arguments", async () => {
    const got: number[] = [];
    const f = debounce((n: number) => got.push(n), 10);
    f(1);
    f(2);
    f(3);
    await new Promise((r) => setTimeout(r, 30));
    expect(got).toEqual([3]);
  });
});

describe("a credential store that refuses", () => {
  it("keeps nothing of the account and says so, instead of a half-stored sign-in", async () => {
    // Inside the shell, with a credential store that refuses every write.
    const refused: string[] = [];
    (window as unknown as { __QZ_SHELL__?: unknown }).__QZ_SHELL__ = {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        if (cmd === "plugin:secrets|set") {
          refused.push(String(args.key));
          throw "OTHER:the system credential store (Secret Service) is unavailable: no bus";
        }
        if (cmd === "plugin:secrets|load_all") return {};
        if (cmd.startsWith("plugin:store|")) throw "invoke: plugin:store|load is not available in this build";
        return null;
      },
      listen: async () => () => {},
    };
    try {
      await expect(addEntry(account())).rejects.toThrow("credential store refused");
      expect(refused).toEqual([expect.stringMatching(/^qz_entry:/)]);
      expect(JSON.parse(localStorage.getItem(PLAYLISTS_KEY)!).entries).toEqual([]);
      expect(await getEntries()).toEqual([]);
    } finally {
      delete (window as unknown as { __QZ_SHELL__?: unknown }).__QZ_SHELL__;
    }
  });
});
