// The profile gate: a full-screen picker over the page, the PIN pad, the account-code form and the
// profile editor. Opened at start when a profile must be chosen, after a fresh sign-in, and on
// "qz:open-profiles".
import { useEffect, useRef, useState } from "preact/hooks";
import { initI18n, LOCALE_EVENT, t } from "../lib/i18n";
import { isKidsProfileActive, getActiveProfileId } from "../lib/core/profile";
import {
  OPEN_PROFILES_EVENT,
  PROFILES_CHANGED_EVENT,
  avatarUrl,
  AVATAR_IDS,
  createProfile,
  deleteProfile,
  listProfiles,
  listProfilesSync,
  MAX_PROFILES,
  NAME_MAX,
  needsProfileGate,
  resetProfilePin,
  switchProfile,
  updateProfile,
  verifyProfilePin,
  type ProfileView,
} from "../lib/profiles/profiles";
import { BEDTIME_CHOICES, formatBedtime, getKidsBedtime, setKidsBedtime } from "../lib/profiles/bedtime";
import { profileErrorText } from "../lib/profiles/messages";
import { WELCOME_FLAG } from "../lib/accounts/login";
import "./profile-gate.css";

type Mode = "pick" | "manage" | "pin" | "newPin" | "forgot" | "form";
type PinPurpose = "switch" | "edit" | "delete";

interface PinContext {
  purpose: PinPurpose;
  id: string;
}

interface FormState {
  id: string | null;
  name: string;
  avatar: string;
  isKids: boolean;
  bedtime: string | null;
  hadPin: boolean;
  /** undefined: unchanged; "": remove; four digits: the new PIN. */
  pinChange: string | undefined;
  currentPin: string | null;
  confirmDelete: boolean;
  dirty: boolean;
  unsavedWarned: boolean;
}

interface ForgotContext {
  /** "kids-exit": leaving a kids profile for a grown-up one; "pin": a forgotten PIN. */
  reason: "kids-exit" | "pin";
  id: string;
  then?: PinPurpose;
}

const TRAP_FRAMES = 300;

function useLocaleTick(): void {
  const [, set] = useState(0);
  useEffect(() => {
    const on = () => set((n) => n + 1);
    document.addEventListener(LOCALE_EVENT, on);
    void initI18n().then(on, () => {});
    return () => document.removeEventListener(LOCALE_EVENT, on);
  }, []);
}

function Avatar({ id, size }: { id: string; size: number }) {
  return <img class="pg-avatar" src={avatarUrl(id)} width={size} height={size} alt="" draggable={false} />;
}

function LockIcon() {
  return (
    <svg class="pg-lock" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d="M5 13a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2z" />
      <path d="M8 11V7a4 4 0 1 1 8 0v4" />
    </svg>
  );
}

function PencilIcon() {
  return (
    <svg class="pg-pencil" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d="M4 20h4L18.5 9.5a2.83 2.83 0 0 0-4-4L4 16v4" />
      <path d="M13.5 6.5l4 4" />
    </svg>
  );
}

export default function ProfileGate() {
  useLocaleTick();
  const [open, setOpen] = useState(false);
  const [forced, setForced] = useState(false);
  const [welcome, setWelcome] = useState(false);
  const [mode, setMode] = useState<Mode>("pick");
  const [profiles, setProfiles] = useState<ProfileView[]>(() => listProfilesSync());
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [pinCtx, setPinCtx] = useState<PinContext | null>(null);
  const [pin, setPin] = useState("");
  const [firstPin, setFirstPin] = useState<string | null>(null);
  const [forgot, setForgot] = useState<ForgotContext | null>(null);
  const [code, setCode] = useState("");
  const [form, setForm] = useState<FormState | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const pinField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  const activeId = getActiveProfileId();
  const kids = isKidsProfileActive();
  const refresh = () => setProfiles(listProfilesSync());

  const show = (m: Mode, isForced = false, isWelcome = false) => {
    setMode(m);
    setForced(isForced);
    setWelcome(isWelcome);
    setError("");
    setOpen(true);
    void listProfiles().then(setProfiles, () => {});
  };

  const close = () => {
    setOpen(false);
    setMode("pick");
    setPinCtx(null);
    setForm(null);
    setForgot(null);
    setError("");
  };

  // Opening at start, on request, and following the list.
  useEffect(() => {
    let welcomeFlag: string | null = null;
    try {
      welcomeFlag = sessionStorage.getItem(WELCOME_FLAG);
      sessionStorage.removeItem(WELCOME_FLAG);
    } catch {
      /* no session storage */
    }
    if (needsProfileGate()) show("pick", true);
    else if (welcomeFlag === "1") show("pick", false, true);
    const onOpen = (e: Event) => {
      const requested = (e as CustomEvent<{ mode?: string }>).detail?.mode === "manage" ? "manage" : "pick";
      if (requested === "manage" && isKidsProfileActive()) return;
      show(requested);
    };
    document.addEventListener(OPEN_PROFILES_EVENT, onOpen);
    document.addEventListener(PROFILES_CHANGED_EVENT, refresh);
    return () => {
      document.removeEventListener(OPEN_PROFILES_EVENT, onOpen);
      document.removeEventListener(PROFILES_CHANGED_EVENT, refresh);
    };
  }, []);

  // Keyboard and remote navigation stay inside the dialog while it is open.
  useEffect(() => {
    if (!open) return;
    let frames = 0;
    let raf = 0;
    const tryTrap = () => {
      const sn = window.SpatialNavigation;
      if (sn && dialog.current) {
        sn.trap(dialog.current);
        return;
      }
      if (++frames < TRAP_FRAMES) raf = requestAnimationFrame(tryTrap);
    };
    tryTrap();
    return () => {
      cancelAnimationFrame(raf);
      window.SpatialNavigation?.trap(null);
    };
  }, [open]);

  // The focus goes where the keyboard is needed.
  useEffect(() => {
    if (!open) return;
    requestAnimationFrame(() => {
      if (mode === "pin" || mode === "newPin") pinField.current?.focus();
      else if (mode === "forgot") codeField.current?.focus();
      else if (mode === "form") nameField.current?.focus();
      else {
        const tile = dialog.current?.querySelector<HTMLElement>(".pg-tile[data-active='true'], .pg-tile");
        tile?.focus();
      }
    });
  }, [open, mode]);

  const fail = (e: unknown) => {
    setError(profileErrorText(e));
    setPin("");
    setBusy(false);
  };

  const run = async (task: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await task();
      setBusy(false);
    } catch (e) {
      fail(e);
    }
  };

  const byId = (id: string) => profiles.find((p) => p.id === id);

  // -- picking -------------------------------------------------------------------------------

  const doSwitch = (id: string, pinValue: string | null, options: { skipPin?: boolean; accountCode?: string } = {}) =>
    run(async () => {
      const switched = await switchProfile(id, pinValue, options);
      if (!switched) close();
    });

  const openEditor = (p: ProfileView | null, currentPin: string | null) => {
    const bedtime = p ? getKidsBedtime(p.id) : null;
    setForm({
      id: p?.id ?? null,
      name: p?.name ?? "",
      avatar: p?.avatar ?? AVATAR_IDS[profiles.length % AVATAR_IDS.length],
      isKids: p?.isKids ?? false,
      bedtime,
      hadPin: p?.hasPin ?? false,
      pinChange: undefined,
      currentPin,
      confirmDelete: false,
      dirty: false,
      unsavedWarned: false,
    });
    setError("");
    setMode("form");
  };

  const askPin = (purpose: PinPurpose, id: string) => {
    setPinCtx({ purpose, id });
    setPin("");
    setError("");
    setMode("pin");
  };

  const pick = (p: ProfileView) => {
    if (busy) return;
    if (mode === "manage") {
      if (p.hasPin) askPin("edit", p.id);
      else openEditor(p, null);
      return;
    }
    if (p.hasPin && (p.id !== activeId || forced)) {
      askPin("switch", p.id);
      return;
    }
    if (kids && !p.isKids && p.id !== activeId) {
      setForgot({ reason: "kids-exit", id: p.id });
      setCode("");
      setError("");
      setMode("forgot");
      return;
    }
    void doSwitch(p.id, null, { skipPin: p.hasPin && p.id === activeId });
  };

  // -- PINs -----------------------------------------------------------------------------------

  const usePin = (value: string) => {
    if (!pinCtx) return;
    const { purpose, id } = pinCtx;
    if (purpose === "switch") void doSwitch(id, value);
    else if (purpose === "edit")
      void run(async () => {
        await verifyProfilePin(id, value);
        const p = byId(id);
        if (p) openEditor(p, value);
      });
    else
      void run(async () => {
        await deleteProfile(id, value);
        close();
      });
  };

  const useNewPin = (value: string) => {
    if (firstPin === null) {
      setFirstPin(value);
      setPin("");
      setError("");
      return;
    }
    if (value !== firstPin) {
      setFirstPin(null);
      setPin("");
      setError(t("profiles.pinMismatch"));
      return;
    }
    setFirstPin(null);
    setForm((f) => (f ? { ...f, pinChange: value, dirty: true } : f));
    setError("");
    setMode("form");
  };

  const onPinInput = (raw: string) => {
    const digits = raw.replace(/\D/g, "").slice(0, 4);
    setPin(digits);
    if (digits.length === 4) {
      if (mode === "pin") usePin(digits);
      else useNewPin(digits);
    }
  };

  const submitCode = () => {
    if (!forgot) return;
    const { reason, id, then } = forgot;
    if (reason === "kids-exit") {
      void doSwitch(id, null, { accountCode: code });
      return;
    }
    void run(async () => {
      await resetProfilePin(id, code);
      setForgot(null);
      if (then === "switch") await doSwitchNow(id);
      else if (then === "delete") {
        await deleteProfile(id, null);
        close();
      } else {
        const p = listProfilesSync().find((x) => x.id === id);
        if (p) openEditor({ ...p, hasPin: false }, null);
      }
    });
  };

  const doSwitchNow = async (id: string) => {
    const switched = await switchProfile(id, null, { skipPin: true });
    if (!switched) close();
  };

  // -- editor ---------------------------------------------------------------------------------

  const change = (patch: Partial<FormState>) => setForm((f) => (f ? { ...f, ...patch, dirty: true, unsavedWarned: false } : f));

  const save = () => {
    if (!form) return;
    const f = form;
    void run(async () => {
      let id = f.id;
      if (id) {
        const changes: Record<string, unknown> = { name: f.name, avatar: f.avatar, isKids: f.isKids };
        if (f.pinChange !== undefined) changes.pin = f.pinChange;
        await updateProfile(id, changes, f.currentPin);
      } else {
        const created = await createProfile({ name: f.name, avatar: f.avatar, isKids: f.isKids, pin: f.pinChange || null });
        id = created.id;
      }
      setKidsBedtime(id, f.isKids ? f.bedtime : null);
      refresh();
      setForm(null);
      setMode(f.id ? "manage" : "pick");
    });
  };

  const removeProfile = () => {
    if (!form?.id) return;
    if (!form.confirmDelete) {
      setForm({ ...form, confirmDelete: true });
      return;
    }
    const { id, currentPin } = form;
    void run(async () => {
      await deleteProfile(id!, currentPin);
      setForm(null);
      setMode("manage");
    });
  };

  // -- back and Escape ------------------------------------------------------------------------

  const back = () => {
    setError("");
    if (mode === "newPin") {
      setFirstPin(null);
      setMode("form");
    } else if (mode === "forgot") {
      setMode(forgot?.reason === "kids-exit" ? "pick" : "pin");
    } else if (mode === "pin") {
      setMode(pinCtx?.purpose === "switch" ? "pick" : "manage");
    } else if (mode === "form") {
      const wasNew = !form?.id;
      setForm(null);
      setMode(wasNew ? "pick" : "manage");
    } else if (mode === "manage") {
      setMode("pick");
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (mode === "pick") {
      if (!forced) close();
      return;
    }
    if (mode === "form" && form?.dirty && !form.unsavedWarned) {
      setForm({ ...form, unsavedWarned: true });
      setError(t("profiles.unsavedHint"));
      return;
    }
    back();
  };

  if (!open) return null;

  const title =
    mode === "manage"
      ? t("profiles.manage")
      : mode === "form"
        ? t(form?.id ? "profiles.editTitle" : "profiles.addTitle")
        : mode === "newPin"
          ? t(firstPin === null ? "profiles.newPin" : "profiles.confirmPin")
          : mode === "pin"
            ? t("profiles.enterPinFor", { name: byId(pinCtx?.id ?? "")?.name ?? "" })
            : mode === "forgot"
              ? forgot?.reason === "kids-exit"
                ? t("profiles.kidsExitTitle")
                : t("profiles.forgotPin")
              : welcome
                ? t("profiles.welcomeTitle")
                : t("profiles.whoIsWatching");

  const pinProfile = pinCtx ? byId(pinCtx.id) : undefined;

  return (
    <div class="pg-backdrop" data-mode={mode}>
      <div
        ref={dialog}
        id="qz-profile-gate"
        class="pg-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="pg-title"
        data-forced={forced ? "true" : undefined}
        onKeyDown={onKeyDown}
      >
        {!forced && (
          <button type="button" class="pg-close" aria-label={t("common.close")} onClick={close}>
            <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
              <path d="M18 6L6 18" />
              <path d="M6 6l12 12" />
            </svg>
          </button>
        )}

        {mode === "pin" && pinProfile && <Avatar id={pinProfile.avatar} size={88} />}
        {mode === "form" && form && <Avatar id={form.avatar} size={96} />}

        <h2 id="pg-title" class="pg-title">
          {title}
        </h2>
        {mode === "pick" && welcome && <p class="pg-hint">{t("profiles.welcomeHint")}</p>}

        {(mode === "pick" || mode === "manage") && (
          <>
            <ul class="pg-grid" role="list">
              {profiles.map((p) => {
                const isActive = p.id === activeId && !forced;
                const label = mode === "manage" ? t("profiles.edit", { name: p.name }) : p.hasPin ? t("profiles.lockedName", { name: p.name }) : p.name;
                return (
                  <li key={p.id}>
                    <button
                      type="button"
                      class="pg-tile"
                      data-profile-id={p.id}
                      data-active={isActive ? "true" : undefined}
                      aria-current={isActive ? "true" : undefined}
                      aria-label={label}
                      disabled={busy}
                      onClick={() => pick(p)}
                    >
                      <span class="pg-tile-art">
                        <Avatar id={p.avatar} size={112} />
                        {mode === "manage" && (
                          <span class="pg-tile-edit">
                            <PencilIcon />
                          </span>
                        )}
                      </span>
                      <span class="pg-tile-name">
                        {p.name}
                        {p.hasPin && <LockIcon />}
                      </span>
                      {p.isKids && <span class="pg-badge">{t("profiles.kidsBadge")}</span>}
                    </button>
                  </li>
                );
              })}
              {profiles.length < MAX_PROFILES && !kids && (
                <li>
                  <button type="button" class="pg-tile pg-add" disabled={busy} onClick={() => openEditor(null, null)}>
                    <span class="pg-tile-art pg-add-art" aria-hidden="true">
                      +
                    </span>
                    <span class="pg-tile-name">{t("profiles.add")}</span>
                  </button>
                </li>
              )}
            </ul>
            {!kids && (
              <button type="button" class="pg-text-button" onClick={() => setMode(mode === "manage" ? "pick" : "manage")}>
                {t(mode === "manage" ? "profiles.done" : "profiles.manage")}
              </button>
            )}
          </>
        )}

        {(mode === "pin" || mode === "newPin") && (
          <div class="pg-pin">
            <div class="pg-dots" aria-hidden="true">
              {[0, 1, 2, 3].map((i) => (
                <span class="pg-dot" data-filled={i < pin.length ? "true" : undefined} />
              ))}
            </div>
            <input
              ref={pinField}
              id="pg-pin"
              class="pg-pin-input"
              type="password"
              inputMode="numeric"
              autocomplete="off"
              maxLength={4}
              value={pin}
              disabled={busy}
              aria-label={title}
              onInput={(e) => onPinInput((e.target as HTMLInputElement).value)}
            />
            {mode === "pin" && (
              <button
                type="button"
                class="pg-text-button"
                onClick={() => {
                  setForgot({ reason: "pin", id: pinCtx!.id, then: pinCtx!.purpose });
                  setCode("");
                  setError("");
                  setMode("forgot");
                }}
              >
                {t("profiles.forgotPin")}
              </button>
            )}
            <button type="button" class="pg-text-button" onClick={back}>
              {t("common.cancel")}
            </button>
          </div>
        )}

        {mode === "forgot" && forgot && (
          <form
            class="pg-code"
            onSubmit={(e) => {
              e.preventDefault();
              submitCode();
            }}
          >
            <p class="pg-hint">
              {forgot.reason === "kids-exit" ? t("profiles.kidsExitHint", { name: byId(forgot.id)?.name ?? "" }) : t("profiles.forgotHint")}
            </p>
            <input
              ref={codeField}
              id="pg-code"
              class="pg-input"
              type="password"
              autocomplete="off"
              aria-label={t("profiles.accountCode")}
              placeholder={t("profiles.accountCode")}
              value={code}
              disabled={busy}
              onInput={(e) => setCode((e.target as HTMLInputElement).value)}
            />
            <div class="pg-actions">
              <button type="button" class="pg-button" onClick={back}>
                {t("common.cancel")}
              </button>
              <button type="submit" class="pg-button pg-primary" disabled={busy || !code.trim()}>
                {t("profiles.confirm")}
              </button>
            </div>
          </form>
        )}

        {mode === "form" && form && (
          <form
            class="pg-form"
            onSubmit={(e) => {
              e.preventDefault();
              save();
            }}
          >
            <label class="pg-field">
              <span>{t("profiles.name")}</span>
              <input
                ref={nameField}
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
                <select
                  id="pg-bedtime"
                  class="pg-input"
                  value={form.bedtime ?? ""}
                  onChange={(e) => change({ bedtime: (e.target as HTMLSelectElement).value || null })}
                >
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
                <small>
                  {(form.pinChange !== undefined ? form.pinChange !== "" : form.hadPin) ? t("profiles.pinOn") : t("profiles.pinHint")}
                </small>
              </span>
              {(form.pinChange !== undefined ? form.pinChange !== "" : form.hadPin) ? (
                <span class="pg-pin-buttons">
                  <button type="button" class="pg-button" id="pg-change-pin" onClick={() => { setFirstPin(null); setPin(""); setError(""); setMode("newPin"); }}>
                    {t("profiles.changePin")}
                  </button>
                  <button type="button" class="pg-button" id="pg-remove-pin" onClick={() => change({ pinChange: "" })}>
                    {t("profiles.removePin")}
                  </button>
                </span>
              ) : (
                <button type="button" class="pg-button" id="pg-set-pin" onClick={() => { setFirstPin(null); setPin(""); setError(""); setMode("newPin"); }}>
                  {t("profiles.setPin")}
                </button>
              )}
            </div>
            <div class="pg-actions">
              {form.id && profiles.length > 1 && (
                <button type="button" class="pg-button pg-danger" id="pg-delete" disabled={busy} onClick={removeProfile}>
                  {form.confirmDelete ? t("common.delete") : t("profiles.delete")}
                </button>
              )}
              <span class="pg-spacer" />
              <button type="button" class="pg-button" onClick={back}>
                {t("common.cancel")}
              </button>
              <button type="submit" class="pg-button pg-primary" id="pg-save" disabled={busy}>
                {t("profiles.save")}
              </button>
            </div>
            {form.confirmDelete && <p class="pg-hint">{t("profiles.deleteConfirm", { name: form.name })}</p>}
          </form>
        )}

        <p class="pg-error" role="alert" aria-live="assertive" hidden={!error}>
          {error}
        </p>
      </div>
    </div>
  );
}
