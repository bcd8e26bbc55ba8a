// Downloads at sign-out: unfinished ones are stopped and deleted; finished ones are deleted or
// kept, as the user chooses. Kept records go back into the list after sign-out has wiped local
// storage, without the addresses (the account's secrets go with the sign-out). The vault's device
// key is never touched, so kept downloads play after the next sign-in.
import { fmtBytes } from "../core/format";
import { t } from "../i18n";
import { invoke, isShellApp } from "../shell/bridge";
import { confirmDialog } from "../ui/confirm-dialog";
import { loadSecretStore } from "../accounts/secret-store";
import { releasePlayUrl } from "../portal-services/play";
import { DOWNLOADS_KEY, readDownloads, writeDownloads, type DownloadRecord } from "./records";

async function removeEach(list: DownloadRecord[]): Promise<void> {
  for (const r of list) await invoke("vault_remove", { id: r.id }).catch(() => undefined);
}

export async function prepareDownloadsForSignOut(): Promise<void> {
  if (!isShellApp()) return;
  await loadSecretStore().catch(() => undefined);
  const list = readDownloads();
  const unfinished = list.filter((r) => r.state !== "done");
  const done = list.filter((r) => r.state === "done");
  for (const r of unfinished) if (r.grantUrl) releasePlayUrl(r.grantUrl, { remember: false });
  writeDownloads(done.map((r) => ({ ...r, grantUrl: null })));
  await removeEach(unfinished);
  if (!done.length) return;

  const size = fmtBytes(done.reduce((n, r) => n + r.bytes, 0));
  const remove = await confirmDialog({
    title: t("downloads.signOut.title"),
    message: t("downloads.signOut.message", { count: done.length, size }),
    confirmLabel: t("downloads.signOut.delete"),
    cancelLabel: t("downloads.signOut.keep"),
    destructive: true,
  });
  if (remove) {
    writeDownloads([]);
    await removeEach(done);
    return;
  }
  const kept = done.map(({ url: _u, userAgent: _ua, grantUrl: _g, ...rest }) => ({ ...rest, launched: false }));
  window.addEventListener(
    "pagehide",
    () => {
      try {
        localStorage.setItem(DOWNLOADS_KEY, JSON.stringify(kept));
      } catch {
        /* nothing more can be done while the page goes */
      }
    },
    { once: true },
  );
}
