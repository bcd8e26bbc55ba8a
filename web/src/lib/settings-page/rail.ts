// The section list beside the groups: which section is current while the page scrolls, the
// highlight that slides under its link, link clicks and a section named by the address fragment.
import type { Visit } from "./visit";

export const TRACK_LINE = 0.22;
const END_SLACK_PX = 4;
const HOLD_MS = 700;

/** The id of the current section: the last one at the end of the scroll, else the one whose top lies nearest the line 22 % down. */
export function currentSectionId(container: HTMLElement, sections: HTMLElement[]): string | null {
  if (!sections.length) return null;
  const visible = sections.filter((s) => s.getClientRects().length && !s.closest("[hidden]"));
  if (container.scrollTop + container.clientHeight >= container.scrollHeight - END_SLACK_PX) {
    return (visible.at(-1) ?? sections.at(-1))!.id;
  }
  const box = container.getBoundingClientRect();
  const line = box.top + container.clientHeight * TRACK_LINE;
  let best: HTMLElement | null = null;
  let bestDistance = Infinity;
  for (const s of visible) {
    const r = s.getBoundingClientRect();
    if (!r.width && !r.height) continue;
    if (r.bottom <= box.top) continue;
    if (r.top >= box.bottom) break;
    const d = Math.abs(r.top - line);
    if (d < bestDistance) {
      best = s;
      bestDistance = d;
    }
  }
  return (best ?? visible[0] ?? sections[0]).id;
}

function quietMotion(): boolean {
  return matchMedia("(prefers-reduced-motion: reduce)").matches || document.documentElement.getAttribute("data-perf-mode") === "on";
}

/** The nearest scrolling ancestor (the layout's content column). */
export function scrollContainerOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === "auto" || o === "scroll") return p;
  }
  return document.scrollingElement as HTMLElement;
}

export interface RailOptions {
  nav: HTMLElement;
  sections: HTMLElement[];
  container: HTMLElement;
  /** Opens what a section needs before it is shown (the Advanced disclosure). */
  reveal: (id: string) => void;
}

/** Installs the tracking for one visit. */
export function installRail(visit: Visit, { nav, sections, container, reveal }: RailOptions): void {
  const links = Array.from(nav.querySelectorAll<HTMLAnchorElement>('a[href^="#"]'));
  const rail = nav.querySelector<HTMLElement>(".settings-nav-rail");
  let heldUntil = 0;
  let pending = false;
  let current: HTMLAnchorElement | null = null;

  const place = (animate: boolean) => {
    if (!rail || !current) return;
    rail.style.transition = animate && nav.hasAttribute("data-rail-ready") && !quietMotion() ? "" : "none";
    rail.style.transform = `translateY(${current.offsetTop}px)`;
    rail.style.height = `${current.offsetHeight}px`;
    rail.hidden = false;
    if (!nav.hasAttribute("data-rail-ready")) visit.frame(() => nav.setAttribute("data-rail-ready", ""));
  };

  const mark = (id: string | null) => {
    const link = links.find((l) => l.hash === `#${id}`) ?? null;
    if (link === current) return;
    current?.removeAttribute("aria-current");
    current = link;
    link?.setAttribute("aria-current", "true");
    place(true);
  };

  const track = () => {
    pending = false;
    if (Date.now() < heldUntil) return;
    mark(currentSectionId(container, sections));
  };
  visit.on(container, "scroll", () => {
    if (pending) return;
    pending = true;
    visit.frame(track);
  }, { passive: true });

  const resized = visit.observe(new ResizeObserver(() => place(false)));
  resized.observe(nav);
  for (const l of links) resized.observe(l);

  for (const link of links) {
    visit.on(link, "click", (e) => {
      e.preventDefault();
      const id = link.hash.slice(1);
      const target = sections.find((s) => s.id === id);
      if (!target) return;
      history.replaceState(history.state, "", `#${id}`);
      reveal(id);
      heldUntil = Date.now() + HOLD_MS;
      mark(id);
      target.scrollIntoView({ behavior: quietMotion() ? "auto" : "smooth", block: "start" });
    });
  }

  const start = decodeURIComponent(location.hash.slice(1));
  const named = start ? sections.find((s) => s.id === start) : undefined;
  visit.frame(() => {
    if (named) {
      reveal(named.id);
      named.scrollIntoView({ behavior: "auto", block: "start" });
      heldUntil = Date.now() + HOLD_MS;
      mark(named.id);
    } else {
      // Another fragment (a browser would scroll to any element it names) leaves the page at the top.
      if (start) container.scrollTop = 0;
      track();
    }
  });
}
