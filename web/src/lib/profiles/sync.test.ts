// Profiles on the portal (the local portal): the move of the device's profiles with temporary
// PINs, the state push that meets a conflict, and the progress exchange.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { freshPage, startTestPortal, useEndpoints, type TestPortal } from "../accounts/test-env";
import { addEntry, type PlaylistEntry } from "../accounts/playlists";
import { keepPanelSession, panelApi, tryActivationCode } from "../portal/api";
import { getSecret } from "../accounts/secret-store";
import { getActiveProfileId, profileProgressKey, profileScopedKey, profileSyncedKey } from "../core/profile";
import { ensurePrefsLoaded, exportPrefsDoc, getProgress, saveProgress, flushPrefs, __resetPrefsForTests } from "../settings/prefs";
import {
  createProfile,
  isRemoteProfiles,
  listProfilesSync,
  profileEnv,
  readOfflinePins,
  tempPinSecretName,
  verifyProfilePin,
  ProfileError,
} from "./profiles";
import {
  __pullProgressForTests,
  __pushStateForTests,
  __resetProfileSyncForTests,
  __startForTests,
  flushProfileSync,
  initProfileSync,
  mergeProgress,
  progressItems,
  pushProgressSoon,
} from "./sync";

let portal: TestPortal;
let entry: PlaylistEntry;
let reloads = 0;
let code = "";

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => {
  await portal.close();
});

beforeEach(async () => {
  freshPage();
  __resetPrefsForTests();
  __resetProfileSyncForTests();
  useEndpoints(portal.endpoints);
  portal.control.clearFaults();
  portal.control.setSettings({ progressSync: true, profiles: true });
  // Each test gets an account of its own on the portal.
  code = `SYNC-${Math.random().toString(36).slice(2, 10)}`;
  portal.control.addAccount({ code });
  entry = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: code, password: code });
  await keepPanelSession(await tryActivationCode(code));
  reloads = 0;
  profileEnv.reload = () => void reloads++;
  profileEnv.now = () => Date.now();
  portal.control.clearLog();
});

const portalProfiles = () => panelApi<{ id: string; name: string; hasPin: boolean; isKids: boolean }[]>("/profiles");

describe("moving to the portal's profiles", () => {
  it("creates the device's profiles there, PIN profiles with a temporary PIN the user's PIN then replaces", async () => {
    const dad = await createProfile({ name: "Dad", pin: "4321" });
    await createProfile({ name: "Kid", isKids: true });
    await initProfileSync();
    expect(reloads).toBe(1);
    expect(isRemoteProfiles()).toBe(true);
    const remote = (await portalProfiles())!;
    expect(remote.map((p) => [p.name, p.hasPin, p.isKids])).toEqual([
      ["Main", false, false],
      ["Dad", true, false],
      ["Kid", false, true],
    ]);
    expect(listProfilesSync().map((p) => p.id)).toEqual(remote.map((p) => p.id));
    expect(getActiveProfileId()).toBe(remote[0].id);
    const newDad = remote[1].id;
    const temp = getSecret(tempPinSecretName(newDad))!;
    expect(temp).toMatch(/^\d{4}$/);
    expect(JSON.stringify({ ...localStorage })).not.toContain(`"temp"`);
    // The offline record keeps the device's own salt and hash, so the user's PIN works at once.
    expect(readOfflinePins()[newDad]).toBeTruthy();
    expect(dad.id).not.toBe(newDad);

    await verifyProfilePin(newDad, "4321");
    await expect.poll(() => getSecret(tempPinSecretName(newDad))).toBeNull();
    // The portal now knows the user's PIN.
    expect(await panelApi(`/profiles/${newDad}/verify-pin`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ pin: "4321" }) })).toBeTruthy();
    const wrong = await verifyProfilePin(newDad, "0000").catch((e) => e);
    expect(wrong).toBeInstanceOf(ProfileError);
    expect([wrong.code, wrong.triesLeft]).toEqual(["pin-wrong", 4]);
  });

  it("takes the portal's profiles as they are when it has some", async () => {
    await panelApi("/profiles", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Remote", avatarId: "avatar-03", isKids: false }) });
    await createProfile({ name: "Local" });
    await initProfileSync();
    expect(listProfilesSync().map((p) => p.name)).toEqual(["Remote"]);
    expect(reloads).toBe(1);
  });

  it("does not look again for 6 hours after the portal answered 404", async () => {
    portal.control.setSettings({ profiles: false });
    await initProfileSync();
    expect(isRemoteProfiles()).toBe(false);
    expect(Number(localStorage.getItem("qz_profiles_probe_at"))).toBeGreaterThan(0);
    __resetProfileSyncForTests();
    portal.control.clearLog();
    await initProfileSync();
    expect(portal.control.log({ path: "/api/app/profiles", method: "GET" })).toHaveLength(0);
  });
});

async function remoteMode() {
  await initProfileSync();
  __resetProfileSyncForTests();
  __resetPrefsForTests();
  await ensurePrefsLoaded();
  const id = getActiveProfileId();
  __startForTests(id);
  return id;
}

describe("the state of a profile", () => {
  it("wins a conflict by retrying once on the portal's newer state", async () => {
    const id = await remoteMode();
    saveProgress(entry._id, "vod", 100001, 30, 100);
    await flushPrefs();
    await __pushStateForTests();
    const first = localStorage.getItem(profileSyncedKey(id))!;
    expect(first).toBeTruthy();

    // Another device writes meanwhile.
    await new Promise((r) => setTimeout(r, 5));
    await panelApi(`/profiles/${id}/state`, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ state: { prefs: null, settings: { videoQuality: "480" } }, baseUpdatedAt: first }),
    });
    portal.control.clearLog();
    localStorage.setItem(profileScopedKey("qz_video_quality", id), "720");
    await __pushStateForTests();
    expect(portal.control.log({ path: `/api/app/profiles/${id}/state`, method: "PUT" }).map((e) => e.status)).toEqual([409, 200]);
    const state = await panelApi<{ state: { settings: Record<string, string> }; updatedAt: string }>(`/profiles/${id}/state`);
    expect(state!.state.settings.videoQuality).toBe("720");
    expect(localStorage.getItem(profileSyncedKey(id))).toBe(state!.updatedAt);
  });
});

describe("viewing progress", () => {
  it("lists records newer than the last one sent, with numeric ids", () => {
    const prefs = {
      progVod: { "12": { position: 10.6, duration: 99.4, updatedAt: 2000, completed: false }, old: { position: 1, updatedAt: 500 } },
      progEpisode: { "7": { position: 5, duration: null, updatedAt: 3000, completed: true, seriesId: "300001" } },
    };
    const { items, newest } = progressItems(prefs, 1000);
    expect(newest).toBe(3000);
    expect(items).toEqual([
      { kind: "movie", id: 12, position: 11, duration: 99, completed: false, updatedAt: new Date(2000).toISOString() },
      { kind: "episode", id: 7, seriesId: 300001, position: 5, duration: null, completed: true, updatedAt: new Date(3000).toISOString() },
    ]);
  });

  it("on the first pull only updates titles that already have local progress", () => {
    const prefs: Record<string, unknown> = { progVod: { "1": { position: 5, duration: 100, updatedAt: 1000, completed: false, extra: "kept" } } };
    const items = [
      { kind: "movie", id: 1, position: 50, updatedAt: new Date(2000).toISOString() },
      { kind: "movie", id: 2, position: 9, duration: 60, updatedAt: new Date(2000).toISOString() },
      { kind: "episode", id: 3, position: 9, updatedAt: "not a date" },
      { kind: "song", id: 4, updatedAt: new Date(2000).toISOString() },
    ];
    expect(mergeProgress(prefs, items, true)).toBe(true);
    expect(prefs.progVod).toEqual({ "1": { position: 50, duration: 100, updatedAt: 2000, completed: false, extra: "kept" } });
    expect(mergeProgress(prefs, items, false)).toBe(true);
    expect(Object.keys(prefs.progVod as object)).toEqual(["1", "2"]);
    // An older remote record never replaces a newer local one.
    expect(mergeProgress(prefs, [{ kind: "movie", id: 1, position: 1, updatedAt: new Date(1500).toISOString() }], false)).toBe(false);
  });

  it("pushes after a change and pulls what another device sent", async () => {
    const id = await remoteMode();
    saveProgress(entry._id, "vod", 100002, 40, 100);
    await flushPrefs();
    pushProgressSoon();
    await flushProfileSync();
    const sent = portal.control.log({ path: `/api/app/profiles/${id}/progress`, method: "PATCH" });
    expect(sent).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(profileProgressKey(id))!).sentAt).toBeGreaterThan(0);

    // Another device reports progress on the same film and on a new one.
    await panelApi(`/profiles/${id}/progress`, {
      method: "PATCH",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        items: [
          { kind: "movie", id: 100002, position: 80, duration: 100, completed: false, updatedAt: new Date(Date.now() + 1000).toISOString() },
          { kind: "movie", id: 100003, position: 10, duration: 100, completed: false, updatedAt: new Date(Date.now() + 1000).toISOString() },
        ],
      }),
    });
    await __pullProgressForTests(id);
    expect(getProgress(entry._id, "vod", 100002)?.position).toBe(80);
    expect(getProgress(entry._id, "vod", 100003)).toBeNull();
    expect(JSON.parse(localStorage.getItem(profileProgressKey(id))!).since).toBeTruthy();
    expect(Object.keys(exportPrefsDoc()[entry._id].progVod as object)).toContain("100002");
  });

  it("stops pushing progress for the page when the portal has no progress routes", async () => {
    portal.control.setSettings({ progressSync: false });
    const id = await remoteMode();
    saveProgress(entry._id, "vod", 100002, 40, 100);
    await flushPrefs();
    pushProgressSoon();
    await flushProfileSync();
    saveProgress(entry._id, "vod", 100002, 60, 100);
    await flushPrefs();
    pushProgressSoon();
    await flushProfileSync();
    expect(portal.control.log({ path: `/api/app/profiles/${id}/progress`, method: "PATCH" }).map((e) => e.status)).toEqual([405]);
  });
});
