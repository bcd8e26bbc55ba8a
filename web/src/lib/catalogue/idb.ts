// Small promise helpers over IndexedDB shared by the catalogue cache and the local content store.

export type Upgrade = (db: IDBDatabase, oldVersion: number, tx: IDBTransaction) => void;

export function hasIndexedDb(): boolean {
  try {
    return typeof indexedDB !== "undefined" && indexedDB !== null;
  } catch {
    return false;
  }
}

/** Opens a database; rejects with "IDB blocked" when another page holds an older version open. */
export function openDatabase(name: string, version: number, upgrade: Upgrade): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (!hasIndexedDb()) return reject(new Error("IndexedDB unavailable"));
    let req: IDBOpenDBRequest;
    try {
      req = indexedDB.open(name, version);
    } catch (e) {
      return reject(e);
    }
    req.onupgradeneeded = (ev) => {
      try {
        upgrade(req.result, (ev as IDBVersionChangeEvent).oldVersion, req.transaction!);
      } catch (e) {
        req.transaction?.abort();
        reject(e);
      }
    };
    req.onsuccess = () => {
      const db = req.result;
      // A newer page wants to upgrade: let it.
      db.onversionchange = () => db.close();
      resolve(db);
    };
    req.onerror = () => reject(req.error ?? new Error(`IDB open failed: ${name}`));
    req.onblocked = () => reject(new Error("IDB blocked"));
  });
}

export function requestResult<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("IDB request failed"));
  });
}

/** Resolves when the transaction completes; rejects on error or abort (the message says which). */
export function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(Object.assign(new Error("tx error"), { cause: tx.error, phase: "error" }));
    tx.onabort = () => reject(Object.assign(new Error("tx aborted"), { cause: tx.error, phase: "abort" }));
  });
}

/** The key range of every string key that begins with `prefix`. */
export function prefixRange(prefix: string): IDBKeyRange {
  return IDBKeyRange.bound(prefix, `${prefix}\uffff`, false, false);
}
