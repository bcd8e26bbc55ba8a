// The category picker over a small list: counts, pseudo rows, the active category's resets,
// hiding, select mode, search and the address mirror.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { __resetPrefsForTests, addRecent, getHiddenCategories, setAllowedCategories, setCategoryHidden, setCategoryMode, toggleFavorite } from "../../lib/settings/prefs";
import { __resetToastsForTests } from "../../lib/ui/toast";
import { FAVORITES_CAT, mountCategoryPicker, RECENTS_CAT, type CategoryPicker } from "./category-picker";

const P = "movie-category-picker";
const SUFFIXES = ["trigger", "label", "close", "list", "list-status", "mode-hide", "mode-select", "select-actions", "show-selected", "select-all", "select-clear"];

let items: { id: number; category: string }[];
let picker: CategoryPicker | null = null;
let changes: string[];

function mount(url = "/library") {
  history.replaceState(null, "", url);
  document.body.innerHTML =
    SUFFIXES.map((s) => (s === "trigger" || s.startsWith("mode") || s.startsWith("select-") || s === "show-selected" || s === "close" ? `<button id="${P}-${s}"></button>` : `<div id="${P}-${s}"></div>`)).join("") +
    `<dialog id="${P}-dialog"></dialog><input id="${P}-search">`;
  document.getElementById(`${P}-mode-hide`)!.dataset.mode = "hide";
  document.getElementById(`${P}-mode-select`)!.dataset.mode = "select";
  changes = [];
  picker = mountCategoryPicker({
    idPrefix: P,
    kind: "vod",
    activeCatStorageKey: "qz_vod_active_cat",
    urlParam: "cat",
    activeCatChangedEvent: "qz:movie-cat-changed",
    onActiveCatChange: (v) => changes.push(v),
    getActivePlaylistId: () => "pl",
    getItems: () => items,
  });
  picker.rerender();
  return picker;
}

const rows = () => [...document.querySelectorAll<HTMLElement>(".kit-cat-row")].filter((r) => !r.hidden);
const rowText = () => rows().map((r) => `${r.querySelector(".kit-cat-row__label")!.textContent}:${r.querySelector(".kit-cat-row__count")!.textContent}`);
const status = () => document.getElementById(`${P}-list-status`)!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  __resetPrefsForTests();
  __resetToastsForTests();
  items = [
    { id: 1, category: "Drama" },
    { id: 2, category: "Drama" },
    { id: 3, category: "Comedy" },
    { id: 4, category: "" },
  ];
});
afterEach(() => {
  picker?.destroy();
  picker = null;
  vi.useRealTimers();
});

describe("category picker", () => {
  it("lists all, the categories with counts, and pseudo rows only when they hold titles", () => {
    toggleFavorite("pl", "vod", 3);
    toggleFavorite("pl", "vod", 999);
    mount();
    expect(rowText()).toEqual(["Favorites:1", "All categories:4", "Drama:2", "Comedy:1", "Uncategorized:1"]);
    expect(status()).toBe("3 categories");
    addRecent("pl", "vod", 2, "x");
    picker!.refreshPseudoRows();
    expect(rowText()).toContain("Recently watched:1");
  });

  it("takes the category from the address, stores it per profile and mirrors changes into the address", () => {
    mount("/library?cat=Comedy");
    expect(picker!.getActiveCat()).toBe("Comedy");
    expect(document.getElementById(`${P}-label`)!.textContent).toBe("Comedy");
    rows().find((r) => r.dataset.value === "Drama")!.click();
    expect(location.search).toBe("?cat=Drama");
    expect(localStorage.getItem("qz_vod_active_cat")).toBe("Drama");
    expect(changes).toEqual(["Drama"]);
    picker!.destroy();
    mount("/library");
    expect(picker!.getActiveCat()).toBe("Drama");
  });

  it("falls back to all when the active category disappears, and keeps it while the list is empty", () => {
    localStorage.setItem("qz_vod_active_cat", "Gone");
    items = [];
    mount();
    expect(picker!.getActiveCat()).toBe("Gone");
    items = [{ id: 1, category: "Drama" }];
    picker!.rerender();
    expect(picker!.getActiveCat()).toBe("");
    expect(changes).toEqual([""]);
    localStorage.setItem("qz_vod_active_cat", FAVORITES_CAT);
    picker!.destroy();
    mount();
    expect(picker!.getActiveCat()).toBe("");
  });

  it("hiding the active category resets to all and says so for 4 seconds", () => {
    mount("/library?cat=Drama");
    const drama = rows().find((r) => r.dataset.value === "Drama")!;
    drama.querySelector<HTMLButtonElement>("[data-role='hide']")!.click();
    expect(getHiddenCategories("pl", "vod").has("Drama")).toBe(true);
    expect(picker!.getActiveCat()).toBe("");
    expect(document.querySelector("#_qz_toast_container")!.textContent).toContain("Drama is hidden");
    vi.advanceTimersByTime(4_500);
    expect(document.querySelector("#_qz_toast_container li:not([data-leaving])")).toBeNull();
    expect(status()).toBe("2 categories · 1 hidden");
    expect(rowText()).not.toContain("Drama:2");
  });

  it("a category hidden elsewhere while active also resets", () => {
    mount("/library?cat=Comedy");
    setCategoryHidden("pl", "vod", "Comedy", true);
    expect(picker!.getActiveCat()).toBe("");
    expect(picker!.categoryPassesFilter("Comedy")).toBe(false);
  });

  it("in select mode every category passes while nothing is ticked, then only the ticked ones", () => {
    setCategoryMode("pl", "vod", "select");
    mount();
    expect(["Drama", "Comedy", "__none__"].every((k) => picker!.categoryPassesFilter(k))).toBe(true);
    expect(status()).toBe("Pick the categories to show (3 in all)");
    rows().find((r) => r.dataset.value === "Comedy")!.querySelector<HTMLButtonElement>("[data-role='allow']")!.click();
    expect(picker!.categoryPassesFilter("Comedy")).toBe(true);
    expect(picker!.categoryPassesFilter("Drama")).toBe(false);
    expect(status()).toBe("Showing 1 of 3 categories");
    setAllowedCategories("pl", "vod", []);
    expect(picker!.categoryPassesFilter("Drama")).toBe(true);
  });

  it("filters rows by every search word after a pause", () => {
    items.push({ id: 5, category: "Drama Kids" });
    mount();
    const search = document.getElementById(`${P}-search`) as HTMLInputElement;
    search.value = "dra ki";
    search.dispatchEvent(new Event("input"));
    expect(rows()).toHaveLength(5);
    vi.advanceTimersByTime(120);
    expect(rows().map((r) => r.dataset.value)).toEqual(["Drama Kids"]);
    expect(status()).toBe("1 of 4 categories");
    search.value = "";
    search.dispatchEvent(new Event("input"));
    vi.advanceTimersByTime(120);
    expect(rows().map((r) => r.dataset.value)).toEqual(["", "Drama", "Comedy", "__none__", "Drama Kids"]);
  });

  it("takes a value set elsewhere silently", () => {
    mount();
    document.dispatchEvent(new CustomEvent("qz:movie-cat-changed", { detail: RECENTS_CAT }));
    expect(picker!.getActiveCat()).toBe(RECENTS_CAT);
    expect(changes).toEqual([]);
  });
});
