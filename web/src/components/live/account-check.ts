// The account check of a playlist source: for an Xtream server, sign in and count the live, film
// and series lists; for an M3U address, fetch and count the playlist. Every step is limited to
// 12 s and ends as a step record, never as a thrown error; the settings page renders the result.
import { getActiveLocale, t } from "../../lib/i18n";
import { providerFetch } from "../../lib/core/net";
import { safeHttpUrl } from "../../lib/accounts/urls";
import { buildApiUrl } from "../../lib/xtream/candidates";
import { classifyProviderError, providerErrorMessage } from "../kit/provider-error";
import "./account-check.css";

export const STEP_LIMIT_MS = 12_000;
const M3U_HEAD_CHARS = 4_096;

export type StepStatus = "pass" | "warn" | "fail";

export interface CheckStep {
  labelKey: string;
  status: StepStatus;
  latencyMs: number;
  detail: string;
  reason?: string;
  httpStatus?: number;
  count?: number;
}

export interface CheckResult {
  steps: CheckStep[];
  verdict: "ok" | "warn" | "fail" | "running";
  verdictMessage: string;
}

/** The outside the checks talk to; tests replace it. */
export const accountCheckDeps = {
  fetch: (url: string, init: RequestInit): Promise<Response> => providerFetch(url, init),
  now: (): number => Date.now(),
};

async function timedFetch(url: string): Promise<{ res: Response; latencyMs: number }> {
  const t0 = accountCheckDeps.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error("timeout")), STEP_LIMIT_MS)));
  try {
    const res = await Promise.race([accountCheckDeps.fetch(url, { signal: AbortSignal.timeout(STEP_LIMIT_MS) }), late]);
    return { res, latencyMs: accountCheckDeps.now() - t0 };
  } finally {
    clearTimeout(timer);
  }
}

function failed(labelKey: string, status: StepStatus, latencyMs: number, c: { kind: string; httpStatus?: number }): CheckStep {
  return { labelKey, status, latencyMs, detail: providerErrorMessage(c as Parameters<typeof providerErrorMessage>[0]), reason: c.kind, httpStatus: c.httpStatus };
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export async function runXtreamDiagnostic(
  account: { serverUrl: string; username: string; password: string },
  o: { onProgress?: (steps: CheckStep[]) => void } = {},
): Promise<CheckResult> {
  const steps: CheckStep[] = [];
  const push = (s: CheckStep) => {
    steps.push(s);
    o.onProgress?.(steps.map((x) => ({ ...x })));
  };
  const done = (verdict: CheckResult["verdict"], key: string, params?: Record<string, unknown>): CheckResult => ({ steps, verdict, verdictMessage: t(key, params) });
  const server = safeHttpUrl(account.serverUrl);
  if (!server || !/^https?:\/\//i.test(account.serverUrl.trim())) {
    push({ labelKey: "diagnostic.step.auth", status: "fail", latencyMs: 0, detail: t("diagnostic.detail.invalidUrl") });
    return done("fail", "diagnostic.verdict.invalidUrl");
  }
  const creds = { host: server, port: "", user: account.username, pass: account.password };
  const t0 = accountCheckDeps.now();
  let info: unknown;
  try {
    const { res, latencyMs } = await timedFetch(buildApiUrl(creds, "get_account_info"));
    if (!res.ok) {
      push(failed("diagnostic.step.auth", "fail", latencyMs, classifyProviderError({ response: res })));
      return done("fail", "diagnostic.verdict.authFailed");
    }
    try {
      info = JSON.parse(await res.text());
    } catch {
      push(failed("diagnostic.step.auth", "fail", latencyMs, { kind: "bad_response" }));
      return done("fail", "diagnostic.verdict.badResponse");
    }
    const ui = isObj(info) && isObj(info.user_info) ? info.user_info : null;
    if (ui && (ui.auth === 0 || ui.auth === "0")) {
      push(failed("diagnostic.step.auth", "fail", latencyMs, { kind: "auth_rejected" }));
      return done("fail", "diagnostic.verdict.authRejected");
    }
    if (!ui || ui.status === undefined || ui.status === null) {
      push(failed("diagnostic.step.auth", "fail", latencyMs, { kind: "bad_response" }));
      return done("fail", "diagnostic.verdict.badResponse");
    }
    const status = String(ui.status);
    push({
      labelKey: "diagnostic.step.auth",
      status: status === "Active" ? "pass" : "warn",
      latencyMs,
      detail: t("diagnostic.detail.accountInfo", { status, active: ui.active_cons ?? "-", max: ui.max_connections ?? "-" }),
    });
    if (status !== "Active") return done("warn", "diagnostic.verdict.accountInactive", { status });
  } catch (e) {
    push(failed("diagnostic.step.auth", "fail", accountCheckDeps.now() - t0, classifyProviderError({ error: e })));
    return done("fail", "diagnostic.verdict.authFailed");
  }
  const lists: [string, string, string[]][] = [
    ["diagnostic.step.live", "get_live_streams", ["streams", "results"]],
    ["diagnostic.step.vod", "get_vod_streams", ["movies", "results"]],
    ["diagnostic.step.series", "get_series", ["series", "results"]],
  ];
  await Promise.all(
    lists.map(async ([labelKey, action, fields]) => {
      const s0 = accountCheckDeps.now();
      try {
        const { res, latencyMs } = await timedFetch(buildApiUrl(creds, action));
        if (!res.ok) return push(failed(labelKey, "warn", latencyMs, classifyProviderError({ response: res })));
        let body: unknown;
        try {
          body = JSON.parse(await res.text());
        } catch {
          return push(failed(labelKey, "warn", latencyMs, { kind: "bad_response" }));
        }
        const list = Array.isArray(body) ? body : isObj(body) ? fields.map((f) => body[f as keyof typeof body]).find(Array.isArray) : undefined;
        if (!Array.isArray(list)) return push(failed(labelKey, "warn", latencyMs, { kind: "bad_response" }));
        push({ labelKey, status: "pass", latencyMs, count: list.length, detail: t("diagnostic.detail.count", { count: list.length.toLocaleString(getActiveLocale()) }) });
      } catch (e) {
        push(failed(labelKey, "warn", accountCheckDeps.now() - s0, classifyProviderError({ error: e })));
      }
    }),
  );
  return steps.some((s) => s.status === "warn") ? done("warn", "diagnostic.verdict.partial") : done("ok", "diagnostic.verdict.allGood");
}

export async function runM3UDiagnostic(address: string, o: { onProgress?: (steps: CheckStep[]) => void } = {}): Promise<CheckResult> {
  const steps: CheckStep[] = [];
  const push = (s: CheckStep) => {
    steps.push(s);
    o.onProgress?.(steps.map((x) => ({ ...x })));
  };
  const done = (verdict: CheckResult["verdict"], key: string): CheckResult => ({ steps, verdict, verdictMessage: t(key) });
  const url = String(address ?? "").trim();
  if (!/^https?:\/\//i.test(url) || !safeHttpUrl(url)) {
    push({ labelKey: "diagnostic.step.fetch", status: "fail", latencyMs: 0, detail: t("diagnostic.detail.invalidUrl") });
    return done("fail", "diagnostic.verdict.invalidUrl");
  }
  const t0 = accountCheckDeps.now();
  let text: string;
  try {
    const { res, latencyMs } = await timedFetch(url);
    if (!res.ok) {
      push(failed("diagnostic.step.fetch", "fail", latencyMs, classifyProviderError({ response: res })));
      return done("fail", "diagnostic.verdict.fetchFailed");
    }
    text = await res.text();
    push({ labelKey: "diagnostic.step.fetch", status: "pass", latencyMs, detail: t("diagnostic.detail.fetchOk", { status: res.status }) });
  } catch (e) {
    push(failed("diagnostic.step.fetch", "fail", accountCheckDeps.now() - t0, classifyProviderError({ error: e })));
    return done("fail", "diagnostic.verdict.fetchFailed");
  }
  const p0 = accountCheckDeps.now();
  if (!/#EXTM3U|#EXTINF\s*:/i.test(text.slice(0, M3U_HEAD_CHARS))) {
    push(failed("diagnostic.step.parse", "fail", accountCheckDeps.now() - p0, { kind: "bad_response" }));
    return done("fail", "diagnostic.verdict.badResponse");
  }
  const count = (text.match(/#EXTINF\s*:/gi) ?? []).length;
  push({ labelKey: "diagnostic.step.parse", status: "pass", latencyMs: accountCheckDeps.now() - p0, count, detail: t("diagnostic.detail.count", { count: count.toLocaleString(getActiveLocale()) }) });
  return done("ok", "diagnostic.verdict.allGood");
}

const ICON: Record<string, string> = { ok: "✓", warn: "!", running: "⋯", fail: "✗" };
const STEP_ICON: Record<StepStatus, string> = { pass: "✓", warn: "!", fail: "✗" };
const TONE: Record<string, string[]> = {
  ok: ["qz-check", "qz-check--ok"],
  warn: ["qz-check", "qz-check--warn"],
  running: ["qz-check", "qz-check--running"],
  fail: ["qz-check", "qz-check--fail"],
};

function latencyText(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

/** Paints a result (or a progress state with the verdict "running") into an element. */
export function renderDiagnosticInto(el: HTMLElement, result: CheckResult): void {
  const previous = el.dataset.diagnosticVerdict;
  for (const c of (el.dataset.diagnosticManaged ?? "").split(" ").filter(Boolean)) el.classList.remove(c);
  const classes = TONE[result.verdict] ?? TONE.fail;
  el.classList.add(...classes);
  el.dataset.diagnosticManaged = classes.join(" ");
  el.dataset.diagnosticVerdict = result.verdict;
  const head = document.createElement("p");
  head.className = "qz-check__head";
  const icon = document.createElement("span");
  icon.className = "qz-check__icon";
  if (result.verdict === "running") icon.classList.add("qz-check__icon--spin");
  else if (previous === "running") icon.classList.add("qz-check__icon--settle");
  icon.textContent = ICON[result.verdict] ?? "✗";
  const message = document.createElement("span");
  message.textContent = result.verdictMessage;
  head.append(icon, message);
  const list = document.createElement("ul");
  list.className = "qz-check__steps";
  for (const s of result.steps) {
    const li = document.createElement("li");
    li.dataset.status = s.status;
    const mark = document.createElement("span");
    mark.className = "qz-check__mark";
    mark.textContent = STEP_ICON[s.status] ?? "·";
    const label = document.createElement("span");
    label.className = "qz-check__label";
    label.textContent = t(s.labelKey);
    const time = document.createElement("span");
    time.className = "qz-check__time";
    time.textContent = latencyText(s.latencyMs);
    const detail = document.createElement("span");
    detail.className = "qz-check__detail";
    detail.textContent = s.detail;
    li.append(mark, label, time, detail);
    list.append(li);
  }
  el.replaceChildren(head, list);
}
