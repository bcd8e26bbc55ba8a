// The gate's PIN pad: four digits, entered to switch, edit or delete (mode "pin", with the way to
// a forgotten PIN) or chosen twice for a new PIN (mode "newPin").
import type { Ref } from "preact";
import { t } from "../../lib/i18n";
import type { GateAction, GateState } from "./state";

interface Props {
  s: GateState;
  dispatch: (a: GateAction) => void;
  field: Ref<HTMLInputElement>;
  label: string;
  onInput: (raw: string) => void;
  onBack: () => void;
}

export function PinPad({ s, dispatch, field, label, onInput, onBack }: Props) {
  const { mode, pin, busy, pinCtx } = s;
  return (
    <div class="pg-pin">
      <div class="pg-dots" aria-hidden="true">
        {[0, 1, 2, 3].map((i) => (
          <span class="pg-dot" data-filled={i < pin.length ? "true" : undefined} />
        ))}
      </div>
      <input
        ref={field}
        id="pg-pin"
        class="pg-pin-input"
        type="password"
        inputMode="numeric"
        autocomplete="off"
        maxLength={4}
        value={pin}
        disabled={busy}
        aria-label={label}
        onInput={(e) => onInput((e.target as HTMLInputElement).value)}
      />
      {mode === "pin" && (
        <button type="button" class="pg-text-button" onClick={() => dispatch({ type: "askCode", forgot: { reason: "pin", id: pinCtx!.id, then: pinCtx!.purpose } })}>
          {t("profiles.forgotPin")}
        </button>
      )}
      <button type="button" class="pg-text-button" onClick={onBack}>
        {t("common.cancel")}
      </button>
    </div>
  );
}
