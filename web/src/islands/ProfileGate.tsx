// The profile gate: a full-screen picker over the page, the PIN pad, the account-code form and the
// profile editor (their views under profile-gate/, their state moved by one reducer). Opened at
// start when a profile must be chosen, after a fresh sign-in, and on "qz:open-profiles".
import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import { initI18n, LOCALE_EVENT, t } from "../lib/i18n";
import { isKidsProfileActive, getActiveProfileId } from "../lib/core/profile";
import {
  OPEN_PROFILES_EVENT,
  PROFILES_CHANGED_EVENT,
  AVATAR_IDS,
  createProfile,
  deleteProfile,
  listProfiles,
  listProfilesSync,
  needsProfileGate,
  resetProfilePin,
  switchProfile,
  updateProfile,
  verifyProfilePin,
  type ProfileView,
} from "../lib/profiles/profiles";
import { getKidsBedtime, setKidsBedtime } from "../lib/profiles/bedtime";
import { profileErrorText } from "../lib/profiles/messages";
import { WELCOME_FLAG } from "../lib/accounts/login";
import { gateReducer, initialGate, type Mode, type PinPurpose } from "./profile-gate/state";
import { Avatar } from "./profile-gate/parts";
import { Picker } from "./profile-gate/Picker";
import { PinPad } from "./profile-gate/PinPad";
import { AccountCode } from "./profile-gate/AccountCode";
import { Editor } from "./profile-gate/Editor";
import "./profile-gate.css";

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

export default function ProfileGate() {
  useLocaleTick();
  const [s, dispatch] = useReducer(gateReducer, undefined, () => initialGate(listProfilesSync()));
  const { open, forced, welcome, mode, profiles, error, busy, pinCtx, firstPin, forgot, code, form } = s;
  const dialog = useRef<HTMLDivElement>(null);
  const pinField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  const activeId = getActiveProfileId();
  const kids = isKidsProfileActive();
  const refresh = () => dispatch({ type: "profiles", profiles: listProfilesSync() });

  const show = (m: Mode, isForced = false, isWelcome = false) => {
    dispatch({ type: "show", mode: m, forced: isForced, welcome: isWelcome });
    void listProfiles().then((list) => dispatch({ type: "profiles", profiles: list }), () => {});
  };

  const close = () => dispatch({ type: "close" });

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

  const run = async (task: () => Promise<void>) => {
    if (busy) return;
    dispatch({ type: "start" });
    try {
      await task();
      dispatch({ type: "done" });
    } catch (e) {
      dispatch({ type: "fail", error: profileErrorText(e) });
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
    dispatch({
      type: "edit",
      form: {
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
      },
    });
  };

  const askPin = (purpose: PinPurpose, id: string) => dispatch({ type: "askPin", purpose, id });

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
      dispatch({ type: "askCode", forgot: { reason: "kids-exit", id: p.id } });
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
    if (firstPin === null) dispatch({ type: "firstPin", pin: value });
    else if (value !== firstPin) dispatch({ type: "pinMismatch", error: t("profiles.pinMismatch") });
    else dispatch({ type: "pinChosen", pin: value });
  };

  const onPinInput = (raw: string) => {
    const digits = raw.replace(/\D/g, "").slice(0, 4);
    dispatch({ type: "pin", pin: digits });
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
      dispatch({ type: "codeUsed" });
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
      dispatch({ type: "leaveEditor", mode: f.id ? "manage" : "pick" });
    });
  };

  const removeProfile = () => {
    if (!form?.id) return;
    if (!form.confirmDelete) {
      dispatch({ type: "confirmDelete" });
      return;
    }
    const { id, currentPin } = form;
    void run(async () => {
      await deleteProfile(id!, currentPin);
      dispatch({ type: "leaveEditor", mode: "manage" });
    });
  };

  // -- back and Escape ------------------------------------------------------------------------

  const back = () => dispatch({ type: "back" });

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (mode === "pick") {
      if (!forced) close();
      return;
    }
    if (mode === "form" && form?.dirty && !form.unsavedWarned) {
      dispatch({ type: "warnUnsaved", error: t("profiles.unsavedHint") });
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

        {(mode === "pick" || mode === "manage") && <Picker s={s} dispatch={dispatch} activeId={activeId} kids={kids} onPick={pick} onAdd={() => openEditor(null, null)} />}

        {(mode === "pin" || mode === "newPin") && <PinPad s={s} dispatch={dispatch} field={pinField} label={title} onInput={onPinInput} onBack={back} />}

        {mode === "forgot" && forgot && (
          <AccountCode s={s} forgot={forgot} dispatch={dispatch} field={codeField} profileName={byId(forgot.id)?.name ?? ""} onSubmit={submitCode} onBack={back} />
        )}

        {mode === "form" && form && <Editor s={s} form={form} dispatch={dispatch} field={nameField} onSave={save} onDelete={removeProfile} onBack={back} />}

        <p class="pg-error" role="alert" aria-live="assertive" hidden={!error}>
          {error}
        </p>
      </div>
    </div>
  );
}
