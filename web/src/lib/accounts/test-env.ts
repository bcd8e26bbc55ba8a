// Test set-up shared by the account modules' tests: the local portal as the operator, and a clean
// page (storage, module memories) before each test.
// @ts-ignore -- plain JavaScript module of the repository's tools
import { startPortal } from "../../../../tools/portal/index.js";
import { __resetSecretStoreForTests } from "./secret-store";
import { __resetPlaylistDocForTests } from "./playlist-doc";
import { __resetCatalogueCacheForTests } from "../core/catalogue-cache";
import { __resetPanelApiForTests, timing } from "../portal/api";
import { __resetXtreamRequestForTests } from "../xtream/request";
import { clearMirrorPin } from "../xtream/candidates";

export interface TestPortal {
  endpoints: Record<string, string>;
  demoCode: string;
  urls: Record<string, string>;
  control: {
    addFault(rule: Record<string, unknown>): number;
    clearFaults(): void;
    log(q?: Record<string, unknown>): { method: string; path: string; status: number; query: Record<string, string>; headers: Record<string, string> }[];
    clearLog(): void;
    setSettings(patch: Record<string, unknown>): void;
    addAccount(acc: Record<string, unknown>): unknown;
  };
  close(): Promise<void>;
}

export async function startTestPortal(settings: Record<string, unknown> = {}): Promise<TestPortal> {
  return startPortal({ size: "small", port: 0, httpsPort: 0, settings });
}

export function useEndpoints(table: Record<string, string> | undefined): void {
  (window as unknown as { __qzE?: unknown }).__qzE = table ? Object.freeze({ ...table }) : undefined;
}

const realTiming = { ...timing };

/** A fresh page: empty storage, no secrets, no remembered sessions or pins, real clock. */
export function freshPage(): void {
  localStorage.clear();
  sessionStorage.clear();
  for (const part of document.cookie.split(";")) {
    const name = part.split("=")[0]?.trim();
    if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
  __resetPanelApiForTests();
  __resetSecretStoreForTests();
  __resetPlaylistDocForTests();
  __resetCatalogueCacheForTests();
  __resetXtreamRequestForTests();
  clearMirrorPin();
  Object.assign(timing, realTiming);
}
