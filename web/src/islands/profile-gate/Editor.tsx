// The gate's profile editor: name, avatar, kids mode with its bedtime, the PIN (set, change,
// remove) and deletion, confirmed by a second press.
import type { Ref } from "preact";
import { t } from "../../lib/i18n";
import { AVATAR_IDS, NAME_MAX } from "../../lib/profiles/profiles";
import { BEDTIME_CHOICES, formatBedtime } from "../../lib/profiles/bedtime";
import { Avatar } from "./parts";
import type { FormState, GateAction, GateState } from "./state";

interface Props {
  s: GateState;
  form: FormState;
  dispatch: (a: GateAction) => void;
  field: Ref<HTMLInputElement>;
  onSave: () => void;
  onDelete: () => void;
  onBack: () => void;
}

export function Editor({ s, form, dispatch, field, onSave, onDelete, onBack }: Props) {
  const { busy, profiles } = s;
  const change = (patch: Partial<FormState>) => dispatch({ type: "change", patch });
  const hasPin = form.pinChange !== undefined ? form.pinChange !== "" : form.hadPin;
  const newPin = () => dispatch({ type: "newPin" });
  return (
    <form
      class="pg-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <label class="pg-field">
        <span>{t("profiles.name")}</span>
        <input
          ref={field}
          id="pg-name"
          class="pg-input"
          type="text"
          maxLength={NAME_MAX}
          placeholder={t("profiles.namePlaceholder")}
          value={form.name}
          onInput={(e) => change({ name: (e.target as HTMLInputElement).value })}
        />
      </label>
      <fieldset class="pg-field">
        <legend>{t("profiles.avatar")}</legend>
        <div class="pg-avatars" role="radiogroup" aria-label={t("profiles.avatar")}>
          {AVATAR_IDS.map((id, i) => (
            <button
              type="button"
              role="radio"
              class="pg-avatar-choice"
              aria-checked={form.avatar === id ? "true" : "false"}
              aria-label={t("profiles.avatarN", { n: i + 1 })}
              data-avatar={id}
              onClick={() => change({ avatar: id })}
            >
              <Avatar id={id} size={56} />
            </button>
          ))}
        </div>
      </fieldset>
      <label class="pg-switch">
        <input type="checkbox" id="pg-kids" checked={form.isKids} onChange={(e) => change({ isKids: (e.target as HTMLInputElement).checked })} />
        <span>
          <strong>{t("profiles.kids")}</strong>
          <small>{t("profiles.kidsHint")}</small>
        </span>
      </label>
      {form.isKids && (
        <label class="pg-field">
          <span>{t("profiles.bedtime")}</span>
          <select id="pg-bedtime" class="pg-input" value={form.bedtime ?? ""} onChange={(e) => change({ bedtime: (e.target as HTMLSelectElement).value || null })}>
            <option value="">{t("profiles.bedtimeOff")}</option>
            {BEDTIME_CHOICES.map((b) => (
              <option value={b}>{formatBedtime(b)}</option>
            ))}
          </select>
          <small>{t("profiles.bedtimeHint")}</small>
        </label>
      )}
      <div class="pg-field pg-pin-row">
        <span>
          <strong>{t("profiles.pin")}</strong>
          <small>{hasPin ? t("profiles.pinOn") : t("profiles.pinHint")}</small>
        </span>
        {hasPin ? (
          <span class="pg-pin-buttons">
            <button type="button" class="pg-button" id="pg-change-pin" onClick={newPin}>
              {t("profiles.changePin")}
            </button>
            <button type="button" class="pg-button" id="pg-remove-pin" onClick={() => change({ pinChange: "" })}>
              {t("profiles.removePin")}
            </button>
          </span>
        ) : (
          <button type="button" class="pg-button" id="pg-set-pin" onClick={newPin}>
            {t("profiles.setPin")}
          </button>
        )}
      </div>
      <div class="pg-actions">
        {form.id && profiles.length > 1 && (
          <button type="button" class="pg-button pg-danger" id="pg-delete" disabled={busy} onClick={onDelete}>
            {form.confirmDelete ? t("common.delete") : t("profiles.delete")}
          </button>
        )}
        <span class="pg-spacer" />
        <button type="button" class="pg-button" onClick={onBack}>
          {t("common.cancel")}
        </button>
        <button type="submit" class="pg-button pg-primary" id="pg-save" disabled={busy}>
          {t("profiles.save")}
        </button>
      </div>
      {form.confirmDelete && <p class="pg-hint">{t("profiles.deleteConfirm", { name: form.name })}</p>}
    </form>
  );
}
