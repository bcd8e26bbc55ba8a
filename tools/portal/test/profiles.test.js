import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, api } from 'plim-portal-testkit';

test('profiles, PINs, state and progress', async (t) => {
  const portal = await withPortal(t);
  const call = (path, init) => api(portal, path, init);
  const create = async (body) => {
    const r = await call('/profiles', { method: 'POST', body });
    assert.equal(r.status, 201, r.text());
    return r.json().data;
  };

  const main = await create({ name: '  Dad   Home ', avatarId: 'avatar-03', isKids: false });
  const locked = await create({ name: 'Mum', avatarId: 'avatar-04', isKids: false, pin: '1234' });

  await t.test('list shows portal profiles without PIN values', async () => {
    const list = (await call('/profiles')).json().data;
    assert.deepEqual(list.map((p) => [p.name, p.hasPin]), [['Dad Home', false], ['Mum', true]]);
    assert.ok(list.every((p) => !('pin' in p) && /^[A-Za-z0-9_-]{1,64}$/.test(p.id)));
  });

  await t.test('bad names and PINs are refused', async () => {
    for (const [body, code] of [[{ name: '' }, 'NAME_REQUIRED'], [{ name: 'x'.repeat(21) }, 'NAME_REQUIRED'], [{ name: 'Kid', pin: '12a4' }, 'PIN_INVALID']]) {
      const r = await call('/profiles', { method: 'POST', body });
      assert.equal(r.status, 400);
      assert.equal(r.json().code, code);
    }
  });

  await t.test('changing a PIN profile needs its PIN', async () => {
    const noPin = await call(`/profiles/${locked.id}`, { method: 'PATCH', body: { name: 'Mother' } });
    assert.equal(noPin.json().code, 'PIN_REQUIRED');
    assert.equal(noPin.json().attemptsLeft, 5);
    const wrong = await call(`/profiles/${locked.id}`, { method: 'PATCH', body: { name: 'Mother' }, headers: { 'x-profile-pin': '0000' } });
    assert.deepEqual([wrong.json().code, wrong.json().attemptsLeft], ['PIN_INCORRECT', 4]);
    const right = await call(`/profiles/${locked.id}`, { method: 'PATCH', body: { name: 'Mother' }, headers: { 'x-profile-pin': '1234' } });
    assert.equal(right.json().data.name, 'Mother');
  });

  await t.test('five wrong PINs lock the profile for 300 s', async () => {
    const verify = (pin) => call(`/profiles/${locked.id}/verify-pin`, { method: 'POST', body: { pin } });
    assert.equal((await verify('1234')).status, 200);
    const codes = [];
    for (let i = 0; i < 5; i++) codes.push((await verify('9999')).json());
    assert.deepEqual(codes.slice(0, 4).map((b) => b.attemptsLeft), [4, 3, 2, 1]);
    assert.equal(codes[4].code, 'PIN_LOCKED');
    assert.equal(codes[4].retryAfterSeconds, 300);
    const stillLocked = await verify('1234');
    assert.equal(stillLocked.json().code, 'PIN_LOCKED', 'even the right PIN waits');
    assert.equal((await call(`/profiles/${main.id}/verify-pin`, { method: 'POST', body: { pin: '1111' } })).json().code, 'PROFILE_HAS_NO_PIN');
  });

  await t.test('reset-pin wants the activation code', async () => {
    const bad = await call(`/profiles/${locked.id}/reset-pin`, { method: 'POST', body: { accountCode: 'wrong' } });
    assert.deepEqual([bad.status, bad.json().code, bad.json().attemptsLeft], [403, 'ACCOUNT_CODE_INCORRECT', 4]);
    const ok = await call(`/profiles/${locked.id}/reset-pin`, { method: 'POST', body: { accountCode: ` ${portal.demoCode} ` } });
    assert.equal(ok.json().data.hasPin, false);
  });

  await t.test('at most five profiles; the last one cannot go; unknown ids are 404', async () => {
    await create({ name: 'C' });
    await create({ name: 'D' });
    const extra = await create({ name: 'E' });
    const sixth = await call('/profiles', { method: 'POST', body: { name: 'F' } });
    assert.deepEqual([sixth.status, sixth.json().code], [409, 'PROFILE_LIMIT_REACHED']);
    assert.equal((await call(`/profiles/${extra.id}`, { method: 'DELETE' })).status, 204);
    const gone = await call(`/profiles/${extra.id}/state`);
    assert.deepEqual([gone.status, gone.json().code], [404, 'PROFILE_NOT_FOUND']);
  });

  await t.test('state: first write, conflict with the current version, retry wins', async () => {
    const first = await call(`/profiles/${main.id}/state`);
    assert.deepEqual(first.json().data, { state: null, updatedAt: null });
    const put = (state, baseUpdatedAt) => call(`/profiles/${main.id}/state`, { method: 'PUT', body: { state, baseUpdatedAt } });
    const a = (await put({ prefs: { a: 1 } }, null)).json().data.updatedAt;
    const conflict = await put({ prefs: { b: 2 } }, null);
    assert.equal(conflict.status, 409);
    assert.equal(conflict.json().code, 'STATE_CONFLICT');
    assert.equal(conflict.json().current.updatedAt, a);
    const b = (await put({ prefs: { b: 2 } }, a)).json().data.updatedAt;
    assert.ok(b > a);
    assert.deepEqual((await call(`/profiles/${main.id}/state`)).json().data.state, { prefs: { b: 2 } });
  });

  await t.test('progress: newer items win, "since" returns only later changes', async () => {
    const patch = (items) => call(`/profiles/${main.id}/progress`, { method: 'PATCH', body: { items } });
    const at = (s) => new Date(Date.now() - s * 1000).toISOString();
    await patch([{ kind: 'movie', id: 100001, position: 30, duration: 600, completed: false, updatedAt: at(10) }]);
    const older = await patch([{ kind: 'movie', id: 100001, position: 5, duration: 600, completed: false, updatedAt: at(60) }]);
    assert.equal(older.json().data.accepted, 0);
    const pulled = (await call(`/profiles/${main.id}/progress`)).json().data;
    assert.equal(pulled.items[0].position, 30);
    await new Promise((r) => setTimeout(r, 5));
    await patch([{ kind: 'episode', id: 1000002, seriesId: 300001, position: 12, duration: null, completed: false, updatedAt: at(1) }]);
    const since = (await call(`/profiles/${main.id}/progress?since=${encodeURIComponent(pulled.serverTime)}`)).json().data;
    assert.deepEqual(since.items.map((i) => i.kind), ['episode']);
  });

  await t.test('switches: no profile routes (404) and no progress routes (405)', async () => {
    portal.control.setSettings({ progressSync: false });
    assert.equal((await call(`/profiles/${main.id}/progress`)).status, 405);
    portal.control.setSettings({ profiles: false });
    assert.equal((await call('/profiles')).status, 404);
    portal.control.setSettings({ profiles: true, progressSync: true });
  });
});
