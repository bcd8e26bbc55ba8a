// The text of a local playlist ("qz-local://<entry id>"): the device store, else the inline copy
// an older version left in the entry (moved into the store on first read).
import { logger } from "../core/logger";
import { LOCAL_M3U_SCHEME } from "../accounts/creds";
import { findEntrySync, loadDocument } from "../accounts/playlist-doc";
import { updateEntry } from "../accounts/playlists";
import { getLocalContent, setLocalContent } from "./local-content";

export async function readLocalM3UContent(host: string): Promise<string> {
  if (typeof host !== "string" || !host.startsWith(LOCAL_M3U_SCHEME)) return "";
  const id = host.slice(LOCAL_M3U_SCHEME.length);
  const stored = await getLocalContent(id);
  if (stored === null) throw new Error("local-m3u storage unavailable");
  if (stored) return stored;
  await loadDocument();
  const inline = findEntrySync(id)?.content;
  if (typeof inline !== "string" || !inline) return "";
  if (await setLocalContent(id, inline)) {
    try {
      await updateEntry(id, { content: undefined });
    } catch (e) {
      logger.warn("[qz:local-content] inline playlist cleanup failed:", e);
    }
  }
  return inline;
}
