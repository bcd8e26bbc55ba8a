// The panel shown when a provider's list cannot be loaded, and the classification behind it.
//
//   classifyProviderError({error?, response?, httpStatus?, payload?}) -> {kind, httpStatus?, raw?}
//     kinds: auth_rejected, not_found, rate_limited, server_error, http_error, timeout, cors,
//     unreachable, bad_response, unknown
//   providerErrorMessage(classification) -> the translated one-line reason
//   renderProviderError(host, {providerName?, kind?, detail?, onRetry?}) -> replaces the host's
//     content with the panel (title, reason, time of the attempt, retry button, settings link)
import { getActiveLocale, t } from "../../lib/i18n";
import { ICON_SIGNAL_OFF } from "../../lib/ui/icons";
import { htmlFragment } from "./dom";
import "./kit.css";

export type ProviderErrorKind =
  | "auth_rejected"
  | "not_found"
  | "rate_limited"
  | "server_error"
  | "http_error"
  | "timeout"
  | "cors"
  | "unreachable"
  | "bad_response"
  | "unknown";

export interface ProviderErrorClass {
  kind: ProviderErrorKind;
  httpStatus?: number;
  raw?: string;
}

export type ProviderNoun = "channels" | "movies" | "series" | "EPG" | "content";

const NOUN_KEYS: Record<string, string> = {
  channels: "providerError.kind.channels",
  movies: "providerError.kind.movies",
  series: "providerError.kind.series",
  EPG: "providerError.kind.epg",
  content: "providerError.kind.content",
};

function statusOf(input: { error?: unknown; response?: unknown; httpStatus?: unknown }): number | null {
  for (const v of [input.httpStatus, (input.response as { status?: unknown } | undefined)?.status, (input.error as { status?: unknown } | undefined)?.status]) {
    const n = Number(v);
    if (v !== undefined && v !== null && v !== "" && Number.isFinite(n) && n > 0) return n;
  }
  return null;
}

export function classifyProviderError(input: { error?: unknown; response?: unknown; httpStatus?: unknown; payload?: unknown } = {}): ProviderErrorClass {
  const auth = (input.payload as { user_info?: { auth?: unknown } } | undefined)?.user_info?.auth;
  if (auth === 0 || auth === "0") return { kind: "auth_rejected" };
  const status = statusOf(input);
  if (status !== null) {
    if (status === 401 || status === 403) return { kind: "auth_rejected", httpStatus: status };
    if (status === 404) return { kind: "not_found", httpStatus: status };
    if (status === 429) return { kind: "rate_limited", httpStatus: status };
    if (status >= 500 && status <= 599) return { kind: "server_error", httpStatus: status };
    if (status >= 400 && status <= 599) return { kind: "http_error", httpStatus: status };
  }
  const err = input.error;
  if (err === undefined || err === null) return { kind: "unknown" };
  const name = String((err as { name?: unknown }).name ?? "");
  const message = String(err instanceof Error ? err.message : typeof err === "string" ? err : (err as { message?: unknown }).message ?? err);
  const m = message.toLowerCase();
  if (name === "AbortError" || /timeout|timed out/.test(m)) return { kind: "timeout", raw: message };
  if (/cors|access-control|cross-origin|crossorigin/.test(m)) return { kind: "cors", raw: message };
  if (name === "TypeError" || err instanceof TypeError || /failed to fetch|load failed|networkerror|fetch failed/.test(m)) {
    return { kind: "unreachable", raw: message };
  }
  if (/json|parse|unexpected (token|end)/.test(m)) return { kind: "bad_response", raw: message };
  return { kind: "unknown", raw: message.slice(0, 200) };
}

export function providerErrorMessage(c: ProviderErrorClass | null | undefined): string {
  if (!c?.kind) return t("providerError.classify.unknown");
  return t(`providerError.classify.${c.kind}`, c.httpStatus ? { status: c.httpStatus } : undefined);
}

export interface ProviderErrorOptions {
  providerName?: string | null;
  kind?: ProviderNoun | string;
  detail?: string | null;
  onRetry?: () => Promise<unknown> | unknown;
}

export function renderProviderError(host: HTMLElement, options: ProviderErrorOptions = {}): HTMLElement {
  host.replaceChildren();
  host.setAttribute("data-provider-error", "");
  const panel = document.createElement("div");
  panel.className = "kit-provider-error";
  panel.setAttribute("role", "alert");
  panel.setAttribute("aria-live", "polite");
  const art = document.createElement("div");
  art.className = "kit-provider-error__art";
  art.append(htmlFragment(ICON_SIGNAL_OFF));
  const title = document.createElement("h2");
  title.className = "kit-provider-error__title";
  title.dir = "auto";
  const provider = typeof options.providerName === "string" && options.providerName.trim() ? options.providerName.trim() : t("providerError.fallback");
  title.textContent = t("providerError.title", { provider });
  const sub = document.createElement("p");
  sub.className = "kit-provider-error__sub";
  sub.textContent = t("providerError.sub", { noun: t(NOUN_KEYS[options.kind ?? "content"] ?? NOUN_KEYS.content) });
  panel.append(art, title, sub);
  if (options.detail) {
    const detail = document.createElement("p");
    detail.className = "kit-provider-error__detail";
    detail.textContent = options.detail;
    panel.append(detail);
  }
  const when = document.createElement("p");
  when.className = "kit-provider-error__when";
  const time = new Date().toLocaleTimeString(getActiveLocale(), { hour: "numeric", minute: "2-digit" });
  when.textContent = t("providerError.lastTried", { time });
  panel.append(when);

  const actions = document.createElement("div");
  actions.className = "kit-provider-error__actions";
  const retry = document.createElement("button");
  retry.type = "button";
  retry.className = "btn-primary";
  retry.textContent = t("providerError.tryAgain");
  const settings = document.createElement("a");
  settings.href = "/settings";
  settings.className = "btn";
  settings.textContent = t("providerError.checkSettings");
  actions.append(retry, settings);
  panel.append(actions);

  const restore = () => {
    if (!retry.isConnected) return;
    retry.disabled = false;
    panel.removeAttribute("data-retrying");
    retry.textContent = t("providerError.tryAgain");
  };
  retry.addEventListener("click", () => {
    if (!options.onRetry || retry.disabled) return;
    retry.disabled = true;
    panel.setAttribute("data-retrying", "true");
    retry.textContent = t("providerError.retrying");
    let result: unknown;
    try {
      result = options.onRetry();
    } catch {
      restore();
      return;
    }
    void Promise.resolve(result).then(restore, restore);
  });
  host.append(panel);
  const active = document.activeElement;
  if (!active || active === document.body) retry.focus({ preventScroll: true });
  return panel;
}
