// Hands the downloads client to the layout's boot (the vault's events followed on every page)
// and to sign-out, without loading it before it is needed.
import { wire } from "../core/registry";

wire({
  features: { watchDownloads: async () => (await import("./index")).watchDownloads },
  prepareDownloadsForSignOut: async () => (await import("./sign-out")).prepareDownloadsForSignOut(),
});

// Under automation only: lets end-to-end tests and benchmarks reach the client and sign-out.
if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined") setTimeout(() => {
  const w = window as unknown as { __qzTestHooks?: Record<string, unknown> };
  w.__qzTestHooks = { ...(w.__qzTestHooks ?? {}), downloads: () => import("./index"), accounts: () => import("../accounts/playlists") };
}, 0);
