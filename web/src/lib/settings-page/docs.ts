// The help page: the operator's documentation site in a frame. Only a cleaned path from the
// address's "p" parameter reaches the frame's address; the frame is sandboxed, sends no referrer,
// and, being another origin, gets nothing of the shell's bridge.
import { getEndpoint, trimTrailingSlashes } from "../portal/endpoints";
import { t } from "../i18n";

/** The documentation site: the operator's public site followed by "/docs". */
export function docsBase(): string {
  const site = trimTrailingSlashes(getEndpoint("site"));
  return site ? `${site}/docs` : "";
}

/**
 * The page path from "p": only ASCII letters, digits, "/", "_" and "-" are kept, leading slashes
 * dropped, and a trailing "/" added to a path that is not empty.
 */
export function docsPath(p: string | null | undefined): string {
  const kept = String(p ?? "").replace(/[^A-Za-z0-9/_-]/g, "").replace(/^\/+/, "");
  return !kept || kept.endsWith("/") ? kept : `${kept}/`;
}

/** The frame's address, or null when no documentation site is configured or the base is not http(s). */
export function docsAddress(base: string, p: string | null | undefined): string | null {
  if (!base) return null;
  let url: URL;
  try {
    url = new URL(`${base}/${docsPath(p)}`);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  url.searchParams.set("embed", "1");
  url.searchParams.set("theme", "dark");
  return url.href;
}

export function initDocsPage(): void {
  const frame = document.getElementById("qz-docs-frame") as HTMLIFrameElement | null;
  const skeleton = document.getElementById("qz-docs-skeleton");
  if (!frame || !skeleton) return;
  const address = docsAddress(docsBase(), new URLSearchParams(location.search).get("p"));
  if (!address) {
    skeleton.removeAttribute("data-i18n");
    skeleton.textContent = t("livetv.serviceUnavailable");
    skeleton.setAttribute("data-state", "failed");
    return;
  }
  const link = document.createElement("link");
  link.rel = "preconnect";
  link.href = new URL(address).origin;
  document.head.appendChild(link);
  frame.addEventListener("load", () => {
    skeleton.hidden = true;
    frame.setAttribute("data-loaded", "true");
  }, { once: true });
  frame.src = address;
}
