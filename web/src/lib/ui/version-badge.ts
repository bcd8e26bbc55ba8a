// The version badge at the bottom right; becomes an update link when one is available.
import { app } from "../shell/plugins";
import { isShellApp } from "../shell/bridge";
import { t } from "../i18n";
import { logger } from "../core/logger";
import { integration } from "../boot/integrations";
import { ICON_ARROW_UP } from "./icons";

export async function renderVersionBadge(): Promise<void> {
  const badge = document.getElementById("app-version");
  if (!badge) return;
  try {
    if (!isShellApp()) throw new Error("not inside the shell");
    const [name, version] = await Promise.all([app.name(), app.version()]);
    badge.textContent = `${name} v${version}`;
  } catch (e) {
    if (isShellApp()) logger.warn("Could not get app version:", e);
    const meta = document.querySelector<HTMLMetaElement>('meta[name="x-app-version"]')?.content;
    if (meta) badge.textContent = `Plim TV v${meta}`;
  }
  try {
    const check = await integration("cachedUpdateCheck");
    const result = check ? await check() : null;
    if (!result?.updateAvailable) return;
    const link = document.createElement("a");
    link.href = "/settings#update-section";
    link.className = "text-accent";
    link.setAttribute("aria-label", t("settings.about.updateAvailableShort"));
    const icon = document.createElement("span");
    icon.className = "qz-update-blink";
    icon.innerHTML = ICON_ARROW_UP;
    const text = document.createElement("span");
    text.textContent = ` ${t("update.badgeAvailable", { version: result.latestTag ?? "" })}`;
    link.append(icon, text);
    badge.replaceChildren(link);
    badge.setAttribute("data-link", "");
  } catch (e) {
    logger.warn("Update check failed:", e);
  }
}
