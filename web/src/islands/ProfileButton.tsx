// The active profile's avatar (and, in the row variant, its name); opens the profile picker.
import { useEffect, useState } from "preact/hooks";
import { initI18n, LOCALE_EVENT, t } from "../lib/i18n";
import { PROFILES_CHANGED_EVENT, avatarUrl, getActiveProfile, openProfileGate } from "../lib/profiles/profiles";
import "./profile-gate.css";

interface Props {
  variant?: "icon" | "row";
  class?: string;
}

export default function ProfileButton({ variant = "icon", class: cls }: Props) {
  const [profile, setProfile] = useState(() => getActiveProfile());
  useEffect(() => {
    const refresh = () => setProfile(getActiveProfile());
    document.addEventListener(PROFILES_CHANGED_EVENT, refresh);
    document.addEventListener(LOCALE_EVENT, refresh);
    void initI18n().then(refresh, () => {});
    return () => {
      document.removeEventListener(PROFILES_CHANGED_EVENT, refresh);
      document.removeEventListener(LOCALE_EVENT, refresh);
    };
  }, []);
  return (
    <button
      type="button"
      class={`pb-button${cls ? ` ${cls}` : ""}`}
      data-variant={variant}
      aria-label={`${t("profiles.switch")}: ${profile.name}`}
      title={t("profiles.switch")}
      onClick={() => openProfileGate("pick")}
    >
      <img class="pb-avatar" src={avatarUrl(profile.avatar)} width={36} height={36} alt="" />
      {variant === "row" && (
        <span class="pb-text">
          <span class="pb-name">{profile.name}</span>
          <span class="pb-switch">{t("profiles.switch")}</span>
        </span>
      )}
    </button>
  );
}
