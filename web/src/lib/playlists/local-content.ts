// The device store of playlist texts: IndexedDB "qz_local_content", one text per entry id (an M3U
// text of a local playlist, or the JSON of a custom playlist's document).
import { logger } from "../core/logger";
import { openDatabase, requestResult, transactionDone } from "../catalogue/idb";

export const LOCAL_CONTENT_DB = "qz_local_content";
export const LOCAL_CONTENT_VERSION = 1;
const STORE = "entries";
export const LOCAL_CONTENT_MAX_BYTES = 26_214_400;

let dbPromise: Promise<IDBDatabase> | null = null;

function open(): Promise<IDBDatabase> {
  if (!dbPromise) {
    dbPromise = openDatabase(LOCAL_CONTENT_DB, LOCAL_CONTENT_VERSION, (db) => {
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    }).catch((e) => {
      dbPromise = null;
      throw e;
    });
  }
  return dbPromise;
}

/** UTF-8 length of a text: 1 byte per code point up to U+007F, 2 up to U+07FF, 3 up to U+FFFF, else 4. */
export function utf8ByteLength(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

/** The stored text; "" when there is none or no id; null when the store cannot be read. */
export async function getLocalContent(id: string): Promise<string | null> {
  if (!id) return "";
  try {
    const db = await open();
    const v = await requestResult(db.transaction(STORE, "readonly").objectStore(STORE).get(id));
    return typeof v === "string" ? v : "";
  } catch (e) {
    logger.warn("[qz:local-content] getLocalContent failed:", e);
    return null;
  }
}

/** Stores a text; false without an id, for a text above the size limit, or on failure. */
export async function setLocalContent(id: string, text: string): Promise<boolean> {
  if (!id) return false;
  const size = utf8ByteLength(String(text ?? ""));
  if (size > LOCAL_CONTENT_MAX_BYTES) {
    logger.warn("[qz:local-content] setLocalContent rejected oversize payload:", size, ">", LOCAL_CONTENT_MAX_BYTES);
    return false;
  }
  try {
    const db = await open();
    const tx = db.transaction(STORE, "readwrite");
    tx.objectStore(STORE).put(String(text ?? ""), id);
    await transactionDone(tx);
    return true;
  } catch (e) {
    logger.warn("[qz:local-content] setLocalContent failed:", e);
    return false;
  }
}

/** Test hook: forget the open database. */
export function __resetLocalContentForTests(): void {
  dbPromise?.then((db) => db.close(), () => {});
  dbPromise = null;
}
