import { afterEach, describe, expect, it } from "vitest";
import { t } from "../../lib/i18n";
import { accountCheckDeps, renderDiagnosticInto, runM3UDiagnostic, runXtreamDiagnostic } from "./account-check";

const saved = { ...accountCheckDeps };
afterEach(() => Object.assign(accountCheckDeps, saved));

function serve(answer: (action: string, url: string) => Response | Error) {
  const asked: string[] = [];
  accountCheckDeps.fetch = async (url) => {
    const action = new URL(url).searchParams.get("action") ?? "";
    asked.push(action || url);
    const r = answer(action, url);
    if (r instanceof Error) throw r;
    return r;
  };
  return asked;
}

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });
const account = { serverUrl: "http://tv.example:8080", username: "u", password: "p" };

describe("Xtream account check", () => {
  it("signs in, then counts the three lists; a failing list only warns", async () => {
    serve((action) => {
      if (action === "get_account_info") return json({ user_info: { auth: 1, status: "Active", active_cons: "0", max_connections: "2" } });
      if (action === "get_live_streams") return json([{}, {}, {}]);
      if (action === "get_vod_streams") return json({ movies: [{}] });
      return new Response("busy", { status: 503 });
    });
    const progress: number[] = [];
    const r = await runXtreamDiagnostic(account, { onProgress: (s) => progress.push(s.length) });
    expect(progress).toEqual([1, 2, 3, 4]);
    expect(r.verdict).toBe("warn");
    expect(r.verdictMessage).toBe(t("diagnostic.verdict.partial"));
    const byLabel = Object.fromEntries(r.steps.map((s) => [s.labelKey, s]));
    expect(byLabel["diagnostic.step.auth"]).toMatchObject({ status: "pass", detail: t("diagnostic.detail.accountInfo", { status: "Active", active: "0", max: "2" }) });
    expect(byLabel["diagnostic.step.live"]).toMatchObject({ status: "pass", count: 3 });
    expect(byLabel["diagnostic.step.vod"]).toMatchObject({ status: "pass", count: 1 });
    expect(byLabel["diagnostic.step.series"]).toMatchObject({ status: "warn", reason: "server_error", httpStatus: 503 });
  });

  it.each([
    ["an account active in lower case warns", () => json({ user_info: { auth: 1, status: "active" } }), "warn", "diagnostic.verdict.accountInactive"],
    ["auth 0 is rejected", () => json({ user_info: { auth: "0" } }), "fail", "diagnostic.verdict.authRejected"],
    ["a 401 fails the sign-in", () => new Response("", { status: 401 }), "fail", "diagnostic.verdict.authFailed"],
    ["unreadable JSON", () => new Response("<html>", { status: 200 }), "fail", "diagnostic.verdict.badResponse"],
    ["no status", () => json({ user_info: { auth: 1 } }), "fail", "diagnostic.verdict.badResponse"],
    ["a network failure", () => new TypeError("Failed to fetch"), "fail", "diagnostic.verdict.authFailed"],
  ])("%s", async (_n, reply, verdict, key) => {
    const asked = serve(() => reply());
    const r = await runXtreamDiagnostic(account);
    expect(r.verdict).toBe(verdict);
    expect(r.verdictMessage).toBe(t(key, verdict === "warn" ? { status: "active" } : undefined));
    expect(asked).toEqual(["get_account_info"]);
  });

  it("refuses an address that is not http(s) without a request", async () => {
    const asked = serve(() => json({}));
    const r = await runXtreamDiagnostic({ ...account, serverUrl: "ftp://x" });
    expect([r.verdict, r.steps[0].detail]).toEqual(["fail", t("diagnostic.detail.invalidUrl")]);
    expect(asked).toEqual([]);
  });
});

describe("M3U check", () => {
  it("fetches and counts the entries", async () => {
    serve(() => new Response("#EXTM3U\n#EXTINF:-1,A\nhttp://a\n#EXTINF :-1,B\nhttp://b\n"));
    const r = await runM3UDiagnostic(" http://h/list.m3u ");
    expect(r.verdict).toBe("ok");
    expect(r.steps.at(-1)).toMatchObject({ labelKey: "diagnostic.step.parse", count: 2 });
  });

  it("a header only after the first 4,096 characters fails the parse", async () => {
    serve(() => new Response(`${" ".repeat(4100)}#EXTM3U\n#EXTINF:-1,A\nhttp://a\n`));
    const r = await runM3UDiagnostic("http://h/list.m3u");
    expect(r.verdict).toBe("fail");
    expect(r.verdictMessage).toBe(t("diagnostic.verdict.badResponse"));
  });
});

describe("renderDiagnosticInto", () => {
  it("swaps its own classes and paints steps as text", () => {
    const el = document.createElement("div");
    el.className = "mine";
    renderDiagnosticInto(el, { verdict: "running", verdictMessage: "…", steps: [] });
    expect(el.className).toBe("mine qz-check qz-check--running");
    renderDiagnosticInto(el, { verdict: "fail", verdictMessage: "<b>no</b>", steps: [{ labelKey: "diagnostic.step.auth", status: "fail", latencyMs: 1500, detail: "<i>x</i>" }] });
    expect(el.className).toBe("mine qz-check qz-check--fail");
    expect(el.querySelector("b, i")).toBeNull();
    expect(el.querySelector(".qz-check__icon--settle")?.textContent).toBe("✗");
    expect(el.querySelector(".qz-check__time")?.textContent).toBe("1.5s");
  });
});
