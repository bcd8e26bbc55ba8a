// The close-to-tray row of the settings page: only inside the desktop shell on a desktop system.
// The switch follows the stored choice and its change event, so a choice the native core refuses
// (no tray icon) springs back with the store's error toast.
import { useEffect, useState } from "preact/hooks";
import { isShellApp } from "../lib/shell/bridge";
import { LOCALE_EVENT, t } from "../lib/i18n";
import { CLOSE_TO_TRAY_CHANGED_EVENT, isCloseToTrayEnabled, setCloseToTrayEnabled } from "../lib/settings/settings";

const KEYWORDS =
  "close tray minimize quit system tray إغلاق شريط النظام تصغير خروج fermer barre d'état système réduire quitter";

function desktopShell(): boolean {
  return typeof window !== "undefined" && isShellApp() && !/android|iphone|ipad|ipod/i.test(navigator.userAgent);
}

export default function SettingsCloseToTray() {
  const [on, setOn] = useState(isCloseToTrayEnabled);
  const [, setLocale] = useState(0);
  useEffect(() => {
    const changed = (e: Event) => {
      const value = (e as CustomEvent<{ value?: unknown }>).detail?.value;
      setOn(typeof value === "boolean" ? value : isCloseToTrayEnabled());
    };
    const relabel = () => setLocale((n) => n + 1);
    document.addEventListener(CLOSE_TO_TRAY_CHANGED_EVENT, changed);
    document.addEventListener(LOCALE_EVENT, relabel);
    return () => {
      document.removeEventListener(CLOSE_TO_TRAY_CHANGED_EVENT, changed);
      document.removeEventListener(LOCALE_EVENT, relabel);
    };
  }, []);
  if (!desktopShell()) return null;
  return (
    <div class="settings-row" id="close-behavior-section" data-settings-item data-search-keywords={KEYWORDS}>
      <div class="settings-row__text">
        <label class="settings-row__title" for="settings-close-to-tray">
          {t("settings.closeBehavior.trayTitle")}
        </label>
        <p class="settings-row__help">{t("settings.closeBehavior.helper")}</p>
      </div>
      <div class="settings-row__control">
        <input
          type="checkbox"
          role="switch"
          class="settings-switch"
          id="settings-close-to-tray"
          checked={on}
          onChange={(e) => void setCloseToTrayEnabled((e.currentTarget as HTMLInputElement).checked)}
        />
      </div>
    </div>
  );
}
