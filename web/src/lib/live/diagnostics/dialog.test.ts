import { afterEach, describe, expect, it } from "vitest";
import { DIALOG_ID, fmtLatency, fmtSize, openStreamDiagnostic, redactedReport } from "./dialog";
import { streamTestDeps, type StreamReport } from "./stream-test";

const saved = { ...streamTestDeps };
afterEach(() => Object.assign(streamTestDeps, saved));

const until = async (fn: () => boolean) => {
  for (let i = 0; i < 200 && !fn(); i++) await new Promise((r) => setTimeout(r, 5));
  if (!fn()) throw new Error("condition not met");
};

describe("stream test dialog", () => {
  it("shows the redacted address, the verdict and stages as text, and reuses itself", async () => {
    const url = "http://h/live/user/secret/1.ts";
    streamTestDeps.fetch = async (u, init) =>
      new Response(null, { status: init.method === "HEAD" ? 405 : 206, statusText: "<img src=x onerror=alert(1)>", headers: { "content-type": "video/<b>mp2t</b>" } });
    streamTestDeps.browserFetch = async () => {
      throw new TypeError("<script>boom</script>");
    };
    openStreamDiagnostic({ url, title: "<b>Channel</b>" });
    const dialog = document.getElementById(DIALOG_ID) as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    await until(() => !!dialog.querySelector(".qz-stream-test__verdict[data-tone='warn']"));
    expect(dialog.querySelector(".qz-stream-test__title")!.textContent).toBe("<b>Channel</b>");
    expect(dialog.querySelector(".qz-stream-test__address")!.textContent).not.toContain("secret");
    expect(dialog.querySelector("b, img, script")).toBeNull();
    const text = dialog.textContent!;
    expect(text).toContain("Warning");
    expect(text).toContain("HEAD refused (405), checked with a ranged GET");
    expect(text).toContain("<script>boom</script>");
    openStreamDiagnostic({ url: "rtmp://x", title: "" });
    expect(document.querySelectorAll(`#${DIALOG_ID}`)).toHaveLength(1);
    await until(() => dialog.querySelector(".qz-stream-test__verdict")!.textContent!.includes("Info"));
    expect(dialog.querySelector(".qz-stream-test__title")!.textContent).toBe("Stream test");
  });

  it("copies the report with every text redacted", () => {
    const r = { url: "http://u:p@h/live/a/b/1.ts", head: { error: "GET http://h/?password=x failed" }, n: 3 } as unknown as StreamReport;
    const out = JSON.stringify(redactedReport(r));
    expect(out).not.toMatch(/u:p@|\/a\/b\/|password=x/);
    expect(out).toContain('"n":3');
  });

  it.each([
    [null, "-", "-"],
    [512, "512 B", "512 ms"],
    [2048, "2.0 KB", "2.05 s"],
    [3_145_728, "3.0 MB", "3145.73 s"],
  ])("sizes and latencies: %s", (n, size, latency) => {
    expect(fmtSize(n)).toBe(size);
    expect(fmtLatency(n)).toBe(latency);
  });
});
