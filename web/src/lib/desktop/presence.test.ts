import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell } from "./test-shell";


let shell: ReturnType<typeof installShell> | null = null;
let fail = false;
async function load() {
  vi.resetModules();
  document.documentElement.setAttribute("data-desktop-shell", "");
  shell = installShell({
    discord_set_activity: () => (fail ? Promise.reject("Discord IPC connect failed: no chat client socket found") : null),
    discord_clear: () => null,
    discord_disconnect: () => Promise.reject("boom"),
  });
  return import("./presence");
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("qz_discord_client_id", "1234");
  fail = false;
});
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.restoreAllMocks();
  document.documentElement.removeAttribute("data-desktop-shell");
});

const sets = () => shell!.calls.filter(([c]) => c === "discord_set_activity").map(([, a]) => a);

describe("presence driver", () => {
  it("sends a title's presence once, in the command's shape", async () => {
    const p = await load();
    expect(p.discordRpcSupported).toBe(true);
    const req = {
      playlistId: "pl1",
      details: "Film",
      state: "",
      largeImage: "poster",
      startTimestamp: 1_700_000_000_999,
      buttons: [{ label: "a", url: "https://a" }, { label: "b", url: "https://b" }, { label: "c", url: "https://c" }],
    };
    await p.setRichPresence(req);
    await p.setRichPresence({ ...req });
    expect(sets()).toEqual([
      {
        clientId: "1234", details: "Film", stateText: null, largeImage: "poster", largeText: null, smallImage: null, smallText: null,
        startTimestamp: 1_700_000_000, buttons: req.buttons.slice(0, 2),
      },
    ]);
  });

  it("stays quiet for muted playlists, requests without a playlist and without a client id", async () => {
    const p = await load();
    localStorage.setItem("qz_discord_muted", JSON.stringify(["muted"]));
    await p.setRichPresence({ playlistId: "muted", details: "x" });
    await p.setRichPresence({ details: "x" });
    await p.setIdleRichPresence({ playlistId: "muted", area: "Live TV" });
    localStorage.removeItem("qz_discord_client_id"); // and no built-in application
    await p.setRichPresence({ playlistId: "pl1", details: "x" });
    expect(sets()).toEqual([]);
  });

  it("idle presence names the area and the playlist, and a zero start is no start", async () => {
    const p = await load();
    await p.setIdleRichPresence({ playlistTitle: "Home", area: "Live TV" });
    await p.setIdleRichPresence({});
    await p.setRichPresence({ playlistId: "pl1", details: "Film", startTimestamp: 0 });
    expect(sets()).toEqual([
      { clientId: "1234", details: "Browsing Live TV", stateText: "Home", largeImage: "logo", largeText: "Plim TV", smallImage: null, smallText: null, startTimestamp: null, buttons: [] },
      { clientId: "1234", details: "Browsing the catalog", stateText: "Idle", largeImage: "logo", largeText: "Plim TV", smallImage: null, smallText: null, startTimestamp: null, buttons: [] },
      expect.objectContaining({ details: "Film", startTimestamp: null }),
    ]);
  });

  it("warns once per run of failures and sends the same request again after a failure or a clear", async () => {
    const p = await load();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fail = true;
    await p.setRichPresence({ playlistId: "pl1", details: "Film" });
    await p.setRichPresence({ playlistId: "pl1", details: "Film" });
    expect(sets().length).toBe(2);
    expect(warn.mock.calls.filter((c) => String(c[0]).includes("[qz:discord] set_activity failed:")).length).toBe(1);
    fail = false;
    await p.setRichPresence({ playlistId: "pl1", details: "Film" });
    await p.clearRichPresence();
    await p.setRichPresence({ playlistId: "pl1", details: "Film" });
    await p.disconnectRichPresence(); // its failure stays inside
    await p.setRichPresence({ playlistId: "pl1", details: "Film" });
    expect(sets().length).toBe(5);
    expect(shell!.names()).toContain("discord_clear");
  });

  it("does nothing outside the desktop shell", async () => {
    vi.resetModules();
    const p = await import("./presence");
    expect(p.discordRpcSupported).toBe(false);
    await expect(p.setRichPresence({ playlistId: "pl1", details: "x" })).resolves.toBeUndefined();
  });
});
