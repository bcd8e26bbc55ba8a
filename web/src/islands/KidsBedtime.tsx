// The bedtime lock of a kids profile (mounted by the layout on every page): from the profile's
// bedtime until 06:00 every video pauses, full screen ends and a dialog offers to switch profile.
import { useEffect, useRef, useState } from "preact/hooks";
import { getActiveProfileId, isKidsProfileActive } from "../lib/core/profile";
import { LOCALE_EVENT, t } from "../lib/i18n";
import { getKidsBedtime, isBedtimeNow } from "../lib/profiles/bedtime";
import { openProfileGate } from "../lib/profiles/profiles";
import { bindModal, type Modal } from "../components/kit/modal";
import "./hub.css";

const CHECK_EVERY_MS = 60_000;

export default function KidsBedtime() {
  const [on, setOn] = useState(false);
  const [, setLocale] = useState(0);
  const dialog = useRef<HTMLDialogElement>(null);
  const modal = useRef<Modal | null>(null);
  useEffect(() => {
    if (!isKidsProfileActive()) return;
    const profile = getActiveProfileId();
    const check = () => setOn(getActiveProfileId() === profile && isKidsProfileActive() && isBedtimeNow(getKidsBedtime(profile)));
    const onVisible = () => document.visibilityState === "visible" && check();
    const onLocale = () => setLocale((n) => n + 1);
    const timer = setInterval(check, CHECK_EVERY_MS);
    document.addEventListener("visibilitychange", onVisible);
    document.addEventListener("astro:page-load", check);
    document.addEventListener(LOCALE_EVENT, onLocale);
    check();
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      document.removeEventListener("astro:page-load", check);
      document.removeEventListener(LOCALE_EVENT, onLocale);
    };
  }, []);
  useEffect(() => {
    const d = dialog.current;
    if (!d) return;
    modal.current ??= bindModal(d);
    if (!on) return modal.current.close();
    for (const v of document.querySelectorAll("video")) v.pause();
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    modal.current.open();
    // The lock stays: Escape and the Back key do not close it.
    const keep = (e: Event) => e.preventDefault();
    const reopen = () => queueMicrotask(() => modal.current?.open());
    d.addEventListener("cancel", keep);
    d.addEventListener("close", reopen);
    return () => {
      d.removeEventListener("cancel", keep);
      d.removeEventListener("close", reopen);
    };
  }, [on]);
  return (
    <dialog ref={dialog} id="qz-kids-bedtime" class="kit-dialog hub-bedtime" aria-labelledby="qz-kids-bedtime-title">
      <div class="kit-dialog__body hub-bedtime__body">
        <span class="hub-bedtime__moon" aria-hidden="true">☾</span>
        <h2 id="qz-kids-bedtime-title">{t("kids.bedtime.title")}</h2>
        <p>{t("kids.bedtime.body")}</p>
        <button type="button" class="btn-primary" onClick={() => openProfileGate("pick")}>
          {t("profiles.switch")}
        </button>
      </div>
    </dialog>
  );
}
