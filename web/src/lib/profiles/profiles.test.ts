// Profiles kept on the device: records, PINs and their lockout, the kids lock, switching and the
// gate's opening rule; and the portal's failure codes.
import { beforeEach, describe, expect, it } from "vitest";
import { freshPage, useEndpoints } from "../accounts/test-env";
import { addEntry } from "../accounts/playlists";
import { getActiveProfileId, setActiveProfileId } from "../core/profile";
import {
  ProfileError,
  createProfile,
  deleteProfile,
  listProfilesSync,
  needsProfileGate,
  profileEnv,
  profileErrorFrom,
  resetProfilePin,
  switchProfile,
  updateProfile,
  verifyProfilePin,
  getActiveProfile,
} from "./profiles";
import { fnv1a32, hashPin } from "./pin";
import { profileErrorText } from "./messages";

let reloads = 0;
let now = Date.now();

beforeEach(async () => {
  freshPage();
  useEndpoints({ edge: "http://portal.example", api: "/api", app: "/app" });
  document.documentElement.removeAttribute("data-platform");
  document.documentElement.removeAttribute("data-tv");
  reloads = 0;
  now = Date.now();
  profileEnv.reload = () => void reloads++;
  profileEnv.now = () => now;
  await addEntry({ type: "xtream", title: "Plim TV", serverUrl: "http://portal.example", username: "CODE-1", password: "CODE-1" });
});

const code = async (p: Promise<unknown>) => {
  try {
    await p;
    return "ok";
  } catch (e) {
    return e instanceof ProfileError ? e.code : String(e);
  }
};

describe("the device list", () => {
  it("starts with the default profile and adds profiles up to five", async () => {
    expect(listProfilesSync()).toEqual([{ id: "main", name: "Main", avatar: "avatar-01", isKids: false, hasPin: false }]);
    const a = await createProfile({ name: "  Ann   Marie  " });
    expect(a).toMatchObject({ name: "Ann Marie", avatar: "avatar-02", isKids: false, hasPin: false });
    expect(a.id).toMatch(/^[0-9a-z]{8}$/);
    const b = await createProfile({ name: "x".repeat(30), avatar: "avatar-16", isKids: true });
    expect(b).toMatchObject({ name: "x".repeat(20), avatar: "avatar-16", isKids: true });
    expect(await code(createProfile({ name: "  " }))).toBe("name-required");
    expect(await code(createProfile({ name: "P", pin: "12a4" }))).toBe("pin-invalid");
    await createProfile({ name: "C", avatar: "avatar-99" });
    await createProfile({ name: "D" });
    expect(listProfilesSync().map((p) => p.avatar)).toEqual(["avatar-01", "avatar-02", "avatar-16", "avatar-04", "avatar-05"]);
    expect(await code(createProfile({ name: "E" }))).toBe("too-many");
    // The PIN record never leaves the device list as a view.
    expect(JSON.stringify(listProfilesSync())).not.toContain("salt");
  });

  it("locks a PIN after five wrong tries for five minutes", async () => {
    const p = await createProfile({ name: "Dad", pin: "4321" });
    const tries: string[] = [];
    for (let i = 0; i < 4; i++) tries.push(profileErrorText(await verifyProfilePin(p.id, "0000").catch((e) => e), now));
    expect(tries).toEqual(["Wrong PIN. 4 tries left.", "Wrong PIN. 3 tries left.", "Wrong PIN. 2 tries left.", "Wrong PIN. 1 tries left."]);
    const fifth = await verifyProfilePin(p.id, "0000").catch((e) => e);
    expect([fifth.code, fifth.until]).toEqual(["pin-locked-out", now + 300_000]);
    expect(profileErrorText(fifth, now)).toBe("Too many tries. Try again in 5 min.");
    // Within the five minutes even the right PIN is refused without being checked.
    now += 299_000;
    expect(await code(verifyProfilePin(p.id, "4321"))).toBe("pin-locked-out");
    now += 2_000;
    expect(await code(verifyProfilePin(p.id, "4321"))).toBe("ok");
    expect(localStorage.getItem("qz_profile_pin_lockout")).toBeNull();
  });

  it("counts the tries left", async () => {
    const p = await createProfile({ name: "Dad", pin: "4321" });
    const e1 = await verifyProfilePin(p.id, "1").catch((e) => e);
    const e2 = await verifyProfilePin(p.id, "9999").catch((e) => e);
    expect([e1.triesLeft, e2.triesLeft]).toEqual([4, 3]);
    expect(profileErrorText(e2)).toBe("Wrong PIN. 3 tries left.");
  });

  it("changes name, avatar, kids flag and PIN after the current PIN", async () => {
    const p = await createProfile({ name: "Dad", pin: "4321" });
    expect(await code(updateProfile(p.id, { name: "X" }, "0000"))).toBe("pin-wrong");
    const v = await updateProfile(p.id, { name: "Papa", avatar: "avatar-07", pin: "" }, "4321");
    expect(v).toMatchObject({ name: "Papa", avatar: "avatar-07", hasPin: false });
    expect(await code(updateProfile(p.id, { pin: "123" }))).toBe("pin-invalid");
    expect(await code(updateProfile("nobody", { name: "x" }))).toBe("not-found");
    // A change of the active profile's kids flag reloads the page.
    setActiveProfileId(p.id);
    await updateProfile(p.id, { isKids: true });
    expect(reloads).toBe(1);
  });

  it("deletes a profile, never the last one, and moves off the active one", async () => {
    const a = await createProfile({ name: "A" });
    setActiveProfileId(a.id);
    localStorage.setItem(`qz_video_quality__p_${a.id}`, "720");
    localStorage.setItem(`qz_prefs__p_${a.id}`, "{}");
    sessionStorage.setItem("qz_profile_chosen", "1");
    await deleteProfile(a.id);
    expect(getActiveProfileId()).toBe("main");
    expect(reloads).toBe(1);
    expect(sessionStorage.getItem("qz_profile_chosen")).toBeNull();
    expect(localStorage.getItem(`qz_video_quality__p_${a.id}`)).toBeNull();
    expect(localStorage.getItem(`qz_prefs__p_${a.id}`)).toBeNull();
    expect(await code(deleteProfile("main"))).toBe("last-profile");
    expect(profileErrorText(new ProfileError("last-profile"))).toBe("You can't delete the last profile.");
  });

  it("resets a PIN with the account's activation code", async () => {
    const p = await createProfile({ name: "Dad", pin: "4321" });
    expect(await code(resetProfilePin(p.id, "CODE-2"))).toBe("code-wrong");
    await resetProfilePin(p.id, " CODE-1 ");
    expect(listProfilesSync().find((x) => x.id === p.id)?.hasPin).toBe(false);
  });
});

describe("kids profiles", () => {
  it("cannot change profiles, and leave for a grown-up profile only with the code or its PIN", async () => {
    const kid = await createProfile({ name: "Kid", isKids: true });
    const dad = await createProfile({ name: "Dad", pin: "4321" });
    setActiveProfileId(kid.id);
    expect(await code(createProfile({ name: "X" }))).toBe("kids-locked");
    expect(await code(updateProfile(kid.id, { name: "X" }))).toBe("kids-locked");
    expect(await code(deleteProfile(dad.id))).toBe("kids-locked");

    expect(await code(switchProfile("main", null))).toBe("kids-exit");
    expect(await code(switchProfile("main", null, { accountCode: "nope" }))).toBe("code-wrong");
    expect(reloads).toBe(0);
    expect(await switchProfile("main", null, { accountCode: "CODE-1" })).toBe(true);
    expect(getActiveProfileId()).toBe("main");

    setActiveProfileId(kid.id);
    expect(await switchProfile(dad.id, "4321")).toBe(true);
    expect(getActiveProfileId()).toBe(dad.id);
    expect(reloads).toBe(2);
  });
});

describe("switching and the gate", () => {
  it("answers false for the active profile and marks the choice for the session", async () => {
    expect(await switchProfile("main", null)).toBe(false);
    expect(sessionStorage.getItem("qz_profile_chosen")).toBe("1");
    expect(await code(switchProfile("ghost", null))).toBe("not-found");
  });

  it("opens on the desktop with two profiles or a PIN, not on a phone, and once per session", async () => {
    expect(needsProfileGate()).toBe(false);
    const b = await createProfile({ name: "B" });
    expect(needsProfileGate()).toBe(true);
    document.documentElement.setAttribute("data-platform", "android");
    expect(needsProfileGate()).toBe(false);
    document.documentElement.setAttribute("data-tv", "");
    expect(needsProfileGate()).toBe(true);
    document.documentElement.removeAttribute("data-tv");
    await updateProfile(b.id, { pin: "1111" });
    setActiveProfileId(b.id);
    expect(needsProfileGate()).toBe(true);
    sessionStorage.setItem("qz_profile_chosen", "1");
    expect(needsProfileGate()).toBe(false);
    expect(getActiveProfile().id).toBe(b.id);
  });
});

describe("PIN hashes and portal codes", () => {
  it("hashes the salted PIN with SHA-256, else FNV-1a", async () => {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc:1234"));
    expect(await hashPin("abc", "1234")).toBe([...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join(""));
    expect([fnv1a32(""), fnv1a32("a"), fnv1a32("foobar")]).toEqual(["811c9dc5", "e40c292c", "bf9cf968"]);
  });

  it.each([
    [{ code: "PIN_INCORRECT", body: { attemptsLeft: 2 } }, "pin-wrong", { triesLeft: 2 }],
    [{ code: "PIN_INCORRECT", body: {} }, "pin-wrong", { triesLeft: 0 }],
    [{ code: "PIN_REQUIRED", body: {} }, "pin-wrong", { triesLeft: 5 }],
    [{ code: "PIN_LOCKED", body: { retryAfterSeconds: 60 } }, "pin-locked-out", { until: 60_000 }],
    [{ code: "RESET_LOCKED", body: {} }, "pin-locked-out", { until: 300_000 }],
    [{ code: "ACCOUNT_CODE_INCORRECT", body: { attemptsLeft: 3 } }, "code-wrong", { triesLeft: 3 }],
    [{ code: "PROFILE_LIMIT_REACHED" }, "too-many", {}],
    [{ code: "PROFILE_NOT_FOUND" }, "not-found", {}],
    [{ code: "PROFILE_HAS_NO_PIN" }, "no-pin", {}],
  ])("maps %j", (e, expected, extra) => {
    profileEnv.now = () => 0;
    const out = profileErrorFrom(Object.assign(new Error("x"), e)) as ProfileError;
    expect(out.code).toBe(expected);
    for (const [k, v] of Object.entries(extra)) expect((out as unknown as Record<string, unknown>)[k]).toBe(v);
  });

  it("passes other failures unchanged and words them by their status", () => {
    const other = Object.assign(new Error("x"), { code: "STATE_CONFLICT", status: 409 });
    expect(profileErrorFrom(other)).toBe(other);
    expect(profileErrorText(other)).toBe("Something went wrong. Try again.");
    expect(profileErrorText(new TypeError("Failed to fetch"))).toBe("You're offline. Try again when you're connected.");
    expect(profileErrorText(new ProfileError("pin-locked-out", { until: 1 }), 0)).toBe("Too many tries. Try again in 1 min.");
  });
});
