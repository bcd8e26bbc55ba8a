// The gate's account-code form: the code that resets a forgotten PIN or lets a kids profile
// switch to a grown-up one.
import type { Ref } from "preact";
import { t } from "../../lib/i18n";
import type { ForgotContext, GateAction, GateState } from "./state";

interface Props {
  s: GateState;
  forgot: ForgotContext;
  dispatch: (a: GateAction) => void;
  field: Ref<HTMLInputElement>;
  profileName: string;
  onSubmit: () => void;
  onBack: () => void;
}

export function AccountCode({ s, forgot, dispatch, field, profileName, onSubmit, onBack }: Props) {
  const { code, busy } = s;
  return (
    <form
      class="pg-code"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <p class="pg-hint">{forgot.reason === "kids-exit" ? t("profiles.kidsExitHint", { name: profileName }) : t("profiles.forgotHint")}</p>
      <input
        ref={field}
        id="pg-code"
        class="pg-input"
        type="password"
        autocomplete="off"
        aria-label={t("profiles.accountCode")}
        placeholder={t("profiles.accountCode")}
        value={code}
        disabled={busy}
        onInput={(e) => dispatch({ type: "code", code: (e.target as HTMLInputElement).value })}
      />
      <div class="pg-actions">
        <button type="button" class="pg-button" onClick={onBack}>
          {t("common.cancel")}
        </button>
        <button type="submit" class="pg-button pg-primary" disabled={busy || !code.trim()}>
          {t("profiles.confirm")}
        </button>
      </div>
    </form>
  );
}
