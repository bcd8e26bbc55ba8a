// Content requests, problem reports and notifications against the local portal: what the portal
// receives, how its refusals come back, the report's context, title links and the report dialog.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage, portalCalls, reloadCataloguePage, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import { entryToCreds } from "../accounts/playlists";
import { ensureLive, ensureSeries, ensureVod } from "../catalogue/loader";
import { saveDocument } from "../accounts/playlist-doc";
import { __resetUsageForTests, EVENTS_KEY, usageTiming } from "./usage";
import { __resetQoeForTests } from "./qoe";
import {
  REPORT_CATEGORIES,
  fetchNotifications,
  listMyRequests,
  markNotificationRead,
  openReportDialog,
  requestStatusKey,
  searchRequestableTitles,
  sendContentRequest,
  sendProblemReport,
  titleHrefForStream,
} from "./requests";

type Report = { account: string; category: string; text?: string; streamId?: unknown; episodeId?: unknown; context: Record<string, unknown> };

let portal: TestPortal;
let code = "";

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());

/** A new account on the portal (its own daily limits), signed in on a fresh page. */
async function freshAccount(options: Record<string, unknown> = {}) {
  freshCataloguePage(portal.endpoints);
  code = `REQ-${Math.random().toString(36).slice(2, 10)}`;
  portal.control.addAccount({ code, ...options });
  return signInToPortal(portal, code);
}

beforeEach(async () => {
  document.head.querySelectorAll('meta[name="x-app-version"]').forEach((m) => m.remove());
  document.getElementById("_qz_toast_container")?.replaceChildren();
  document.body.innerHTML = "";
  portal.control.clearFaults();
  __resetUsageForTests();
  __resetQoeForTests();
  usageTiming.setTimeout = () => 0;
  await freshAccount();
});
afterEach(() => vi.restoreAllMocks());

const reportsOfAccount = () =>
  (portal.control as unknown as { records(name: string): Report[] }).records("reports").filter((r) => r.account === code);
const queuedEvents = () => (JSON.parse(localStorage.getItem(EVENTS_KEY) ?? "[]") as { name: string }[]).map((e) => e.name);

function addVideo(currentTime: number, height: number) {
  const v = document.createElement("video");
  Object.defineProperty(v, "currentTime", { value: currentTime, configurable: true });
  Object.defineProperty(v, "videoHeight", { value: height, configurable: true });
  document.body.appendChild(v);
}

function addVersionMeta(version: string) {
  const m = document.createElement("meta");
  m.name = "x-app-version";
  m.content = version;
  document.head.appendChild(m);
}

describe("sendProblemReport", () => {
  const padded = `   ${"x".repeat(498)} tail of a long text ${"y".repeat(80)}  `;

  it.each([
    {
      name: "a 600-character text is trimmed, then cut to 500; ids, position, quality and version go along",
      text: padded,
      ids: { streamId: 100001, episodeId: 1000001 },
      page: () => (addVideo(12.6, 720), addVersionMeta("1.4.2")),
      want: { text: padded.trim().slice(0, 500), streamId: 100001, episodeId: 1000001, context: { device: "linux", positionSec: 13, quality: "720p", appVersion: "1.4.2" } },
    },
    {
      name: "blank text, no ids, no video and no version leave those fields out",
      text: "  \n ",
      ids: {},
      page: () => {},
      want: { context: { device: "linux" } },
    },
    {
      name: "a video at position 0 with no known height gives neither position nor quality",
      text: "no sound",
      ids: { streamId: 7 },
      page: () => addVideo(0, 0),
      want: { text: "no sound", streamId: 7, context: { device: "linux" } },
    },
    {
      name: "a video whose position is not finite gives no position",
      text: "x",
      ids: {},
      page: () => addVideo(Number.POSITIVE_INFINITY, 1080),
      want: { text: "x", context: { device: "linux", quality: "1080p" } },
    },
  ])("$name", async ({ text, ids, page, want }) => {
    page();
    expect(await sendProblemReport("NO_SOUND", text, ids)).toBe("sent");
    const [sent] = reportsOfAccount();
    const { account: _a, at: _t, ...body } = sent as Report & { at: number };
    expect(body).toEqual({ category: "NO_SOUND", ...want });
    expect(portal.control.log({ path: "/api/app/reports", method: "POST" })[0].headers["content-type"]).toBe("application/json");
  });

  it("reads the context when sending: a position reached after an earlier report is the one reported", async () => {
    addVideo(5, 360);
    await sendProblemReport("BUFFERING", "");
    document.body.innerHTML = "";
    addVideo(95.4, 1080);
    await sendProblemReport("BUFFERING", "");
    expect(reportsOfAccount().map((r) => [r.context.positionSec, r.context.quality])).toEqual([
      [5, "360p"],
      [95, "1080p"],
    ]);
  });

  it.each([
    // A user agent as the desktop window sends it, and the families the portal tells apart.
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", "windows"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148", "ios"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36", "android"],
    ["Mozilla/5.0 (Linux; Android 12; BRAVIA 4K VH2 Build/STT1.211025.001.Z4) AppleWebKit/537.36", "android-tv"],
    ["Mozilla/5.0 (Linux; Android 9; AFTMM Build/PS7633) AppleWebKit/537.36", "android-tv"],
    ["Mozilla/5.0 (Linux; Android 11; SHIELD Android TV) AppleWebKit/537.36", "android-tv"],
    ["Mozilla/5.0 (Linux; Android 12; Chromecast) AppleWebKit/537.36 GoogleTV", "android-tv"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "macos"],
    ["Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.0) AppleWebKit/537.36 (KHTML, like Gecko) Version/6.0 TV Safari/537.36", "tizen"],
    ["Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/87.0 Safari/537.36", "webos"],
    ["curl/8.0", "web"],
    ["", "web"],
  ])("device of %s is %s", async (ua, device) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);
    await sendProblemReport("OTHER", "");
    expect(reportsOfAccount()[0].context.device).toBe(device);
  });

  it("allows five reports a day and answers the sixth with the daily limit, not a success", async () => {
    const outcomes: string[] = [];
    for (let i = 0; i < 6; i++) outcomes.push(await sendProblemReport("OTHER", `r${i}`));
    expect(outcomes).toEqual(["sent", "sent", "sent", "sent", "sent", "dailyLimit"]);
    expect(reportsOfAccount()).toHaveLength(5);
  });

  it("answers blocked for an account the portal refuses reports from", async () => {
    await freshAccount({ reportsBlocked: true });
    expect(await sendProblemReport("NO_SOUND", "hello", { streamId: 1 })).toBe("blocked");
    expect(reportsOfAccount()).toEqual([]);
  });

  it.each([
    ["a server failure", { status: 500 }, 500],
    ["a 400 that is not the daily limit", { status: 400, code: "BAD_CATEGORY" }, 400],
    ["the daily-limit code on another status", { status: 429, code: "DAILY_LIMIT" }, 429],
  ])("throws %s to the caller", async (_name, fault, status) => {
    portal.control.addFault({ method: "POST", path: "/api/app/reports", times: 1, ...fault });
    await expect(sendProblemReport("OTHER", "x")).rejects.toMatchObject({ status });
  });

  it("fails without a session instead of answering sent, and asks nothing", async () => {
    freshCataloguePage(portal.endpoints);
    portal.control.clearLog();
    await expect(sendProblemReport("NO_SOUND", "x")).rejects.toThrow("not signed in");
    await expect(sendContentRequest({ type: "MOVIE", tmdbId: 700001, name: "x" })).rejects.toThrow("not signed in");
    expect(portalCalls(portal)).toEqual([]);
    expect(queuedEvents()).toEqual([]);
  });

  it("lists the categories in the order the dialog shows them", () => {
    expect(REPORT_CATEGORIES).toEqual(["NO_SOUND", "WRONG_AUDIO", "SUBTITLES", "BUFFERING", "WRONG_EPISODE", "MISSING_EPISODE", "BAD_QUALITY", "OTHER"]);
  });
});

describe("content requests", () => {
  it("searches with the query encoded, and finds nothing without a session and without asking", async () => {
    const hits = (await searchRequestableTitles("a&b=c é")) as unknown[];
    expect(Array.isArray(hits)).toBe(true);
    const [call] = portal.control.log({ path: "/api/app/requests/search", method: "GET" });
    expect(call.query).toEqual({ q: "a&b=c é" });

    freshCataloguePage(portal.endpoints);
    portal.control.clearLog();
    expect(await searchRequestableTitles("film")).toEqual([]);
    expect(portalCalls(portal)).toEqual([]);
  });

  it("a title the catalogue has comes back as available with its stream id and name", async () => {
    // The portal's own history names a catalogue film: search for it to learn its ids.
    const mine = (await listMyRequests()) as { id: string; title: string }[];
    const film = mine.find((r) => r.id === "q-old-1")!;
    const hits = (await searchRequestableTitles(film.title)) as { type: string; tmdbId: number; name: string }[];
    const hit = hits.find((h) => h.name === film.title)!;
    const outcome = await sendContentRequest({ type: hit.type, tmdbId: hit.tmdbId, name: hit.name });
    expect(outcome).toMatchObject({ kind: "available", name: film.title });
    expect((outcome as { streamId: number }).streamId).toBeGreaterThanOrEqual(100001);
    expect(queuedEvents()).toEqual(["request_sent"]);
  });

  it.each([
    [700001, false],
    [700002, true],
  ])("a new title (%i) is requested, merged %s, and shows first in the account's requests", async (tmdbId, merged) => {
    expect(await sendContentRequest({ type: "MOVIE", tmdbId, name: `Wanted ${tmdbId}`, year: 2001 })).toEqual({ kind: "requested", merged });
    const mine = (await listMyRequests()) as { title: string; status: string }[];
    expect(mine[0]).toMatchObject({ title: `Wanted ${tmdbId}`, status: "OPEN" });
    expect(portal.control.log({ path: "/api/app/requests", method: "POST" })[0].headers["content-type"]).toBe("application/json");
  });

  it("the second new request of the day gets the daily limit and counts no usage event", async () => {
    await sendContentRequest({ type: "MOVIE", tmdbId: 700001, name: "First" });
    expect(await sendContentRequest({ type: "SERIES", tmdbId: 700004, name: "Second" })).toEqual({ kind: "dailyLimit" });
    expect(queuedEvents()).toEqual(["request_sent"]);
  });

  it("throws other failures and counts nothing", async () => {
    portal.control.addFault({ method: "POST", path: "/api/app/requests", times: 1, status: 503 });
    await expect(sendContentRequest({ type: "MOVIE", tmdbId: 700001, name: "X" })).rejects.toMatchObject({ status: 503 });
    portal.control.addFault({ method: "POST", path: "/api/app/requests", times: 1, status: 400, code: "BAD_REQUEST" });
    await expect(sendContentRequest({ type: "MOVIE", tmdbId: 700001, name: "X" })).rejects.toMatchObject({ status: 400 });
    expect(queuedEvents()).toEqual([]);
  });

  it("an available answer without a name gives an empty name", async () => {
    portal.control.addFault({ method: "POST", path: "/api/app/requests", times: 1, status: 200, body: { data: { available: true, streamId: 100003 } } });
    expect(await sendContentRequest({ type: "MOVIE", tmdbId: 1, name: "X" })).toEqual({ kind: "available", streamId: 100003, name: "" });
  });

  it.each([
    ["RESOLVED", "requests.status.resolved"],
    ["REJECTED", "requests.status.rejected"],
    ["OPEN", "requests.status.open"],
    ["resolved", "requests.status.open"],
    [undefined, "requests.status.open"],
  ])("status %j reads as %s", (status, key) => expect(requestStatusKey(status)).toBe(key));
});

describe("notifications", () => {
  it("lists all or only unread ones, and a notification marked read leaves the unread list", async () => {
    const ids = (list: unknown[]) => (list as { id: string }[]).map((n) => n.id);
    expect(ids(await fetchNotifications())).toEqual(["n1", "n2", "n3", "n4", "n5"]);
    expect(ids(await fetchNotifications(true))).toEqual(["n1", "n2", "n3"]);
    await markNotificationRead("n2");
    expect(ids(await fetchNotifications(true))).toEqual(["n1", "n3"]);
    expect(portalCalls(portal)).toEqual(["GET /notifications", "GET /notifications", "POST /notifications/n2/read", "GET /notifications"]);
    expect(portal.control.log({ path: "/api/app/notifications", method: "GET" }).map((e) => e.query)).toEqual([{}, { unread: "1" }, { unread: "1" }]);
  });

  it("encodes the id in the address", async () => {
    await markNotificationRead("a b/c").catch(() => {});
    expect(portal.control.log({ method: "POST" }).map((e) => e.path)).toEqual(["/api/app/notifications/a%20b%2Fc/read"]);
  });

  it("is empty without a session, without asking", async () => {
    freshCataloguePage(portal.endpoints);
    portal.control.clearLog();
    expect(await fetchNotifications(true)).toEqual([]);
    expect(await listMyRequests()).toEqual([]);
    expect(portalCalls(portal)).toEqual([]);
  });
});

describe("titleHrefForStream", () => {
  it("finds the stream in the cached lists of a reloaded page: film, series, channel or nothing; null without an entry", async () => {
    const entry = await freshAccount();
    const creds = entryToCreds(entry);
    await Promise.all([ensureVod(creds, entry._id), ensureSeries(creds, entry._id), ensureLive(creds, entry._id)]);
    await reloadCataloguePage();
    portal.control.clearLog();
    expect(await titleHrefForStream(100001)).toBe("/movies/detail?id=100001");
    expect(await titleHrefForStream("300001")).toBe("/series/detail?id=300001");
    expect(await titleHrefForStream(1)).toBe("/livetv");
    expect(await titleHrefForStream(999_999)).toBeNull();
    expect(portalCalls(portal)).toEqual([]);

    // Without an active entry nothing is looked up, even though the lists are still cached.
    await saveDocument({ entries: [], selectedId: "" });
    expect(await titleHrefForStream(100001)).toBeNull();
  });
});

describe("openReportDialog", () => {
  const dialogEl = () => document.getElementById("qz-report-dialog") as HTMLDialogElement | null;
  const toasts = () => [...document.querySelectorAll<HTMLElement>("._qz_toast:not([data-leaving])")];

  it("shows the categories in order with the first chosen, a 500-character box and an escaped subtitle; a second opening replaces the first", () => {
    openReportDialog({ streamId: 1 }, "first");
    const d = openReportDialog({ streamId: 1 }, '<img src=x onerror="boom()"> Film')!;
    expect(document.querySelectorAll("#qz-report-dialog")).toHaveLength(1);
    expect(d.open).toBe(true);
    expect(d.classList.contains("qz-report")).toBe(true);
    const radios = [...d.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    expect(radios.map((r) => r.value)).toEqual([...REPORT_CATEGORIES]);
    expect(radios.map((r) => r.checked)).toEqual([true, false, false, false, false, false, false, false]);
    const box = d.querySelector("textarea")!;
    expect([box.maxLength, Number(box.getAttribute("rows")), box.placeholder]).toEqual([500, 3, "Anything else we should know? (optional)"]);
    expect(d.querySelector("img")).toBeNull();
    expect(d.textContent).toContain('<img src=x onerror="boom()"> Film');
    expect(d.textContent).toContain("Report a problem");
    expect([...d.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Cancel", "Send report"]);
  });

  it.each([
    { target: "cancel", click: (d: HTMLDialogElement) => d.querySelector<HTMLButtonElement>("[data-report-cancel]")!.click(), stays: false },
    { target: "the backdrop", click: (d: HTMLDialogElement) => d.dispatchEvent(new MouseEvent("click", { bubbles: true })), stays: false },
    { target: "the form inside", click: (d: HTMLDialogElement) => d.querySelector("form")!.dispatchEvent(new MouseEvent("click", { bubbles: true })), stays: true },
  ])("a click on $target: dialog stays $stays, nothing sent", ({ click, stays }) => {
    const d = openReportDialog({})!;
    click(d);
    expect(dialogEl() !== null).toBe(stays);
    expect(portalCalls(portal)).toEqual([]);
  });

  it.each([
    { outcome: "sent", setup: () => {}, toast: "Report sent. Thanks!", variant: "success", ms: null, stays: false },
    { outcome: "blocked", setup: () => portal.control.addFault({ method: "POST", path: "/api/app/reports", times: 1, status: 403, code: "REPORTS_BLOCKED" }), toast: "Reporting is disabled for your account", variant: "error", ms: 6_000, stays: false },
    { outcome: "dailyLimit", setup: () => portal.control.addFault({ method: "POST", path: "/api/app/reports", times: 1, status: 400, code: "DAILY_LIMIT" }), toast: "You've reached today's report limit (5).", variant: "error", ms: 6_000, stays: true },
    { outcome: "failure", setup: () => portal.control.addFault({ method: "POST", path: "/api/app/reports", times: 1, status: 500 }), toast: "Couldn't send the report.", variant: "error", ms: null, stays: true },
  ])("send with the outcome $outcome shows “$toast”", async ({ outcome, setup, toast, variant, ms, stays }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setup();
    const d = openReportDialog({ streamId: 100001, episodeId: 5 }, "Film")!;
    d.querySelector<HTMLInputElement>('input[value="SUBTITLES"]')!.checked = true;
    d.querySelector("textarea")!.value = "  out of sync  ";
    const send = d.querySelector<HTMLButtonElement>("[data-report-send]")!;
    send.click();
    expect(send.disabled).toBe(true);
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    const [t] = toasts();
    expect(t.textContent).toContain(toast);
    expect(t.dataset.variant).toBe(variant);
    if (ms) expect(t.querySelector<HTMLElement>("._qz_toast_bar")!.style.animation).toContain(`${ms}ms`);
    expect(dialogEl() !== null).toBe(stays);
    expect(send.disabled).toBe(false);
    if (outcome === "sent") expect(reportsOfAccount()).toMatchObject([{ category: "SUBTITLES", text: "out of sync", streamId: 100001, episodeId: 5 }]);
    expect(warn.mock.calls.some((c) => c[0] === "[qz:report] submit failed:")).toBe(outcome === "failure");
  });
});
