// Web storage helpers.

/** Removes the keys of a storage that pass the test (nothing without a storage). */
export function removeStorageKeys(storage: Storage | undefined, test: (k: string) => boolean): void {
  if (!storage) return;
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k !== null && test(k)) keys.push(k);
  }
  for (const k of keys) storage.removeItem(k);
}
