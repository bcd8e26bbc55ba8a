// Dismissal of the start-up splash.
import { isPerfMode } from "../settings/settings";

function removeSplash(el: Element): void {
  document.documentElement.setAttribute("data-splash-done", "");
  try {
    sessionStorage.setItem("qz_splash_done", "1");
    localStorage.setItem("qz_splash_seen", "1");
  } catch {
    /* storage unavailable */
  }
  el.remove();
}

export function runSplash(): void {
  const el = document.getElementById("qz-app-splash");
  if (!el) return;
  const hold = new URLSearchParams(location.search).has("splash-hold");
  if (hold) {
    document.documentElement.removeAttribute("data-splash-done");
    return;
  }
  if (document.documentElement.hasAttribute("data-splash-done")) {
    el.remove();
    return;
  }
  const reduced = matchMedia("(prefers-reduced-motion: reduce)").matches;
  const quick = reduced || isPerfMode();
  let seen = false;
  try {
    seen = localStorage.getItem("qz_splash_seen") === "1";
  } catch {
    /* storage unavailable */
  }
  const minimum = quick ? 300 : seen ? 0 : 1350;
  const go = () => {
    const wait = Math.max(0, minimum - performance.now());
    setTimeout(() => {
      if (quick) return removeSplash(el);
      el.setAttribute("data-hiding", "true");
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        removeSplash(el);
      };
      el.addEventListener("transitionend", finish, { once: true });
      setTimeout(finish, 600);
    }, wait);
  };
  if (document.readyState === "complete") go();
  else window.addEventListener("load", go, { once: true });
}
