// The stream test dialog: one modal, reused, that runs the test on an address and paints every
// stage as it comes in. Every text from the network or the address reaches the page as text,
// with credentials redacted.
import { t } from "../../i18n";
import { logger } from "../../core/logger";
import { redactSecrets } from "../../core/redact";
import { writeClipboardText } from "../../core/clipboard";
import { registerDialogFocus } from "../../nav/focus-sections";
import { diagnoseStream, type EndpointProbe, type StreamReport } from "./stream-test";
import { summarizeReport, type Verdict } from "./summary";
import "./stream-test.css";

export const DIALOG_ID = "stream-diagnostic-dialog";
const COPIED_MS = 1_400;

type Tone = "ok" | "warn" | "bad" | "neutral";

interface Parts {
  dialog: HTMLDialogElement;
  title: HTMLElement;
  address: HTMLElement;
  verdict: HTMLElement;
  sections: HTMLElement;
  copy: HTMLButtonElement;
  again: HTMLButtonElement;
  close: HTMLButtonElement;
}

let parts: Parts | null = null;
let focusRegistered = false;
let run = 0;
let current: { url: string; report: StreamReport | null } = { url: "", report: null };

export function fmtSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return "-";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function fmtLatency(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "-";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function build(): Parts {
  const dialog = el("dialog", "qz-stream-test");
  dialog.id = DIALOG_ID;
  dialog.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  const head = el("header", "qz-stream-test__head");
  const headText = el("div", "qz-stream-test__headtext");
  const eyebrow = el("p", "qz-stream-test__eyebrow");
  const title = el("h2", "qz-stream-test__title");
  title.id = `${DIALOG_ID}-title`;
  title.dir = "auto";
  const address = el("p", "qz-stream-test__address");
  address.dir = "ltr";
  headText.append(eyebrow, title, address);
  const close = el("button", "qz-stream-test__close");
  close.type = "button";
  close.innerHTML = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M18 6L6 18M6 6l12 12" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';
  head.append(headText, close);
  const verdict = el("div", "qz-stream-test__verdict");
  verdict.setAttribute("role", "status");
  verdict.setAttribute("aria-live", "polite");
  const sections = el("div", "qz-stream-test__sections");
  const actions = el("div", "qz-stream-test__actions");
  const copy = el("button", "btn");
  copy.type = "button";
  const again = el("button", "btn-primary");
  again.type = "button";
  actions.append(copy, again);
  dialog.append(head, verdict, sections, actions);
  const p: Parts = { dialog, title, address, verdict, sections, copy, again, close };
  close.addEventListener("click", () => closeDialog());
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) closeDialog();
  });
  dialog.addEventListener("close", () => {
    run++;
  });
  again.addEventListener("click", () => void start());
  copy.addEventListener("click", () => void copyReport());
  return p;
}

function closeDialog(): void {
  run++;
  if (parts?.dialog.open) parts.dialog.close();
}

function labels(p: Parts): void {
  (p.dialog.querySelector(".qz-stream-test__eyebrow") as HTMLElement).textContent = t("streamTest.eyebrow");
  p.close.setAttribute("aria-label", t("common.close"));
  p.close.title = t("common.close");
  p.copy.textContent = t("streamTest.copy");
  p.again.textContent = t("streamTest.runAgain");
}

const VERDICT_LABEL: Record<Verdict, string> = {
  ok: "streamTest.reachable",
  warn: "streamTest.warn",
  info: "streamTest.info",
  fail: "streamTest.unreachable",
  unknown: "streamTest.unreachable",
};
const VERDICT_TONE: Record<Verdict, Tone> = { ok: "ok", warn: "warn", info: "neutral", fail: "bad", unknown: "bad" };

function paintVerdict(box: HTMLElement, report: StreamReport | null): void {
  box.replaceChildren();
  if (!report?.finishedAt) {
    box.dataset.tone = "neutral";
    box.append(el("span", "qz-stream-test__dot"), el("span", "qz-stream-test__verdict-label", t("streamTest.probing")));
    return;
  }
  const s = summarizeReport(report);
  box.dataset.tone = VERDICT_TONE[s.verdict];
  box.append(el("strong", "qz-stream-test__verdict-label", t(VERDICT_LABEL[s.verdict])));
  if (s.reason) box.append(el("span", "qz-stream-test__reason", redactSecrets(s.reason)));
}

function line(text: string, tone?: Tone, ltr = false): HTMLElement {
  const p = el("p", "qz-stream-test__line", text);
  if (tone) p.dataset.tone = tone;
  if (ltr) p.dir = "ltr";
  return p;
}

function endpointLines(probe: EndpointProbe): HTMLElement[] {
  if (probe.error) return [line(`${redactSecrets(probe.error)} (${probe.method}, ${fmtLatency(probe.latencyMs)})`, "bad", true)];
  const out = [line(`${probe.status} ${probe.statusText ?? ""}`.trim(), probe.ok ? "ok" : "bad", true)];
  if (probe.contentType) out.push(line(probe.contentType, undefined, true));
  if (probe.contentLength != null) out.push(line(t("streamTest.length", { bytes: probe.contentLength })));
  out.push(line(`${probe.method} · ${fmtLatency(probe.latencyMs)}`, undefined, true));
  if (probe.fallback !== undefined || probe.headStatus !== undefined) {
    out.push(line(t("streamTest.headRejected", { reason: redactSecrets(probe.fallback ?? String(probe.headStatus)) }), "warn"));
  }
  return out;
}

function section(titleKey: string, body: HTMLElement[] | null, emptyKey: string): HTMLElement {
  const s = el("section", "qz-stream-test__section");
  s.append(el("h3", "qz-stream-test__stage", t(titleKey)));
  if (body) s.append(...body);
  else s.append(line(t(emptyKey), "neutral"));
  return s;
}

function paintSections(box: HTMLElement, r: StreamReport | null): void {
  box.replaceChildren();
  if (!r || r.nonHttp) return;
  const done = !!r.finishedAt;
  box.append(section("streamTest.stage.endpoint", r.head ? endpointLines(r.head) : null, "streamTest.pending"));
  if (r.dash) {
    const d = r.dash;
    const body =
      "error" in d && d.error
        ? [line(redactSecrets(d.error), "bad", true)]
        : "videoCodecs" in d
          ? [
              line(t("streamTest.dash.manifest"), d.ok ? "ok" : "bad"),
              ...(d.videoCodecs.length ? [line(d.videoCodecs.join(", "), undefined, true)] : []),
              ...(d.hevc || d.encrypted ? [line([d.hevc ? "HEVC" : "", d.encrypted ? (d.clearKey ? "ClearKey" : t("streamTest.dash.encrypted")) : ""].filter(Boolean).join(" · "))] : []),
              line(`${fmtSize(d.bytes)} · ${fmtLatency(d.latencyMs)}`, undefined, true),
            ]
          : [];
    box.append(section("streamTest.stage.dash", body, "streamTest.pending"));
  } else {
    const pl = r.playlist;
    let body: HTMLElement[] | null = null;
    if (pl && "error" in pl && pl.error) body = [line(redactSecrets(pl.error), "bad", true)];
    else if (pl && "isMaster" in pl) {
      body = [
        line(pl.isMaster ? t("streamTest.masterPlaylist", { n: pl.variantCount }) : t("streamTest.mediaPlaylist", { n: pl.segmentCount }), pl.ok ? "ok" : "bad"),
      ];
      if (!pl.ok) body.push(line(String(pl.status), "bad", true));
      if (pl.topVariant) {
        const v = pl.topVariant;
        const bw = v.bandwidth != null ? (v.bandwidth / 1000).toFixed(0) : "?";
        body.push(line(`${t("streamTest.topVariant", { res: v.resolution || "?", bw })}${v.codecs ? ` (${v.codecs})` : ""}`));
      }
      if (pl.descendedVariant && "error" in pl.descendedVariant) body.push(line(`${redactSecrets(pl.descendedVariant.url)}: ${redactSecrets(pl.descendedVariant.error)}`, "warn", true));
      if (pl.targetDuration != null) body.push(line(t("streamTest.targetDuration", { n: pl.targetDuration })));
      body.push(line(t("streamTest.window", { duration: pl.totalDuration.toFixed(1) })));
      body.push(line(`${fmtSize(pl.bytes)} · ${fmtLatency(pl.latencyMs)}`, undefined, true));
    }
    if (body || !done) box.append(section("streamTest.stage.playlist", body, "streamTest.pending"));
  }
  const seg = r.firstSegment;
  box.append(
    section(
      "streamTest.stage.firstSegment",
      seg ? [...endpointLines(seg), line(t("streamTest.declaredDuration", { n: seg.declaredDuration.toFixed(2) })), line(redactSecrets(seg.url), undefined, true)] : null,
      done ? "streamTest.skipped" : "streamTest.pending",
    ),
  );
  const w = r.webviewProbe;
  let web: HTMLElement[] | null = null;
  if (w && !("skipped" in w)) {
    web = [];
    if ("blocked" in w) {
      web.push(line(t("streamTest.webview.blocked"), "bad"));
      web.push(line(redactSecrets(w.error), "bad", true));
    } else if (w.ok) web.push(line(`${w.status} · ${t("streamTest.webview.allowed")}`, "ok"));
    else web.push(line(String(w.status), "warn", true));
    if ("acao" in w && w.acao) web.push(line(`ACAO: ${w.acao}`, undefined, true));
    web.push(line(fmtLatency(w.latencyMs), undefined, true));
  }
  box.append(section("streamTest.stage.webview", web, done || (w && "skipped" in w) ? "streamTest.skipped" : "streamTest.pending"));
}

function paint(report: StreamReport | null): void {
  if (!parts) return;
  paintVerdict(parts.verdict, report);
  paintSections(parts.sections, report);
}

/** Every text of the report with credentials hidden. */
export function redactedReport(report: StreamReport): unknown {
  const walk = (v: unknown): unknown => {
    if (typeof v === "string") return redactSecrets(v);
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    return v;
  };
  return walk(report);
}

async function copyReport(): Promise<void> {
  const p = parts;
  if (!p || !current.report) return;
  try {
    await writeClipboardText(JSON.stringify(redactedReport(current.report), null, 2));
    p.copy.textContent = t("streamTest.copied");
    setTimeout(() => {
      p.copy.textContent = t("streamTest.copy");
    }, COPIED_MS);
  } catch (e) {
    logger.warn("[qz:diagnostic] copy failed:", e);
  }
}

async function start(): Promise<void> {
  const mine = ++run;
  current.report = null;
  paint(null);
  const report = await diagnoseStream(current.url, (r) => {
    if (mine !== run) return;
    current.report = r;
    paint(r);
  });
  if (mine !== run) return;
  current.report = report;
  paint(report);
}

/** Opens (or reuses) the dialog and tests the address. */
export function openStreamDiagnostic({ url, title }: { url: string; title?: string | null }): void {
  if (!parts || !parts.dialog.isConnected) {
    if (parts?.dialog.open) parts.dialog.close();
    parts = parts ?? build();
    document.body.appendChild(parts.dialog);
  }
  const p = parts;
  if (!focusRegistered && window.SpatialNavigation) {
    focusRegistered = true;
    registerDialogFocus(p.dialog, { defaultElement: `#${DIALOG_ID} .qz-stream-test__close` });
  }
  labels(p);
  current = { url, report: null };
  p.title.textContent = title || t("streamTest.title");
  p.address.textContent = redactSecrets(url);
  if (!p.dialog.open) {
    if (typeof p.dialog.showModal === "function") p.dialog.showModal();
    else p.dialog.setAttribute("open", "");
  }
  requestAnimationFrame(() => p.close.focus());
  void start();
}
