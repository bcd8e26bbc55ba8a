// The programme guide page in the real window against the local portal's realistic, hostile
// catalogue, as a person uses it: the grid of the first 150 channels with only the rows in view in
// the document while scrolling, programmes across the window's start and across midnight (the app
// runs half an hour off the hour, in Asia/Kolkata), PageDown / End / Home between rows, day moves
// bounded at now − 7 days, Now, the programme dialog, Arabic keeping the grid left to right, and a
// replay handed over to the live-TV page. Names and titles with markup show as text.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { launch, makeHome, open, quitApp, removeHome, signIn, startKeyring, startPortalFor, until } from "./accounts-support.mjs";
import { withHooks } from "./catalogue-support.mjs";
import { js, screenshot, warm } from "./pages-support.mjs";

const ROW = 64;
const TZ = "Asia/Kolkata";

/** What the grid shows: rows in the document, the note, the labels, the view. */
function grid(app) {
  return js(app, `
    const g = document.getElementById("epg-grid");
    const rows = [...document.querySelectorAll("#epg-body .epg-row")];
    const idx = rows.map((r) => Number(r.dataset.row));
    const body = document.getElementById("epg-body");
    return {
      hidden: g.hidden, status: document.getElementById("epg-status").textContent.trim(),
      rows: rows.length, first: Math.min(...idx), last: Math.max(...idx),
      bodyHeight: body.offsetHeight, bodyTop: body.offsetTop, scrollTop: g.scrollTop, scrollLeft: g.scrollLeft, viewHeight: g.clientHeight, viewWidth: g.clientWidth,
      note: document.getElementById("epg-showing-first")?.textContent ?? null,
      labels: [...document.querySelectorAll("#epg-time-header-inner .epg-time")].map((s) => s.textContent),
      day: document.getElementById("epg-day-label").textContent, sub: document.getElementById("epg-title").textContent,
      focusRow: document.activeElement?.closest?.(".epg-row")?.dataset.row ?? null,
      nowLeft: document.querySelector(".epg-now-line") ? parseFloat(document.querySelector(".epg-now-line").style.left) : null,
      pwned: window.__pwned ?? null };`);
}

/** The rows in the document can be at most the rows in view plus four above and four below. */
function assertVirtual(v) {
  const inView = Math.ceil((v.viewHeight - v.bodyTop) / ROW) + 1;
  assert.ok(v.rows <= inView + 8, `${v.rows} rows in the document for ${inView} in view`);
  assert.equal(v.last - v.first + 1, v.rows, "a contiguous band of rows");
}

async function scrollGridTo(app, top) {
  await js(app, "document.getElementById('epg-grid').scrollTop = arguments[0]", top);
  await until(async () => {
    const v = await grid(app);
    const firstInView = Math.floor(v.scrollTop / ROW);
    return v.first === Math.max(0, firstInView - 4) && v.last >= Math.min(149, firstInView + 1);
  }, { what: `rows around ${top}px` });
  return grid(app);
}

/** The programmes of each row in the document, with their cells' boxes, on the page's own data. */
function rowsWithCells(app) {
  return withHooks(app, `
    const guide = await hooks.guide();
    const cache = await hooks.catalogCache();
    const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
    const channels = new Map(cache.getCached(id, "live").data.map((c) => [String(c.id), c]));
    const programmes = guide.getLoadedEpg(id).programmes;
    return [...document.querySelectorAll("#epg-body .epg-row")].map((r) => {
      const c = channels.get(r.dataset.channelId);
      const list = programmes.get(guide.resolveEpgChannelId(c, id)) ?? [];
      return { row: Number(r.dataset.row), id: c.id, name: c.name, archive: c.tvArchive, days: c.tvArchiveDuration,
        programmes: list.map((p) => ({ start: p.start, stop: p.stop, title: p.title, cid: p.catchupId ?? null })),
        cells: [...r.querySelectorAll(".epg-cell")].map((x) => ({ left: parseFloat(x.style.left), width: parseFloat(x.style.width), state: x.dataset.state,
          title: x.querySelector(".epg-cell__title").textContent })) };
    });`);
}

/** The local time of the page (its zone), the window's expected start for now and the page's bounds. */
function pageClock(app) {
  return js(app, `
    const now = Date.now();
    const floor = (ms, m) => { const d = new Date(ms); d.setMinutes(m === 60 || d.getMinutes() < 30 ? 0 : 30, 0, 0); return d.getTime(); };
    const hhmm = (ms) => new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    const start = floor(now - 1800000, 30), low = floor(now - 7 * 86400000, 60);
    const midnight = new Date(start + 86400000); midnight.setHours(0, 0, 0, 0);
    return { now, start, startLabel: hhmm(start), lowLabel: hhmm(low), low, midnight: midnight.getTime(), offset: new Date(now).getTimezoneOffset() };`);
}

const px = (ms) => (ms / 3600000) * 200;

/** The version badge is shown and lies clear of the guide grid (bounding boxes, page pixels). */
async function assertBadgeClear(app) {
  const v = await js(app, `
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const badge = document.getElementById("app-version");
    return { badge: box(badge), shown: getComputedStyle(badge).display !== "none", grid: box(document.getElementById("epg-grid")) };`);
  const { badge: b, grid: g } = v;
  assert.ok(v.shown && b.bottom > b.top, `the badge shown: ${JSON.stringify(v)}`);
  const overlap = b.left < g.right && g.left < b.right && b.top < g.bottom && g.top < b.bottom;
  assert.equal(overlap, false, `the badge clear of the grid: ${JSON.stringify(v)}`);
}

describe("the programme guide page", () => {
  let home, keyring, portal, app;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    let endpointsFile;
    ({ portal, endpointsFile } = await startPortalFor(home, { size: "realistic", hostile: true }));
    app = await launch(home, endpointsFile, { TZ });
    await signIn(app, portal.demoCode);
    await warm(app);
  });
  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  it("shows 150 rows with the note, only the rows in view in the document while scrolling", async () => {
    await open(app, "/livetv");
    await js(app, "document.querySelector('a[href=\"/epg\"]')?.click() ?? location.assign('/epg')");
    await until(async () => (await grid(app).catch(() => ({ hidden: true }))).hidden === false, { timeout: 60000, what: "the guide grid" });
    let v = await grid(app);
    const clock = await pageClock(app);
    assert.equal(clock.offset, -330, "the app runs in the half-hour zone");
    assert.equal(v.bodyHeight, 150 * ROW + 32, "150 rows and the note");
    assert.equal(v.labels.length, 49);
    assert.equal(v.labels[0], clock.startLabel, "the window starts at the half hour at or before now − 30 min");
    assert.equal(v.day, "Today");
    assert.equal(v.sub, "EPG · All categories");
    assert.ok(Math.abs(v.nowLeft - (240 + px(clock.now - clock.start))) < 2, `now line at ${v.nowLeft}`);
    assert.equal(v.first, 0);
    assertVirtual(v);
    // The operator's entry: no mapping button, each channel's category under its name.
    const op = await withHooks(app, `
      const cache = await hooks.catalogCache();
      const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
      const byId = new Map(cache.getCached(id, "live").data.map((c) => [String(c.id), c.category]));
      return { mapHidden: document.getElementById("epg-map-open").hidden,
        subs: [...document.querySelectorAll("#epg-body .epg-row")].slice(0, 5).map((r) => [r.querySelector(".epg-row__sub").textContent, byId.get(r.dataset.channelId)]) };`);
    assert.equal(op.mapHidden, true);
    for (const [sub, category] of op.subs) assert.equal(sub, category);
    await assertBadgeClear(app);
    await screenshot(app, "epg-grid-en.png");

    for (const top of [20 * ROW, 75 * ROW + 17, 200 * ROW]) {
      v = await scrollGridTo(app, top);
      assertVirtual(v);
    }
    assert.equal(v.last, 149, "the last row at the bottom");
    assert.equal(v.note, "Showing first 150 channels in this category. Filter to see others.");
    v = await scrollGridTo(app, 0);
    assert.equal(v.first, 0);
    assert.equal(v.pwned, null);
  });

  it("places programmes by time: the one running at the window's start at the left edge, one across midnight whole", async () => {
    const clock = await pageClock(app);
    const rows = await rowsWithCells(app);
    let atStart = 0;
    let acrossMidnight = 0;
    for (const r of rows) {
      const inWindow = r.programmes.filter((p) => p.stop > clock.start && p.start < clock.start + 86400000);
      assert.equal(r.cells.length, inWindow.length, `cells of row ${r.row}`);
      inWindow.forEach((p, i) => {
        const cell = r.cells[i];
        const left = Math.max(0, px(p.start - clock.start));
        const right = Math.min(px(p.stop - clock.start), 4800);
        assert.ok(Math.abs(cell.left - left) < 0.01 && Math.abs(cell.width - Math.max(2, right - left)) < 0.01, JSON.stringify({ p, cell }));
        assert.equal(cell.title.replace(/^\s+/, ""), p.title, "the title as text");
        if (p.start < clock.start && p.stop > clock.start) {
          atStart++;
          assert.equal(cell.left, 0);
          assert.ok(Math.abs(cell.width - px(p.stop - clock.start)) < 0.01);
        }
        if (p.start < clock.midnight && p.stop > clock.midnight) {
          acrossMidnight++;
          assert.ok(Math.abs(cell.width - px(p.stop - p.start)) < 0.01, "one cell across midnight");
        }
      });
    }
    assert.ok(atStart > 0, "some programme runs at the window's start");
    assert.ok(acrossMidnight > 0, "some programme runs across local midnight");
    // Markup in names and titles is text.
    assert.ok(rows.some((r) => /<script>|<img src=x/.test(r.name)), "hostile channel names in view");
    const shown = await js(app, `return [...document.querySelectorAll(".epg-row__name, .epg-cell__title")].map((e) => e.textContent)`);
    assert.ok(shown.some((s) => /<script>window.__pwned=1<\/script>|<img src=x/.test(s)), "markup shows literally");
    assert.equal(await js(app, "return document.querySelectorAll('#epg-body script, #epg-body iframe, #epg-body svg[onload]').length"), 0);
    // Every track starts right of the 240 px channel column, whatever the name's length.
    const tracks = await js(app, "return [...document.querySelectorAll('#epg-body .epg-row__track')].map((t) => t.offsetLeft)");
    assert.deepEqual([...new Set(tracks)], [240]);
    assert.equal((await grid(app)).pwned, null);
  });

  it("moves the focus by rows with PageDown, End and Home, to the cell at the same time", async () => {
    const start = await js(app, `
      const cell = [...document.querySelectorAll('.epg-row[data-row="0"] .epg-cell')].find((c) => c.offsetLeft + c.offsetWidth > 300);
      cell.focus();
      return { x: cell.offsetLeft + cell.offsetWidth / 2 };`);
    const v0 = await grid(app);
    const whole = Math.floor((v0.viewHeight - v0.bodyTop) / ROW);
    const focused = () => js(app, `const c = document.activeElement; const r = c.closest(".epg-row");
      const cells = [...r.querySelectorAll(".epg-cell")].map((x) => [x.offsetLeft, x.offsetLeft + x.offsetWidth]);
      return { row: Number(r.dataset.row), isCell: c.classList.contains("epg-cell"), left: c.offsetLeft, right: c.offsetLeft + c.offsetWidth, cells };`);
    // The focus lands on the cell nearest the middle of the cell it leaves.
    const near = (f, x) => {
      const d = (a, b) => (x < a ? a - x : x > b ? x - b : 0);
      const best = Math.min(...f.cells.map(([a, b]) => d(a, b)));
      return d(f.left, f.right) === best;
    };
    const middle = (f) => (f.left + f.right) / 2;

    await app.driver.actions().sendKeys(Key.PAGE_DOWN).perform();
    const target = Math.max(1, whole - 1);
    await until(async () => (await focused()).row === target, { what: `the focus on row ${target}` });
    let f = await focused();
    assert.ok(f.isCell && near(f, start.x), JSON.stringify({ f, start }));

    const from = middle(f);
    await app.driver.actions().sendKeys(Key.END).perform();
    await until(async () => (await focused()).row === 149, { what: "the focus on the last row" });
    f = await focused();
    assert.ok(f.isCell && near(f, from), JSON.stringify({ f, from }));
    let v = await grid(app);
    assertVirtual(v);
    assert.equal(v.last, 149);

    await app.driver.actions().sendKeys(Key.ARROW_UP).perform();
    await until(async () => (await focused()).row === 148, { what: "the focus on row 148" });
    await app.driver.actions().sendKeys(Key.HOME).perform();
    await until(async () => (await focused()).row === 0, { what: "the focus back on row 0" });
    v = await grid(app);
    assert.equal(v.first, 0);
    assertVirtual(v);
  });

  it("moves by day down to the hour at or before now − 7 days, and Now comes back", async () => {
    const clock = await pageClock(app);
    const days = [];
    for (let i = 0; i < 8; i++) {
      const before = (await grid(app)).day;
      await app.driver.findElement({ id: "epg-prev-day" }).click();
      // Seven moves each show another day; the eighth is held at the bound.
      if (i < 7) await until(async () => (await grid(app)).day !== before, { what: `day ${i + 1} back` });
      days.push(await grid(app));
    }
    assert.equal(days[7].day, days[6].day, "the eighth move changes nothing");
    assert.equal(days[7].labels[0], clock.lowLabel, "the window stops at the hour at or before now − 7 days");
    assert.deepEqual(days[7].labels, days[6].labels, "the eighth move changes nothing");
    assert.notEqual(days[0].day, "Today");
    assert.equal(days[0].labels[0], clock.startLabel, "a day back keeps the time of day");
    assert.equal(days[7].nowLeft, null, "no now line a week back");
    assert.equal((await grid(app)).pwned, null);

    await app.driver.findElement({ id: "epg-now" }).click();
    const want = (w) => Math.max(0, 240 + px(clock.now - clock.start) - 240 - Math.max(120, w / 3));
    await until(async () => {
      const v = await grid(app);
      return v.day === "Today" && v.labels[0] === clock.startLabel && Math.abs(v.scrollLeft - want(v.viewWidth)) < 4;
    }, { what: "the window back at now, scrolled to the now line" });
    await js(app, "document.getElementById('epg-grid').scrollLeft = 0");
  });

  it("keeps the time grid left to right in Arabic", async () => {
    await withHooks(app, `await (await hooks.i18n()).setLocale("ar");`);
    await until(async () => (await grid(app)).sub === "EPG · كل الفئات" || (await js(app, "return document.documentElement.dir")) === "rtl", { what: "Arabic" });
    await until(async () => (await js(app, "return document.getElementById('epg-now').textContent")) !== "Now", { what: "Arabic labels" });
    const look = await js(app, `
      const g = document.getElementById("epg-grid").getBoundingClientRect();
      const labels = [...document.querySelectorAll("#epg-time-header-inner .epg-time")].slice(0, 3).map((s) => s.getBoundingClientRect().left);
      const ch = document.querySelector('.epg-row[data-row="0"] .epg-row__channel').getBoundingClientRect();
      const cells = [...document.querySelectorAll('.epg-row[data-row="0"] .epg-cell')].slice(0, 2).map((c) => c.getBoundingClientRect().left);
      return { dir: document.documentElement.dir, gridDir: getComputedStyle(document.getElementById("epg-grid")).direction,
        gridLeft: g.left, chLeft: ch.left, labels, cells,
        prev: document.getElementById("epg-prev-day").getBoundingClientRect().left, next: document.getElementById("epg-next-day").getBoundingClientRect().left, day: document.getElementById("epg-day-label").textContent, sub: document.getElementById("epg-title").textContent };`);
    assert.equal(look.dir, "rtl");
    assert.equal(look.gridDir, "ltr");
    assert.ok(Math.abs(look.chLeft - look.gridLeft) < 2, "the channel column on the grid's left");
    assert.ok(look.labels[0] < look.labels[1] && look.labels[1] < look.labels[2], "time runs left to right");
    assert.ok(look.cells.length < 2 || look.cells[0] < look.cells[1]);
    assert.ok(look.prev < look.next, "the day buttons follow the grid: back on the left");
    assert.notEqual(look.day, "Today");
    await assertBadgeClear(app);
    await screenshot(app, "epg-grid-ar.png");
    await withHooks(app, `await (await hooks.i18n()).setLocale("en");`);
    await until(async () => (await grid(app)).day === "Today", { what: "English again" });
  });

  it("opens a programme's details and hands a replay over to live TV with its times on the source's clock", async () => {
    const now = await js(app, "return Date.now()");
    const rows = await rowsWithCells(app);
    // A live programme of a channel without catch-up: only "Watch now".
    const plain = rows.find((r) => r.archive !== 1 && r.cells.some((c) => c.state === "live"));
    const liveIndex = plain.cells.findIndex((c) => c.state === "live");
    await js(app, `document.querySelectorAll('.epg-row[data-row="${plain.row}"] .epg-cell')[${liveIndex}].click()`);
    const dialog = () => js(app, `const d = document.getElementById("programme-dialog");
      return d && { open: d.open, buttons: [...d.querySelectorAll(".qz-programme-dialog__actions button")].filter((b) => !b.hidden && b.offsetParent).map((b) => b.textContent.trim()),
        title: d.querySelector("h2, .qz-programme-dialog__title")?.textContent ?? null, text: d.textContent };`);
    await until(async () => (await dialog())?.open, { what: "the programme dialog" });
    let d = await dialog();
    assert.deepEqual(d.buttons, ["Watch now"]);
    assert.match(d.text, /Live now/);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => !(await dialog()).open, { what: "the dialog closed" });

    // A replay: an ended programme of an archive channel within its days.
    const replayIn = (list) => {
      for (const r of list.filter((x) => x.archive === 1)) {
        const i = r.cells.findIndex((c) => c.state === "replay");
        if (i >= 0) return { row: r, index: i };
      }
      return null;
    };
    let pick = replayIn(rows);
    // Today's window starts at most an hour back: at some times of day no programme of the archive
    // channels in view has ended since. A day back, every one of them has.
    let daysBack = 0;
    if (!pick) {
      const before = (await grid(app)).day;
      await app.driver.findElement({ id: "epg-prev-day" }).click();
      await until(async () => (await grid(app)).day !== before, { what: "a day back" });
      daysBack = 1;
      pick = await until(async () => replayIn(await rowsWithCells(app)), { what: "an archive channel with a replay in view a day back" });
    }
    const cell = pick.row.cells[pick.index];
    const shown = await js(app, `return document.querySelectorAll('.epg-row[data-row="${pick.row.row}"] .epg-cell')[${pick.index}].querySelector(".epg-cell__replay")?.title ?? null`);
    assert.equal(shown, "Replay", "the replay marker");
    // The cell's programme, found by its box on the page's own window.
    const clock = await pageClock(app);
    const windowStart = clock.start - daysBack * 86400000;
    const exact = pick.row.programmes.find((p) => p.stop > windowStart && Math.abs(Math.max(0, px(p.start - windowStart)) - cell.left) < 0.01);
    assert.ok(exact && exact.stop <= now && exact.start >= now - pick.row.days * 86400000, JSON.stringify({ exact, days: pick.row.days }));
    await js(app, `document.querySelectorAll('.epg-row[data-row="${pick.row.row}"] .epg-cell')[${pick.index}].click()`);
    await until(async () => (await dialog())?.open, { what: "the replay's dialog" });
    d = await dialog();
    assert.ok(d.buttons.includes("Watch replay"), JSON.stringify(d.buttons));
    assert.match(d.text, /Ended/);
    const offsetMin = await withHooks(app, `const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId; return (await hooks.guide()).getLoadedEpg(id).offsetMin;`);

    await js(app, "window.__qzLeft = true");
    await app.driver.findElement({ xpath: "//dialog[@id='programme-dialog']//button[normalize-space()='Watch replay']" }).click();
    await until(() => js(app, "return !window.__qzLeft && location.pathname === '/livetv' && document.readyState !== 'loading'"), { timeout: 30000, what: "the live-TV page" });
    const handed = new URL(await js(app, "return performance.getEntriesByType('navigation')[0].name"));
    const q = Object.fromEntries(handed.searchParams);
    assert.deepEqual(q, {
      channel: String(pick.row.id),
      cstart: String(exact.start - offsetMin * 60000),
      cstop: String(exact.stop - offsetMin * 60000),
      ctitle: exact.title,
      ...(exact.cid ? { cid: exact.cid } : {}),
    });
    // The live-TV page takes the programme as a replay and drops the parameters from the address.
    await until(() => js(app, "return !!window.__qzLive && !!window.__qzLive.state().replay"), { timeout: 60000, what: "the live page's replay" });
    const st = await js(app, "return { replay: window.__qzLive.state().replay, search: location.search, pwned: window.__pwned ?? null }");
    assert.equal(st.replay.title, exact.title);
    assert.equal(st.search, "");
    assert.equal(st.pwned, null);
    await open(app, "/epg");
  });
});
