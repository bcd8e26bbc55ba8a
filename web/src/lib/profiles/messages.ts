// The text the profile gate shows for a failure.
import { t } from "../i18n";
import { ProfileError } from "./profiles";

export function profileErrorText(e: unknown, now: number = Date.now()): string {
  if (e instanceof ProfileError) {
    switch (e.code) {
      case "pin-wrong":
        return t("profiles.pinWrong", { n: e.triesLeft ?? 0 });
      case "pin-locked-out":
        return t("profiles.pinLocked", { m: Math.max(1, Math.ceil(((e.until ?? now) - now) / 60_000)) });
      case "code-wrong":
        return t("profiles.codeWrong");
      case "last-profile":
        return t("profiles.lastProfile");
      case "name-required":
        return t("profiles.nameRequired");
      case "too-many":
        return t("profiles.tooMany");
      case "pin-invalid":
        return t("profiles.newPin");
      case "pin-offline":
        return t("profiles.pinOffline");
      case "kids-locked":
        return t("profiles.kidsLocked");
      case "not-found":
        return t("profiles.notFound");
      default:
        break;
    }
  }
  const status = (e as { status?: unknown })?.status;
  return typeof status === "number" ? t("profiles.failed") : t("profiles.offline");
}
