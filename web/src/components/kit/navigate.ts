// Going to an address from code, as a link of the page would: the client router for its pages,
// a whole-document load for the pages that load whole ("/livetv", "/login", "/docs").
//
//   goTo(href) -> promise settled once the navigation has been started
import { navigate } from "astro:transitions/client";
import { WHOLE_DOCUMENT_PATHS, normalisePath } from "../nav";

export async function goTo(href: string): Promise<void> {
  const url = new URL(href, location.href);
  const routed = !!document.querySelector('meta[name="astro-view-transitions-enabled"]');
  if (url.origin !== location.origin || !routed || WHOLE_DOCUMENT_PATHS.includes(normalisePath(url.pathname))) {
    location.assign(url.href);
    return;
  }
  await navigate(url.pathname + url.search + url.hash);
}
