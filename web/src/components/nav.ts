// Navigation entries of the sidebar and the tab bar, and which section a page belongs to.

export type Section = "home" | "livetv" | "reels" | "explore" | "my" | null;

export interface NavEntry {
  section: Exclude<Section, null>;
  href: string;
  key: string;
  label: string;
  icon: string;
}

export const MAIN_ENTRIES: NavEntry[] = [
  { section: "home", href: "/", key: "nav.home", label: "Home", icon: "home" },
  { section: "livetv", href: "/livetv", key: "nav.livetv", label: "Live TV", icon: "device-tv" },
  { section: "reels", href: "/reels", key: "nav.reels", label: "Reels", icon: "video" },
  { section: "explore", href: "/explore", key: "nav.explore", label: "Explore", icon: "compass" },
  { section: "my", href: "/my", key: "nav.my", label: "My Plim", icon: "user-circle" },
];

const SECTIONS: [Exclude<Section, null>, string[]][] = [
  ["home", ["/"]],
  ["livetv", ["/livetv", "/epg"]],
  ["reels", ["/reels"]],
  ["explore", ["/explore", "/library", "/library/series", "/movies/detail", "/series/detail", "/collection", "/mood", "/person", "/recently-added", "/top-rated", "/search"]],
  ["my", ["/my", "/favorites", "/watchlist", "/downloads", "/notifications", "/requests", "/settings"]],
];

/** Pages that load as whole documents (no client router). */
export const WHOLE_DOCUMENT_PATHS = ["/livetv", "/login", "/docs"];

export function normalisePath(path: string): string {
  const p = path.replace(/\/index\.html$/, "").replace(/\/+$/, "");
  return p || "/";
}

export function sectionFor(path: string): Section {
  const p = normalisePath(path);
  return SECTIONS.find(([, paths]) => paths.includes(p))?.[0] ?? null;
}
