import { describe, expect, it } from "vitest";
import { gateReducer, initialGate, type FormState, type GateAction, type GateState } from "./state";

const form = (over: Partial<FormState> = {}): FormState => ({
  id: "p1",
  name: "Sam",
  avatar: "a1",
  isKids: false,
  bedtime: null,
  hadPin: false,
  pinChange: undefined,
  currentPin: null,
  confirmDelete: false,
  dirty: false,
  unsavedWarned: false,
  ...over,
});
const run = (s: GateState, ...actions: GateAction[]) => actions.reduce(gateReducer, s);
const opened = run(initialGate([]), { type: "show", mode: "pick", forced: false, welcome: false });

describe("profile gate state", () => {
  it.each<[string, GateAction[], string]>([
    ["PIN pad of a switch", [{ type: "askPin", purpose: "switch", id: "p1" }], "pick"],
    ["PIN pad of an edit", [{ type: "mode", mode: "manage" }, { type: "askPin", purpose: "edit", id: "p1" }], "manage"],
    ["forgotten PIN", [{ type: "askPin", purpose: "delete", id: "p1" }, { type: "askCode", forgot: { reason: "pin", id: "p1", then: "delete" } }], "pin"],
    ["kids exit code", [{ type: "askCode", forgot: { reason: "kids-exit", id: "p1" } }], "pick"],
    ["editor of a new profile", [{ type: "edit", form: form({ id: null }) }], "pick"],
    ["editor of a profile", [{ type: "edit", form: form() }], "manage"],
    ["new PIN", [{ type: "edit", form: form() }, { type: "newPin" }], "form"],
    ["manage", [{ type: "mode", mode: "manage" }], "pick"],
  ])("Back from the %s leads to %s", (_, actions, mode) => {
    const s = run(opened, ...actions, { type: "error", error: "x" }, { type: "back" });
    expect(s.mode).toBe(mode);
    expect(s.error).toBe("");
  });

  it("a new PIN is asked twice; a mismatch starts over, a match marks the form changed", () => {
    let s = run(opened, { type: "edit", form: form() }, { type: "newPin" }, { type: "firstPin", pin: "1234" });
    expect([s.mode, s.firstPin, s.pin]).toEqual(["newPin", "1234", ""]);
    s = run(s, { type: "pinMismatch", error: "no" });
    expect([s.firstPin, s.error]).toEqual([null, "no"]);
    s = run(s, { type: "firstPin", pin: "1234" }, { type: "pinChosen", pin: "1234" });
    expect([s.mode, s.form?.pinChange, s.form?.dirty, s.error]).toEqual(["form", "1234", true, ""]);
  });

  it("a change clears the unsaved warning; a failure clears the PIN and the busy mark", () => {
    let s = run(opened, { type: "edit", form: form() }, { type: "warnUnsaved", error: "unsaved" });
    expect(s.form?.unsavedWarned).toBe(true);
    s = run(s, { type: "change", patch: { name: "Kim" } });
    expect([s.form?.name, s.form?.dirty, s.form?.unsavedWarned]).toEqual(["Kim", true, false]);
    s = run(s, { type: "pin", pin: "12" }, { type: "start" }, { type: "fail", error: "wrong" });
    expect([s.busy, s.pin, s.error]).toEqual([false, "", "wrong"]);
    s = run(s, { type: "close" });
    expect([s.open, s.mode, s.form, s.error]).toEqual([false, "pick", null, ""]);
  });
});
