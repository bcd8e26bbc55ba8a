// "Open log folder" and "Open app data folder": the shell's own directories in the file manager;
// when that fails, the path goes to the clipboard so the user can still get there.
import { t } from "../i18n";
import { logger } from "../core/logger";
import { writeClipboardText } from "../core/clipboard";
import { path, type BaseDirectory } from "../shell/plugins";
import { toast, toastError } from "../ui/toast";
import type { Visit } from "./visit";

interface FolderButton {
  selector: string;
  directory: BaseDirectory;
  logText: string;
  failKey: string;
}

const BUTTONS: FolderButton[] = [
  { selector: "#settings-open-logs", directory: "appLog", logText: "[settings] open log folder failed:", failKey: "settings.storage.openLogsFail" },
  { selector: "#settings-open-appdata", directory: "appData", logText: "[settings] open app data folder failed:", failKey: "settings.storage.openAppDataFail" },
];

export async function openFolder(b: Pick<FolderButton, "directory" | "logText" | "failKey">): Promise<void> {
  let dir: string | null = null;
  try {
    dir = await path.resolveDirectory(b.directory);
    const { openPath } = await import("../shell/opener");
    await openPath(dir);
  } catch (e) {
    logger.warn(b.logText, e);
    if (dir) {
      try {
        await writeClipboardText(dir);
        toast({ title: t("settings.storage.logPathCopied", { dir }) });
        return;
      } catch {
        /* fall through to the error toast */
      }
    }
    toastError(t(b.failKey));
  }
}

export function installFolderButtons(visit: Visit, root: HTMLElement): void {
  for (const b of BUTTONS) {
    const button = root.querySelector<HTMLButtonElement>(b.selector);
    if (button) visit.on(button, "click", () => void openFolder(b));
  }
}
