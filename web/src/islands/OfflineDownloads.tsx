// The downloads seen from the hub and the personal page: the finished and unfinished counts (when
// this platform downloads at all), the browser's online state, and the notice that leads to
// "/downloads" while offline with something to play.
import { useEffect, useState } from "preact/hooks";
import { DOWNLOADS_CHANGED_EVENT, downloadsSupported, listDownloads } from "../lib/downloads";
import { LOCALE_EVENT, t } from "../lib/i18n";
import "./hub.css";

export interface DownloadCounts {
  supported: boolean;
  ready: number;
  busy: number;
}

export function countDownloads(): DownloadCounts {
  if (typeof window === "undefined" || !downloadsSupported()) return { supported: false, ready: 0, busy: 0 };
  let ready = 0;
  let busy = 0;
  for (const r of listDownloads()) {
    if (r.state === "done") ready++;
    else busy++;
  }
  return { supported: true, ready, busy };
}

/** The counts, read again on every change of the downloads list. */
export function useDownloadCounts(): DownloadCounts {
  const [counts, setCounts] = useState(countDownloads);
  useEffect(() => {
    const onChange = () => setCounts(countDownloads());
    onChange();
    document.addEventListener(DOWNLOADS_CHANGED_EVENT, onChange);
    window.addEventListener("offline", onChange);
    return () => {
      document.removeEventListener(DOWNLOADS_CHANGED_EVENT, onChange);
      window.removeEventListener("offline", onChange);
    };
  }, []);
  return counts;
}

/** The browser's online state, following its online and offline events. */
export function useOnline(): boolean {
  const [online, setOnline] = useState(() => typeof navigator === "undefined" || navigator.onLine !== false);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

export default function OfflineDownloadsBanner() {
  const online = useOnline();
  const { ready } = useDownloadCounts();
  const [, setLocale] = useState(0);
  useEffect(() => {
    const onLocale = () => setLocale((n) => n + 1);
    document.addEventListener(LOCALE_EVENT, onLocale);
    return () => document.removeEventListener(LOCALE_EVENT, onLocale);
  }, []);
  if (online || ready < 1) return null;
  return (
    <a class="hub-offline" href="/downloads" role="status" data-offline-downloads>
      <span class="hub-offline__icon" aria-hidden="true">⬇</span>
      <span>{t("downloads.offlineHome")}</span>
    </a>
  );
}
