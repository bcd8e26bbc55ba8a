// The shell's key-value store: a JSON file under the application-data directory, one in-memory
// copy per file shared by every page. Changes reach the disk on save().
import { invoke } from "./bridge";

export class Store {
  private constructor(readonly path: string) {}

  /** Opens (reading it once per run of the program) the store at a path relative to the data directory. */
  static async load(path: string): Promise<Store> {
    await invoke<string>("plugin:store|load", { path });
    return new Store(path);
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const r = await invoke<{ exists: boolean; value: T }>("plugin:store|get", { path: this.path, key });
    return r.exists ? r.value : undefined;
  }

  /** Sets a JSON value (undefined is stored as null). */
  async set(key: string, value: unknown): Promise<void> {
    await invoke("plugin:store|set", { path: this.path, key, value: value === undefined ? null : value });
  }

  /** Removes a key; true when it was there. */
  delete(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { path: this.path, key });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|has", { path: this.path, key });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>("plugin:store|keys", { path: this.path });
  }

  values<T = unknown>(): Promise<T[]> {
    return invoke<T[]>("plugin:store|values", { path: this.path });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke<[string, T][]>("plugin:store|entries", { path: this.path });
  }

  length(): Promise<number> {
    return invoke<number>("plugin:store|length", { path: this.path });
  }

  /** Empties the store (the file changes on the next save). */
  async clear(): Promise<void> {
    await invoke("plugin:store|clear", { path: this.path });
  }

  /** Writes the store to its file atomically. */
  async save(): Promise<void> {
    await invoke("plugin:store|save", { path: this.path });
  }

  /** Reads the file again, dropping changes that were not saved. */
  async reload(): Promise<void> {
    await invoke("plugin:store|reload", { path: this.path });
  }
}
