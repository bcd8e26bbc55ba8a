// Arrow-key focus navigation between the nearest focusable elements, grouped in sections.

export type Direction = "left" | "up" | "right" | "down";
type SelectorLike = string | Element | NodeListOf<Element> | Element[];

export interface SectionConfig {
  id?: string;
  selector?: SelectorLike;
  straightOnly?: boolean;
  straightOverlapThreshold?: number;
  rememberSource?: boolean;
  disabled?: boolean;
  defaultElement?: SelectorLike;
  enterTo?: "" | "last-focused" | "default-element";
  leaveFor?: Partial<Record<Direction, SelectorLike>> | null;
  restrict?: "self-first" | "self-only" | "none";
  tabIndexIgnoreList?: string;
  navigableFilter?: ((el: Element, sectionId: string) => boolean) | null;
}

interface Section extends SectionConfig {
  lastFocusedElement?: Element | null;
  previous?: { target: Element; destination: Element; reverse: Direction } | null;
}

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
  element: Element;
  center: { x: number; y: number; left: number; right: number; top: number; bottom: number };
}

const KEYS = ["selector", "straightOnly", "straightOverlapThreshold", "rememberSource", "disabled", "defaultElement", "enterTo", "leaveFor", "restrict", "tabIndexIgnoreList", "navigableFilter"] as const;

const GLOBAL: Required<Omit<SectionConfig, "id">> = {
  selector: "",
  straightOnly: false,
  straightOverlapThreshold: 0.5,
  rememberSource: false,
  disabled: false,
  defaultElement: "",
  enterTo: "",
  leaveFor: null,
  restrict: "self-first",
  tabIndexIgnoreList: "a, input, select, textarea, button, iframe, [contentEditable=true]",
  navigableFilter: null,
};

const KEYMAP: Record<number, Direction> = { 37: "left", 38: "up", 39: "right", 40: "down" };
const REVERSE: Record<Direction, Direction> = { left: "right", up: "down", right: "left", down: "up" };
const EVENT_PREFIX = "sn:";
const ROOT_FOCUSABLE = "button, a[href], input, select, [tabindex]:not([tabindex='-1'])";
const TEXT_INPUT_TYPES = ["", "text", "search", "email", "url", "tel", "password", "number", "date", "datetime-local", "month", "time", "week"];

let sections: Record<string, Section> = {};
let sectionCount = 0;
let defaultSectionId = "";
let lastSectionId = "";
let idPool = 0;
let ready = false;
let paused = false;
let duringFocusChange = false;
let trapRoot: Element | null = null;

// ---------------------------------------------------------------------------------------------
// Geometry

function getRect(el: Element): Rect {
  const cr = el.getBoundingClientRect();
  const r = { left: cr.left, top: cr.top, width: cr.width, height: cr.height } as Rect;
  r.element = el;
  r.right = r.left + r.width;
  r.bottom = r.top + r.height;
  const x = r.left + Math.floor(r.width / 2);
  const y = r.top + Math.floor(r.height / 2);
  r.center = { x, y, left: x, right: x, top: y, bottom: y };
  return r;
}

function partition(rects: Rect[], target: Rect | Rect["center"], threshold: number, overlap: boolean): Rect[][] {
  const groups: Rect[][] = [[], [], [], [], [], [], [], [], []];
  const t = target as Rect;
  const width = overlap ? t.width : 0;
  const height = overlap ? t.height : 0;
  for (const rect of rects) {
    const c = rect.center;
    const x = c.x < target.left ? 0 : c.x <= target.right ? 1 : 2;
    const y = c.y < target.top ? 0 : c.y <= target.bottom ? 1 : 2;
    const id = y * 3 + x;
    groups[id].push(rect);
    if (!overlap || ![0, 2, 6, 8].includes(id)) continue;
    if (rect.left <= target.right - width * threshold) {
      if (id === 2) groups[1].push(rect);
      else if (id === 8) groups[7].push(rect);
    }
    if (rect.right >= target.left + width * threshold) {
      if (id === 0) groups[1].push(rect);
      else if (id === 6) groups[7].push(rect);
    }
    if (rect.top <= target.bottom - height * threshold) {
      if (id === 6) groups[3].push(rect);
      else if (id === 8) groups[5].push(rect);
    }
    if (rect.bottom >= target.top + height * threshold) {
      if (id === 0) groups[3].push(rect);
      else if (id === 2) groups[5].push(rect);
    }
  }
  return groups;
}

type Distance = (r: Rect) => number;

function distances(s: Rect) {
  const pos = (v: number) => Math.max(0, v);
  return {
    plumb: (r: Rect) => pos(r.center.x < s.center.x ? s.center.x - r.right : r.left - s.center.x),
    horizon: (r: Rect) => pos(r.center.y < s.center.y ? s.center.y - r.bottom : r.top - s.center.y),
    targetLeft: (r: Rect) => pos(r.center.x < s.center.x ? s.left - r.right : r.left - s.left),
    targetTop: (r: Rect) => pos(r.center.y < s.center.y ? s.top - r.bottom : r.top - s.top),
    top: (r: Rect) => r.top,
    bottom: (r: Rect) => -1 * r.bottom,
    left: (r: Rect) => r.left,
    right: (r: Rect) => -1 * r.right,
  };
}

function prioritize(priorities: { group: Rect[]; distance: Distance[] }[]): Rect[] | null {
  const found = priorities.find((p) => p.group.length);
  if (!found) return null;
  return found.group
    .map((r, i) => ({ r, i }))
    .sort((a, b) => {
      for (const d of found.distance) {
        const diff = d(a.r) - d(b.r);
        if (diff) return diff;
      }
      return a.i - b.i;
    })
    .map((x) => x.r);
}

function navigate(target: Element, direction: Direction, candidates: Element[], config: Section): Element | null {
  if (!target || !candidates.length) return null;
  const start = getRect(target);
  const rects = candidates.map(getRect);
  const threshold = config.straightOverlapThreshold ?? GLOBAL.straightOverlapThreshold;
  const groups = partition(rects, start, threshold, true);
  const inner = partition(groups[4], start.center, threshold, false);
  const d = distances(start);
  let priorities: { group: Rect[]; distance: Distance[] }[];
  switch (direction) {
    case "left":
      priorities = [
        { group: inner[0].concat(inner[3], inner[6]), distance: [d.plumb, d.top] },
        { group: groups[3], distance: [d.plumb, d.top] },
        { group: groups[0].concat(groups[6]), distance: [d.horizon, d.right, d.targetTop] },
      ];
      break;
    case "right":
      priorities = [
        { group: inner[2].concat(inner[5], inner[8]), distance: [d.plumb, d.top] },
        { group: groups[5], distance: [d.plumb, d.top] },
        { group: groups[2].concat(groups[8]), distance: [d.horizon, d.left, d.targetTop] },
      ];
      break;
    case "up":
      priorities = [
        { group: inner[0].concat(inner[1], inner[2]), distance: [d.horizon, d.left] },
        { group: groups[1], distance: [d.horizon, d.left] },
        { group: groups[0].concat(groups[2]), distance: [d.plumb, d.bottom, d.targetLeft] },
      ];
      break;
    case "down":
      priorities = [
        { group: inner[6].concat(inner[7], inner[8]), distance: [d.horizon, d.left] },
        { group: groups[7], distance: [d.horizon, d.left] },
        { group: groups[6].concat(groups[8]), distance: [d.plumb, d.top, d.targetLeft] },
      ];
      break;
  }
  if (config.straightOnly) priorities.pop();
  const winners = prioritize(priorities);
  if (!winners) return null;
  const prev = config.previous;
  if (config.rememberSource && prev && prev.destination === target && prev.reverse === direction) {
    const back = winners.find((w) => w.element === prev.target);
    if (back) return back.element;
  }
  return winners[0].element;
}

// ---------------------------------------------------------------------------------------------
// Sections and elements

function generateId(): string {
  let id: string;
  do {
    id = `section-${++idPool}`;
  } while (sections[id]);
  return id;
}

function parseSelector(selector: SelectorLike | undefined): Element[] {
  if (!selector) return [];
  if (typeof selector === "string") {
    try {
      return Array.from(document.querySelectorAll(selector));
    } catch (e) {
      console.error(e);
      return [];
    }
  }
  if (selector instanceof Element) return [selector];
  return Array.from(selector as ArrayLike<Element>);
}

function matchSelector(el: Element, selector: SelectorLike | undefined): boolean {
  if (!selector) return false;
  if (typeof selector === "string") {
    try {
      return el.matches(selector);
    } catch (e) {
      console.error(e);
      return false;
    }
  }
  if (selector instanceof Element) return el === selector;
  return Array.from(selector as ArrayLike<Element>).includes(el);
}

function currentFocused(): Element | null {
  const a = document.activeElement;
  return a && a !== document.body ? a : null;
}

function extend<T extends object>(out: T, ...sources: Partial<T>[]): T {
  for (const src of sources) {
    if (!src) continue;
    for (const k of KEYS) {
      const v = (src as Record<string, unknown>)[k];
      if (Object.prototype.hasOwnProperty.call(src, k) && v !== undefined) (out as Record<string, unknown>)[k] = v;
    }
  }
  return out;
}

function confinementRoot(): Element | null {
  return document.fullscreenElement ?? trapRoot;
}

function rendered(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 || r.height > 0;
}

function isNavigable(el: Element | null | undefined, sectionId: string, verifySelector = false): boolean {
  if (!el || !sectionId || !sections[sectionId] || sections[sectionId].disabled) return false;
  if (!rendered(el) || el.hasAttribute("disabled")) return false;
  if (verifySelector && !matchSelector(el, sections[sectionId].selector)) return false;
  const root = confinementRoot();
  if (root && !root.contains(el) && !el.closest("dialog[open]")) return false;
  const filter = sections[sectionId].navigableFilter ?? GLOBAL.navigableFilter;
  if (typeof filter === "function" && filter(el, sectionId) === false) return false;
  return true;
}

function getSectionId(el: Element): string | undefined {
  for (const id in sections) {
    if (!sections[id].disabled && matchSelector(el, sections[id].selector)) return id;
  }
  return undefined;
}

function sectionNavigable(sectionId: string): Element[] {
  return parseSelector(sections[sectionId].selector).filter((el) => isNavigable(el, sectionId));
}

function sectionDefault(sectionId: string): Element | null {
  const def = sections[sectionId].defaultElement;
  if (!def) return null;
  return parseSelector(def).find((el) => isNavigable(el, sectionId, true)) ?? null;
}

function sectionLastFocused(sectionId: string): Element | null {
  const last = sections[sectionId]?.lastFocusedElement;
  return last && isNavigable(last, sectionId, true) ? last : null;
}

function fireEvent(el: Element, type: string, details?: unknown, cancelable = true): boolean {
  const evt = new CustomEvent(EVENT_PREFIX + type, { bubbles: true, cancelable, detail: details });
  return el.dispatchEvent(evt);
}

function focusChanged(el: Element, sectionId: string): void {
  if (!sectionId) sectionId = getSectionId(el) ?? "";
  if (!sectionId) return;
  sections[sectionId].lastFocusedElement = el;
  lastSectionId = sectionId;
}

function focusElement(el: Element, sectionId: string, direction?: Direction): boolean {
  if (!el) return false;
  const current = currentFocused();
  const silentFocus = () => {
    (current as HTMLElement | null)?.blur();
    (el as HTMLElement).focus();
    focusChanged(el, sectionId);
  };
  if (duringFocusChange) {
    silentFocus();
    return true;
  }
  duringFocusChange = true;
  if (paused) {
    silentFocus();
    duringFocusChange = false;
    return true;
  }
  if (current) {
    if (!fireEvent(current, "willunfocus", { nextElement: el, nextSectionId: sectionId, direction, native: false })) {
      duringFocusChange = false;
      return false;
    }
    (current as HTMLElement).blur();
    fireEvent(current, "unfocused", { nextElement: el, nextSectionId: sectionId, direction, native: false }, false);
  }
  if (!fireEvent(el, "willfocus", { previousElement: current, sectionId, direction, native: false })) {
    duringFocusChange = false;
    return false;
  }
  (el as HTMLElement).focus();
  fireEvent(el, "focused", { previousElement: current, sectionId, direction, native: false }, false);
  duringFocusChange = false;
  focusChanged(el, sectionId);
  return true;
}

function focusSection(sectionId?: string): boolean {
  const range: string[] = [];
  const addRange = (id: string) => {
    if (id && !range.includes(id) && sections[id] && !sections[id].disabled) range.push(id);
  };
  if (sectionId) addRange(sectionId);
  else {
    addRange(defaultSectionId);
    addRange(lastSectionId);
    Object.keys(sections).forEach(addRange);
  }
  for (const id of range) {
    const next =
      sections[id].enterTo === "last-focused"
        ? sectionLastFocused(id) ?? sectionDefault(id) ?? sectionNavigable(id)[0]
        : sectionDefault(id) ?? sectionLastFocused(id) ?? sectionNavigable(id)[0];
    if (next) return focusElement(next, id);
  }
  return false;
}

function focusExtendedSelector(selector: SelectorLike, direction?: Direction): boolean {
  if (typeof selector === "string" && sections[selector]) return focusSection(selector);
  const el = parseSelector(selector)[0];
  if (!el) return false;
  const id = getSectionId(el);
  return !!id && isNavigable(el, id) && focusElement(el, id, direction);
}

/** true: went there; false: nothing named; null: leaving that way is forbidden. */
function gotoLeaveFor(sectionId: string, direction: Direction): boolean | null {
  const leaveFor = sections[sectionId].leaveFor;
  const next = leaveFor?.[direction];
  if (next === undefined) return false;
  if (next === "") return null;
  return focusExtendedSelector(next, direction);
}

function firstRootFocusable(): Element | null {
  const root = confinementRoot();
  if (!root) return null;
  return Array.from(root.querySelectorAll(ROOT_FOCUSABLE)).find((el) => rendered(el) && !el.hasAttribute("disabled")) ?? null;
}

function moveFocus(direction: Direction, el: Element, sectionId: string): boolean {
  const config = extend({} as Section, GLOBAL, sections[sectionId]);
  config.previous = sections[sectionId].previous;
  let next: Element | null = null;
  if (config.restrict === "self-only" || config.restrict === "self-first") {
    next = navigate(el, direction, sectionNavigable(sectionId).filter((x) => x !== el), config);
    if (!next && config.restrict === "self-first") {
      const others: Element[] = [];
      for (const id in sections) if (id !== sectionId) others.push(...sectionNavigable(id));
      next = navigate(el, direction, others.filter((x) => x !== el), config);
    }
  } else {
    const all: Element[] = [];
    for (const id in sections) all.push(...sectionNavigable(id));
    next = navigate(el, direction, all.filter((x) => x !== el), config);
  }
  if (next) {
    sections[sectionId].previous = { target: el, destination: next, reverse: REVERSE[direction] };
    const nextSectionId = getSectionId(next);
    if (!nextSectionId) return false;
    if (sectionId !== nextSectionId) {
      const left = gotoLeaveFor(sectionId, direction);
      if (left) return true;
      if (left === null) {
        fireEvent(el, "navigatefailed", { direction }, false);
        return false;
      }
      let enter: Element | null = null;
      switch (sections[nextSectionId].enterTo) {
        case "last-focused":
          enter = sectionLastFocused(nextSectionId) ?? sectionDefault(nextSectionId);
          break;
        case "default-element":
          enter = sectionDefault(nextSectionId);
          break;
      }
      if (enter) next = enter;
    }
    return focusElement(next, nextSectionId, direction);
  }
  if (gotoLeaveFor(sectionId, direction)) return true;
  fireEvent(el, "navigatefailed", { direction }, false);
  return false;
}

function isEditableText(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.tagName === "TEXTAREA") return true;
  if (target.tagName === "INPUT") {
    const type = (target.getAttribute("type") ?? "").toLowerCase();
    return TEXT_INPUT_TYPES.includes(type);
  }
  return (target as HTMLElement).isContentEditable === true || target.getAttribute("contenteditable") === "true";
}

// ---------------------------------------------------------------------------------------------
// Listeners

function onKeyDown(evt: KeyboardEvent): void {
  if (!sectionCount || paused || evt.altKey || evt.ctrlKey || evt.metaKey || evt.shiftKey) return;
  const consume = () => {
    evt.preventDefault();
    evt.stopPropagation();
  };
  const direction = KEYMAP[evt.keyCode];
  if (!direction) {
    if (evt.keyCode === 13) {
      const current = currentFocused();
      if (current && getSectionId(current) && !fireEvent(current, "enter-down")) consume();
    }
    return;
  }
  if ((direction === "left" || direction === "right") && isEditableText(evt.target)) return;
  let current = currentFocused();
  if (!current) {
    const rootEl = firstRootFocusable();
    if (rootEl) {
      focusElement(rootEl, getSectionId(rootEl) ?? "");
      consume();
      return;
    }
    if (lastSectionId) current = sectionLastFocused(lastSectionId);
    if (!current) {
      focusSection();
      consume();
      return;
    }
  }
  const sectionId = getSectionId(current);
  if (!sectionId) return;
  if (fireEvent(current, "willmove", { direction, sectionId, cause: "keydown" })) moveFocus(direction, current, sectionId);
  consume();
}

function onKeyUp(evt: KeyboardEvent): void {
  if (evt.altKey || evt.ctrlKey || evt.metaKey || evt.shiftKey || paused || !sectionCount) return;
  if (evt.keyCode !== 13) return;
  const current = currentFocused();
  if (current && getSectionId(current) && !fireEvent(current, "enter-up")) {
    evt.preventDefault();
    evt.stopPropagation();
  }
}

function onFocus(evt: FocusEvent): void {
  const target = evt.target;
  if (!(target instanceof Element) || !sectionCount || duringFocusChange) return;
  const sectionId = getSectionId(target);
  if (!sectionId) return;
  if (paused) {
    focusChanged(target, sectionId);
    return;
  }
  if (!fireEvent(target, "willfocus", { sectionId, native: true })) {
    duringFocusChange = true;
    (target as HTMLElement).blur();
    duringFocusChange = false;
  } else {
    fireEvent(target, "focused", { sectionId, native: true }, false);
    focusChanged(target, sectionId);
  }
}

function onBlur(evt: FocusEvent): void {
  const target = evt.target;
  if (!(target instanceof Element) || paused || !sectionCount || duringFocusChange || !getSectionId(target)) return;
  if (!fireEvent(target, "willunfocus", { native: true })) {
    duringFocusChange = true;
    setTimeout(() => {
      (target as HTMLElement).focus();
      duringFocusChange = false;
    });
  } else {
    fireEvent(target, "unfocused", { native: true }, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Public object

export const SpatialNavigation = {
  init(): void {
    if (ready) return;
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("focus", onFocus, true);
    window.addEventListener("blur", onBlur, true);
    ready = true;
  },

  uninit(): void {
    window.removeEventListener("blur", onBlur, true);
    window.removeEventListener("focus", onFocus, true);
    window.removeEventListener("keyup", onKeyUp);
    window.removeEventListener("keydown", onKeyDown);
    SpatialNavigation.clear();
    idPool = 0;
    trapRoot = null;
    paused = false;
    ready = false;
  },

  clear(): void {
    sections = {};
    sectionCount = 0;
    defaultSectionId = "";
    lastSectionId = "";
    duringFocusChange = false;
  },

  set(...args: [SectionConfig] | [string, SectionConfig]): void {
    if (typeof args[0] === "object") {
      extend(GLOBAL as SectionConfig, args[0]);
      return;
    }
    const [id, config] = args as [string, SectionConfig];
    if (!sections[id]) throw new Error(`Section "${id}" doesn't exist!`);
    extend(sections[id], config);
  },

  add(...args: [SectionConfig?] | [string, SectionConfig]): string {
    let id: string | undefined;
    let config: SectionConfig = {};
    if (typeof args[0] === "object") {
      config = args[0];
      id = config.id;
    } else if (typeof args[0] === "string") {
      id = args[0];
      config = (args[1] as SectionConfig) ?? {};
    }
    if (!id) id = generateId();
    if (sections[id]) throw new Error(`Section "${id}" has already existed!`);
    sections[id] = {};
    sectionCount++;
    SpatialNavigation.set(id, config);
    return id;
  },

  remove(id: string): boolean {
    if (!id || typeof id !== "string") throw new Error('Please assign the "sectionId"!');
    if (!sections[id]) return false;
    delete sections[id];
    sectionCount--;
    if (lastSectionId === id) lastSectionId = "";
    return true;
  },

  disable(id: string): boolean {
    if (!sections[id]) return false;
    sections[id].disabled = true;
    return true;
  },

  enable(id: string): boolean {
    if (!sections[id]) return false;
    sections[id].disabled = false;
    return true;
  },

  pause(): void {
    paused = true;
  },

  resume(): void {
    paused = false;
  },

  trap(el?: Element | null): void {
    trapRoot = el ?? null;
  },

  focus(elem?: string | Element | boolean, silent?: boolean): boolean {
    if (elem === undefined || typeof elem === "boolean") {
      if (typeof elem === "boolean") silent = elem;
      else {
        const rootEl = firstRootFocusable();
        if (rootEl) return focusElement(rootEl, getSectionId(rootEl) ?? "");
      }
      elem = undefined;
    }
    const autoPause = !paused && !!silent;
    if (autoPause) SpatialNavigation.pause();
    let result = false;
    if (!elem) result = focusSection();
    else if (typeof elem === "string") {
      result = sections[elem] ? focusSection(elem) : focusExtendedSelector(elem);
    } else {
      const id = getSectionId(elem);
      if (id && isNavigable(elem, id)) result = focusElement(elem, id);
    }
    if (autoPause) SpatialNavigation.resume();
    return result;
  },

  move(direction: string, selector?: string): boolean {
    const dir = String(direction).toLowerCase() as Direction;
    if (!REVERSE[dir]) return false;
    const el = selector ? parseSelector(selector)[0] : currentFocused();
    if (!el) return false;
    const sectionId = getSectionId(el);
    if (!sectionId) return false;
    if (!fireEvent(el, "willmove", { direction: dir, sectionId, cause: "api" })) return false;
    return moveFocus(dir, el, sectionId);
  },

  makeFocusable(sectionId?: string): void {
    const apply = (section: Section) => {
      const ignore = section.tabIndexIgnoreList ?? GLOBAL.tabIndexIgnoreList;
      for (const el of parseSelector(section.selector)) {
        if (matchSelector(el, ignore)) continue;
        if (!el.hasAttribute("tabindex")) el.setAttribute("tabindex", "-1");
      }
    };
    if (sectionId) {
      if (!sections[sectionId]) throw new Error(`Section "${sectionId}" doesn't exist!`);
      apply(sections[sectionId]);
    } else {
      for (const id in sections) apply(sections[id]);
    }
  },

  setDefaultSection(sectionId?: string): void {
    if (!sectionId) defaultSectionId = "";
    else if (!sections[sectionId]) throw new Error(`Section "${sectionId}" doesn't exist!`);
    else defaultSectionId = sectionId;
  },
};

export type SpatialNavigationApi = typeof SpatialNavigation;
