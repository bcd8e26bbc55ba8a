// The secret store from the main window: the real gnome-keyring on the session bus, and no bus.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { launchApp, until } from "./harness.mjs";
import { inPage, injectPlugins, makeHome, startKeyring } from "./plugins-page.mjs";

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const st = statSync(p, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) out.push(...filesUnder(p));
    else if (st.isFile()) out.push(p);
  }
  return out;
}

describe("secrets with the desktop keyring", () => {
  let keyring;
  let home;

  before(async () => {
    keyring = await startKeyring();
    home = makeHome();
  });

  after(async () => {
    await keyring?.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  it("keeps secrets across runs in the keyring and nowhere in the app's files", async () => {
    const marker = "activation-code-7f3a91";
    let app = await launchApp({ home });
    await injectPlugins(app);
    // The keyring may still be claiming its bus name.
    const first = await until(
      async () => {
        const r = await inPage(app, `return await P.secrets.loadAllSecrets();`);
        return r.ok ? r : null;
      },
      { what: "the keyring" },
    );
    assert.deepEqual(first, { ok: {} });
    const set = await inPage(
      app,
      `await P.secrets.setSecret("entry:a:password", args.marker);
       await P.secrets.setSecret("entry:b:note", JSON.stringify({ token: "t1" }));
       await P.secrets.setSecret("entry:b:note", JSON.stringify({ token: "t2" }));
       await P.secrets.deleteSecret("nothing-here");`,
      { marker },
    );
    assert.deepEqual(set, { ok: null });
    await app.quit({ keepHome: true });

    app = await launchApp({ home });
    await injectPlugins(app);
    const again = await inPage(app, `return await P.secrets.loadAllSecrets();`);
    assert.deepEqual(again, { ok: { "entry:a:password": marker, "entry:b:note": '{"token":"t2"}' } });
    const cleared = await inPage(
      app,
      `await P.secrets.deleteSecret("entry:a:password");
       const one = await P.secrets.loadAllSecrets();
       await P.secrets.clearSecrets();
       return [Object.keys(one), await P.secrets.loadAllSecrets()];`,
    );
    await app.quit({ keepHome: true });
    assert.deepEqual(cleared, { ok: [["entry:b:note"], {}] });

    for (const f of filesUnder(home)) {
      assert.equal(readFileSync(f).includes(marker), false, `${f} holds the secret in the clear`);
    }
  });
});

describe("secrets without a session bus", () => {
  let app;

  before(async () => {
    app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/plim-no-bus" } });
    await injectPlugins(app);
  });

  after(async () => {
    await app?.quit();
  });

  it("fails every call with a clear error instead of keeping secrets elsewhere", async () => {
    const r = await inPage(
      app,
      `const out = [];
       for (const call of [() => P.secrets.loadAllSecrets(), () => P.secrets.setSecret("k", "v"),
                           () => P.secrets.deleteSecret("k"), () => P.secrets.clearSecrets()]) {
         try { await call(); out.push("resolved"); } catch (e) { out.push(String(e.message ?? e)); }
       }
       return out;`,
    );
    assert.equal(r.ok?.length, 4, JSON.stringify(r));
    for (const e of r.ok) assert.match(e, /^OTHER:the system credential store \(Secret Service\) is unavailable: /);
  });
});
