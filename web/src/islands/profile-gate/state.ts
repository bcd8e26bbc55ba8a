// The profile gate's state and the one reducer that moves it: which view shows (picker, PIN pad,
// account code, editor), the profile list, the editor's form, and the busy and error marks.
import type { ProfileView } from "../../lib/profiles/profiles";

export type Mode = "pick" | "manage" | "pin" | "newPin" | "forgot" | "form";
export type PinPurpose = "switch" | "edit" | "delete";

export interface PinContext {
  purpose: PinPurpose;
  id: string;
}

export interface FormState {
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

export interface ForgotContext {
  /** "kids-exit": leaving a kids profile for a grown-up one; "pin": a forgotten PIN. */
  reason: "kids-exit" | "pin";
  id: string;
  then?: PinPurpose;
}

export interface GateState {
  open: boolean;
  forced: boolean;
  welcome: boolean;
  mode: Mode;
  profiles: ProfileView[];
  error: string;
  busy: boolean;
  pinCtx: PinContext | null;
  pin: string;
  /** The first entry of a new PIN, awaiting its confirmation. */
  firstPin: string | null;
  forgot: ForgotContext | null;
  code: string;
  form: FormState | null;
}

export type GateAction =
  | { type: "show"; mode: Mode; forced: boolean; welcome: boolean }
  | { type: "close" }
  | { type: "profiles"; profiles: ProfileView[] }
  | { type: "mode"; mode: Mode }
  | { type: "start" }
  | { type: "done" }
  | { type: "fail"; error: string }
  | { type: "error"; error: string }
  | { type: "askPin"; purpose: PinPurpose; id: string }
  | { type: "pin"; pin: string }
  | { type: "newPin" }
  | { type: "firstPin"; pin: string }
  | { type: "pinMismatch"; error: string }
  | { type: "pinChosen"; pin: string }
  | { type: "askCode"; forgot: ForgotContext }
  | { type: "code"; code: string }
  | { type: "codeUsed" }
  | { type: "edit"; form: FormState }
  | { type: "change"; patch: Partial<FormState> }
  | { type: "confirmDelete" }
  | { type: "warnUnsaved"; error: string }
  | { type: "leaveEditor"; mode: Mode }
  | { type: "back" };

export function initialGate(profiles: ProfileView[]): GateState {
  return {
    open: false,
    forced: false,
    welcome: false,
    mode: "pick",
    profiles,
    error: "",
    busy: false,
    pinCtx: null,
    pin: "",
    firstPin: null,
    forgot: null,
    code: "",
    form: null,
  };
}

/** Where Back (or Escape) leads from each view. */
function back(s: GateState): GateState {
  const c = { ...s, error: "" };
  switch (s.mode) {
    case "newPin":
      return { ...c, firstPin: null, mode: "form" };
    case "forgot":
      return { ...c, mode: s.forgot?.reason === "kids-exit" ? "pick" : "pin" };
    case "pin":
      return { ...c, mode: s.pinCtx?.purpose === "switch" ? "pick" : "manage" };
    case "form":
      return { ...c, form: null, mode: s.form?.id ? "manage" : "pick" };
    case "manage":
      return { ...c, mode: "pick" };
    default:
      return c;
  }
}

export function gateReducer(s: GateState, a: GateAction): GateState {
  switch (a.type) {
    case "show":
      return { ...s, mode: a.mode, forced: a.forced, welcome: a.welcome, error: "", open: true };
    case "close":
      return { ...s, open: false, mode: "pick", pinCtx: null, form: null, forgot: null, error: "" };
    case "profiles":
      return { ...s, profiles: a.profiles };
    case "mode":
      return { ...s, mode: a.mode };
    case "start":
      return { ...s, busy: true, error: "" };
    case "done":
      return { ...s, busy: false };
    case "fail":
      return { ...s, error: a.error, pin: "", busy: false };
    case "error":
      return { ...s, error: a.error };
    case "askPin":
      return { ...s, pinCtx: { purpose: a.purpose, id: a.id }, pin: "", error: "", mode: "pin" };
    case "pin":
      return { ...s, pin: a.pin };
    case "newPin":
      return { ...s, firstPin: null, pin: "", error: "", mode: "newPin" };
    case "firstPin":
      return { ...s, firstPin: a.pin, pin: "", error: "" };
    case "pinMismatch":
      return { ...s, firstPin: null, pin: "", error: a.error };
    case "pinChosen":
      return { ...s, firstPin: null, form: s.form ? { ...s.form, pinChange: a.pin, dirty: true } : s.form, error: "", mode: "form" };
    case "askCode":
      return { ...s, forgot: a.forgot, code: "", error: "", mode: "forgot" };
    case "code":
      return { ...s, code: a.code };
    case "codeUsed":
      return { ...s, forgot: null };
    case "edit":
      return { ...s, form: a.form, error: "", mode: "form" };
    case "change":
      return { ...s, form: s.form ? { ...s.form, ...a.patch, dirty: true, unsavedWarned: false } : s.form };
    case "confirmDelete":
      return { ...s, form: s.form ? { ...s.form, confirmDelete: true } : s.form };
    case "warnUnsaved":
      return { ...s, form: s.form ? { ...s.form, unsavedWarned: true } : s.form, error: a.error };
    case "leaveEditor":
      return { ...s, form: null, mode: a.mode };
    case "back":
      return back(s);
  }
}
