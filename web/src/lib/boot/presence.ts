// The chat-client presence while browsing ("the hub", "Live TV", …).
import { integration } from "./integrations";

const AREAS: [string, string][] = [
  ["/livetv", "Live TV"],
  ["/library", "the library"],
  ["/movies", "Movies"],
  ["/series", "Series"],
  ["/epg", "the EPG grid"],
  ["/search", "Search"],
  ["/favorites", "Favorites"],
  ["/recently-added", "Recently Added"],
  ["/settings", "Settings"],
];

export function presenceArea(path: string): string {
  if (path === "/" || path === "") return "the hub";
  return AREAS.find(([prefix]) => path.startsWith(prefix))?.[1] ?? "the catalog";
}

export async function updateIdlePresence(): Promise<void> {
  const path = location.pathname;
  if (path === "/login" || path.startsWith("/login/")) return;
  try {
    const setIdle = await integration("setIdleRichPresence");
    if (!setIdle) return;
    const getActive = await integration("getActiveEntry");
    const entry = getActive ? await getActive() : null;
    await setIdle({ playlistId: entry?._id ?? "", playlistTitle: entry?.title ?? "", area: presenceArea(path) });
  } catch {
    /* presence is best effort */
  }
}
