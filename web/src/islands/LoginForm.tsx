// The sign-in form: one activation-code field, Paste, a status line and the submit button.
import { useEffect, useRef, useState } from "preact/hooks";
import { initI18n, LOCALE_EVENT, t } from "../lib/i18n";
import { canReadClipboard, readClipboardText } from "../lib/core/clipboard";
import { logger } from "../lib/core/logger";
import { activate, cleanActivationCode, CODE_MAX_LENGTH, type LoginStatus } from "../lib/accounts/login";

export const GO_HOME_DELAY_MS = 400;

type Phase = "idle" | "checking" | "error" | "connected";

function useLocaleTick(): void {
  const [, set] = useState(0);
  useEffect(() => {
    const on = () => set((n) => n + 1);
    document.addEventListener(LOCALE_EVENT, on);
    void initI18n().then(on, () => {});
    return () => document.removeEventListener(LOCALE_EVENT, on);
  }, []);
}

export default function LoginForm() {
  useLocaleTick();
  const [code, setCode] = useState("");
  const [phase, setPhase] = useState<Phase>("idle");
  const [status, setStatus] = useState<LoginStatus | null>(null);
  const [statusSeq, setStatusSeq] = useState(0);
  const [canPaste, setCanPaste] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const busy = useRef(false);

  useEffect(() => {
    setCanPaste(canReadClipboard());
    field.current?.focus();
  }, []);

  const show = (s: LoginStatus | null) => {
    setStatus(s);
    setStatusSeq((n) => n + 1);
  };

  const fail = (s: LoginStatus) => {
    show(s);
    setPhase("error");
    busy.current = false;
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.select();
    });
  };

  const submit = async (raw: string) => {
    if (busy.current) return;
    const clean = cleanActivationCode(raw);
    setCode(clean);
    if (!clean) {
      fail({ kind: "info", key: "login.status.enterCode" });
      return;
    }
    busy.current = true;
    setPhase("checking");
    show(null);
    const r = await activate(clean);
    if (!r.ok) {
      fail(r.status);
      return;
    }
    setPhase("connected");
    show({ kind: "active", key: "login.status.connected" });
    setTimeout(() => location.assign("/"), GO_HOME_DELAY_MS);
  };

  const paste = async () => {
    if (busy.current) return;
    let text = "";
    try {
      text = cleanActivationCode(await readClipboardText());
    } catch (e) {
      logger.warn("[activation] clipboard read failed", e);
    }
    if (!text) {
      show({ kind: "info", key: "login.status.clipboardEmpty" });
      return;
    }
    setCode(text);
    await submit(text);
  };

  const locked = phase === "checking" || phase === "connected";
  return (
    <form
      class="login-form"
      novalidate
      onSubmit={(e) => {
        e.preventDefault();
        void submit(field.current?.value ?? code);
      }}
    >
      <label class="login-label" for="code">
        {t("login.field.code")}
      </label>
      <div class="login-row">
        <input
          id="code"
          ref={field}
          class="login-code"
          type="text"
          name="code"
          maxLength={CODE_MAX_LENGTH}
          value={code}
          placeholder={t("login.field.code.placeholder")}
          autocomplete="off"
          autocapitalize="off"
          autocorrect="off"
          spellcheck={false}
          readOnly={locked}
          aria-invalid={phase === "error" ? "true" : undefined}
          aria-describedby="login-status login-help"
          onInput={(e) => {
            setCode((e.target as HTMLInputElement).value);
            if (phase === "error" || status) {
              setPhase("idle");
              show(null);
            }
          }}
        />
        {canPaste && (
          <button type="button" class="login-paste" disabled={locked} onClick={() => void paste()}>
            {t("login.button.paste")}
          </button>
        )}
      </div>
      <p id="login-status" class="login-status" role="status" aria-live="polite" data-kind={status?.kind} data-seq={statusSeq} hidden={!status}>
        {status ? t(status.key, status.params) : ""}
      </p>
      <button type="submit" class="login-submit" disabled={locked} aria-busy={phase === "checking" ? "true" : undefined}>
        {phase === "checking" ? t("login.button.checking") : t("login.button.activate")}
      </button>
      <p id="login-help" class="login-help">
        {t("login.help")}
      </p>
    </form>
  );
}
