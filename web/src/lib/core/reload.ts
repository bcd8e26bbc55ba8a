// A page reload that does not undo a navigation the user has started meanwhile. A reload asked for
// while the document is unloading is dropped (the next document starts afresh anyway); one asked
// for during a router navigation waits for the new page and reloads that one.

export interface Reloader {
  reload(): void;
}

export function makeReloader(reloadNow: () => void, win: Window = window, doc: Document = document): Reloader {
  let leaving = false;
  let routing = false;
  let owed = false;
  win.addEventListener("beforeunload", () => {
    leaving = true;
  });
  // A cancelled unload (bfcache restore) makes the page current again.
  win.addEventListener("pageshow", () => {
    leaving = false;
  });
  doc.addEventListener("astro:before-preparation", () => {
    routing = true;
  });
  doc.addEventListener("astro:after-swap", () => {
    routing = false;
    if (owed && !leaving) {
      owed = false;
      reloadNow();
    }
  });
  return {
    reload() {
      if (leaving) return;
      if (routing) owed = true;
      else reloadNow();
    },
  };
}

let shared: Reloader | null = null;

/** Reloads the page unless a navigation is under way (see above). */
export function reloadPage(): void {
  shared ??= makeReloader(() => location.reload());
  shared.reload();
}
