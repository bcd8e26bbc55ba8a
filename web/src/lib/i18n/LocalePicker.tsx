// The language picker: "system" or one of the locales; follows language changes.
import { useEffect, useState } from "preact/hooks";
import { getActiveLocale, getAvailableLocales, LOCALE_EVENT, setLocale, t } from "./index";
import { readStoredLocale } from "./locales";

const SYSTEM = "__system";

interface Props {
  class?: string;
  id?: string;
}

function snapshot() {
  const active = getActiveLocale();
  const locales = getAvailableLocales();
  const override = readStoredLocale();
  const activeInfo = locales.find((l) => l.code === active);
  return {
    value: override ? active : SYSTEM,
    systemLabel: override ? t("settings.language.system") : `${t("settings.language.system")} (${activeInfo?.nativeName || active})`,
    ariaLabel: t("settings.language.label"),
    locales,
  };
}

export default function LocalePicker({ class: className = "field-input w-full", id }: Props) {
  const [state, setState] = useState(snapshot);
  useEffect(() => {
    const refresh = () => setState(snapshot());
    refresh();
    document.addEventListener(LOCALE_EVENT, refresh);
    return () => document.removeEventListener(LOCALE_EVENT, refresh);
  }, []);
  return (
    <select
      id={id}
      class={className}
      aria-label={state.ariaLabel}
      value={state.value}
      onChange={(e) => {
        const v = (e.currentTarget as HTMLSelectElement).value;
        void setLocale(v === SYSTEM ? null : v).catch(() => setState(snapshot()));
      }}
    >
      <option value={SYSTEM}>{state.systemLabel}</option>
      {state.locales.map((l) => (
        <option value={l.code} key={l.code}>{`${l.nativeName} (${l.code})`}</option>
      ))}
    </select>
  );
}
