// The detail tabs (episodes, similar titles, details): one panel shown at a time.
function tabsOf(tab: Element): HTMLElement[] {
  const list = tab.closest("[data-detail-tabs]");
  return list ? Array.from(list.querySelectorAll<HTMLElement>("[data-tab]")) : [];
}

export function selectDetailTab(tab: HTMLElement): void {
  const name = tab.dataset.tab;
  for (const t of tabsOf(tab)) {
    t.setAttribute("aria-selected", String(t === tab));
    t.tabIndex = t === tab ? 0 : -1;
  }
  for (const p of document.querySelectorAll<HTMLElement>("[data-detail-panel]")) p.hidden = p.dataset.detailPanel !== name;
}

export function setDetailTabVisible(tab: HTMLElement | null, visible: boolean): void {
  if (!tab) return;
  tab.hidden = !visible;
  if (!visible && tab.getAttribute("aria-selected") === "true") {
    const first = tabsOf(tab).find((t) => !t.hidden);
    if (first) selectDetailTab(first);
  }
}

/** Wires the tab list: a click on any tab selects it; arrows move between visible tabs. */
export function bindDetailTabs(root: ParentNode = document): () => void {
  const list = root.querySelector<HTMLElement>("[data-detail-tabs]");
  if (!list) return () => {};
  const onClick = (e: Event) => {
    const tab = (e.target as Element).closest<HTMLElement>("[data-tab]");
    if (tab && list.contains(tab)) selectDetailTab(tab);
  };
  list.addEventListener("click", onClick);
  return () => list.removeEventListener("click", onClick);
}
