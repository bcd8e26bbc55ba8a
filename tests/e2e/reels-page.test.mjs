// The reels page in the real window against the local portal: the hub prefetches the first page,
// clips play one per screen as keys and the wheel move through them with no more than three video
// elements, like shows at once and rolls back when the portal fails, mute and pause, a title marked
// not interesting leaves the feed, a failed watch report waits in the outbox until the next feed,
// and coming back to the page resumes at the clip where the user was.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { open, until } from "./accounts-support.mjs";
import { js, openAt, screenshot, warm } from "./pages-support.mjs";
import { setLocale } from "./browse-support.mjs";
import { click } from "./harness.mjs";
import { startSignedIn } from "./player-support.mjs";

const PLAY_WAIT = { timeout: 30000 };

/** The app signed in on a portal of its own whose clips it can play, its catalogue warmed. */
async function startWarm() {
  const ctx = await startSignedIn();
  try {
    await warm(ctx.app);
  } catch (e) {
    await ctx.stop().catch(() => {});
    throw e;
  }
  return ctx;
}

/** What the page shows: the active clip, its video, how many videos exist, and the pager's place. */
function view(app) {
  return js(app, `
    const p = document.getElementById("reels-pager");
    const active = document.querySelector(".reel[data-active]");
    const v = active?.querySelector("video");
    const videos = [...document.querySelectorAll("video")];
    return {
      active: active ? Number(active.dataset.index) : null,
      id: active?.dataset.reel ?? null,
      videos: videos.length,
      videoIndexes: videos.map((x) => Number(x.closest(".reel")?.dataset.index)),
      paused: v ? v.paused : null,
      time: v ? v.currentTime : null,
      duration: v ? v.duration : null,
      muted: v ? v.muted : null,
      ready: v ? [v.readyState, v.networkState, v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0] : null,
      place: p && p.clientHeight ? Math.round(p.scrollTop / p.clientHeight) : null,
      rest: p && p.clientHeight ? p.scrollTop / p.clientHeight : null,
      status: document.getElementById("reels-status")?.textContent ?? null,
      maxVideos: window.__reelsMaxVideos ?? null,
    };`);
}

/** Waits until clip `index` is the active one and its video plays (its time moves on). */
async function playingAt(app, index) {
  let first = null;
  let last = null;
  return until(async () => {
    const v = (last = await view(app));
    if (v.active !== index || v.paused !== false || !(v.time > 0)) return null;
    // A clip loops: a time behind the first one read starts the comparison again.
    if (first === null || first.id !== v.id || v.time < first.time) {
      first = v;
      return null;
    }
    return v.time > first.time ? v : null;
  }, { ...PLAY_WAIT, what: `clip ${index} playing` }).catch((e) => {
    throw new Error(`${e.message}; the page showed ${JSON.stringify(last)}`);
  });
}

/** Counts the most video elements the document held at once from now on. */
function countVideos(app) {
  return js(app, `
    window.__reelsMaxVideos = document.querySelectorAll("video").length;
    new MutationObserver(() => {
      window.__reelsMaxVideos = Math.max(window.__reelsMaxVideos, document.querySelectorAll("video").length);
    }).observe(document.body, { childList: true, subtree: true });`);
}

async function press(app, key) {
  await app.driver.actions().sendKeys(key).perform();
}

async function action(app, name) {
  const el = await app.driver.findElement({ css: `.reel[data-active] .reel__action[data-action='${name}']` });
  await click(app.driver, el);
  return el;
}

const pressed = (app, name) => js(app, `return document.querySelector(".reel[data-active] .reel__action[data-action='${name}']")?.getAttribute("aria-pressed") ?? null`);

async function navLink(app, href) {
  const link = await app.driver.findElement({ css: `.qz-sidebar a[data-nav-link][href='${href}']` });
  await js(app, "arguments[0].scrollIntoView({ block: 'center' })", link);
  await click(app.driver, link);
}

const xdo = (...args) => promisify(execFile)("xdotool", args).then((r) => r.stdout.trim());

/** Turns the mouse wheel one notch (X buttons 5 down, 4 up) over an element's centre, as a person does. */
async function wheelNotch(app, el, down = true) {
  const pid = await app.appPid();
  const win = (await xdo("search", "--onlyvisible", "--pid", String(pid))).split("\n")[0];
  const [x, y] = await js(app, "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]", el);
  await xdo("mousemove", "--window", win, String(x), String(y), "click", down ? "5" : "4");
}

const outbox = (app) => js(app, "return JSON.parse(localStorage.getItem('qz_reels_watch_outbox') || '[]')");

describe("the reels page", () => {
  let s;
  before(async () => (s = await startWarm()));
  after(async () => s?.stop());

  it("the hub prefetches the first page, and the page opens on it playing the first clip", async () => {
    const { app, portal } = s;
    // Signing in ended on the hub, which prefetches on its own: once it has, again from a clean session.
    await until(() => js(app, "return sessionStorage.getItem('qz_reels_strip')"), { what: "the first prefetch" });
    await js(app, "sessionStorage.removeItem('qz_reels_strip')");
    portal.control.clearLog();
    await open(app, "/");
    await until(() => js(app, "return sessionStorage.getItem('qz_reels_strip')"), { what: "the prefetched strip" });
    assert.equal(portal.control.log({ path: "/**/reels/feed", method: "GET" }).length, 1);
    await open(app, "/reels");
    await countVideos(app);
    const first = await playingAt(app, 0);
    assert.equal(first.id, String(portal.state.catalog.reels[0].id));
    assert.equal(await js(app, "return document.activeElement?.id"), "reels-pager");
    const title = await js(app, "return document.querySelector('.reel[data-active] .reel__title')?.textContent");
    const reel = portal.state.catalog.reels[0];
    assert.equal(title, portal.state.catalog.byKind[reel.titleKind].get(reel.titleId).name);
    assert.equal(await js(app, "return document.querySelector('.reels__heading').textContent"), "Reels");
    await js(app, "document.activeElement?.blur()");
    // The clip's buttons stay clear of the version badge, which sits on their side in both directions.
    const badgeClear = () => js(app, `const b = document.getElementById("app-version").getBoundingClientRect();
      const a = document.querySelector(".reel[data-active] .reel__actions").getBoundingClientRect();
      return b.height > 0 && !(b.left < a.right && a.left < b.right && b.top < a.bottom && a.top < b.bottom);`);
    assert.equal(await badgeClear(), true, "the buttons clear of the version badge");
    await screenshot(app, "reels-en.png");
    await setLocale(app, "ar");
    await until(() => js(app, "return document.querySelector('.reels__heading').textContent !== 'Reels'"), { what: "the Arabic heading" });
    assert.equal(await badgeClear(), true, "the buttons clear of the version badge in Arabic");
    await screenshot(app, "reels-ar.png");
    await setLocale(app, "en");
    await js(app, "document.getElementById('reels-pager').focus()");
  });

  it("keys and the wheel move one clip at a time, with video elements only around the active clip", async () => {
    const { app } = s;
    for (let i = 1; i <= 3; i++) {
      await press(app, Key.ARROW_DOWN);
      const v = await playingAt(app, i);
      assert.ok(v.videoIndexes.every((x) => Math.abs(x - i) <= 1), `videos at ${v.videoIndexes} around ${i}`);
    }
    // One notch of the wheel, once the feed rests on the clip, moves on to the next one.
    await until(async () => (await view(app)).rest === 3, { what: "the pager at rest on clip 3" });
    const pager = await app.driver.findElement({ id: "reels-pager" });
    await wheelNotch(app, pager);
    await playingAt(app, 4);
    await until(async () => (await view(app)).rest === 4, { what: "the pager at rest on clip 4" });
    await press(app, Key.ARROW_UP);
    await playingAt(app, 3);
    const back = await until(async () => {
      const v = await view(app);
      return v.place === 3 ? v : null;
    }, { what: "the pager settled on clip 3" });
    assert.ok(back.maxVideos <= 3, `at most three videos, saw ${back.maxVideos}`);
    assert.ok(back.videos >= 2);
  });

  it("space pauses and resumes; mute is kept for the session", async () => {
    const { app } = s;
    await press(app, Key.SPACE);
    await until(async () => (await view(app)).paused === true, { what: "paused" });
    await press(app, Key.SPACE);
    await playingAt(app, 3);
    const before = (await view(app)).muted;
    await action(app, "mute");
    await until(async () => (await view(app)).muted === !before, { what: "mute toggled" });
    assert.equal(await js(app, "return sessionStorage.getItem('qz_reels_muted')"), before ? "0" : "1");
    assert.equal(await pressed(app, "mute"), before ? "true" : "false");
    await action(app, "mute");
    await until(async () => (await view(app)).muted === before, { what: "mute back" });
  });

  it("a clip comes round again and plays its whole length each time", async () => {
    const { app } = s;
    // Twice past its end: each time it starts over and plays on past the middle.
    let last = await playingAt(app, 3);
    for (let round = 1; round <= 2; round++) {
      let over = false;
      let seen = last;
      await until(async () => {
        const v = (seen = await view(app));
        if (v.active !== 3) throw new Error(`the feed moved to clip ${v.active}`);
        if (v.time < last.time - 1) over = true;
        last = v;
        return over && v.time > v.duration * 0.6;
      }, { ...PLAY_WAIT, what: `the clip round ${round} past its middle` }).catch((e) => {
        throw new Error(`${e.message}; the page showed ${JSON.stringify(seen)}`);
      });
    }
  });

  it("like shows at once, rolls back when the portal fails, and a like that holds lists the clip", async () => {
    const { app, portal } = s;
    assert.equal(await pressed(app, "like"), "false");
    const fault = portal.control.addFault({ path: "/**/reels/*/like", method: "PUT", status: 500, delayMs: 1500, times: 1 });
    await action(app, "like");
    assert.equal(await pressed(app, "like"), "true");
    await until(async () => (await pressed(app, "like")) === "false", { what: "the like rolled back" });
    portal.control.removeFault(fault);
    await action(app, "like");
    const id = (await view(app)).id;
    await until(() => portal.control.log({ path: `/**/reels/${id}/like`, method: "PUT" }).some((e) => e.status === 200), { what: "the like stored" });
    assert.equal(await pressed(app, "like"), "true");

    await openAt(app, "/reels?liked=1");
    await until(async () => (await view(app)).id === id, PLAY_WAIT);
    assert.equal(await js(app, "return document.querySelector('.reels__heading').textContent"), "Scenes you liked");
    assert.equal(await js(app, "return document.querySelectorAll('.reel[data-index]').length"), 1);
  });

  it("a title marked not interesting leaves the feed, and the portal is told", async () => {
    const { app, portal } = s;
    await open(app, "/reels");
    // The snapshot of the first visit brings the user back to the fourth clip.
    await playingAt(app, 3);
    const reel = portal.state.catalog.reels[3];
    await action(app, "not-interested");
    await until(() => js(app, `return [...document.querySelectorAll("._qz_toast_title")].some((t) => t.textContent === "You won't see this title here again")`), { what: "the toast" });
    await until(() => portal.control.log({ path: `/**/reels/${reel.id}/not-interested`, method: "POST" }).length === 1, { what: "the mark sent" });
    const kept = await js(app, "const k = Object.keys(localStorage).find((x) => x.startsWith('qz_reels_not_interested:')); return k ? JSON.parse(localStorage.getItem(k)) : null");
    assert.deepEqual(kept, [String(reel.titleId)]);
    // The clip on screen stays; the next one plays on.
    await press(app, Key.ARROW_DOWN);
    const next = await playingAt(app, 4);
    const shown = await js(app, "return [...document.querySelectorAll('.reel[data-reel]')].map((r) => Number(r.dataset.reel))");
    const later = shown.slice(4).map((id) => portal.state.catalog.reelById.get(id).titleId);
    assert.ok(!later.includes(reel.titleId));
    assert.notEqual(next.id, String(reel.id));
  });

  it("a failed watch report waits in the outbox and goes out after the next feed", async () => {
    const { app, portal } = s;
    const fault = portal.control.addFault({ path: "/**/reels/*/watch", method: "POST", status: 503 });
    const from = (await view(app)).id;
    await press(app, Key.ARROW_DOWN);
    await playingAt(app, 5);
    const queued = await until(async () => {
      const list = await outbox(app);
      return list.some((e) => String(e.id) === from) ? list : null;
    }, { what: "the report in the outbox" });
    assert.ok(queued.find((e) => String(e.id) === from).stats.watchedMs > 0);
    portal.control.removeFault(fault);
    portal.control.clearLog();
    // The Reels entry of the sidebar reloads the feed afresh while on the page.
    await navLink(app, "/reels");
    await playingAt(app, 0);
    await until(async () => (await outbox(app)).length === 0, { what: "the outbox emptied" });
    const sent = portal.control.log({ path: `/**/reels/${from}/watch`, method: "POST" });
    assert.ok(sent.some((e) => e.status === 204), "the queued report delivered");
    const feed = portal.control.log({ path: "/**/reels/feed", method: "GET" });
    assert.ok(feed.length >= 1 && feed[0].seq < sent[0].seq, "sent after the feed");
    // Pressed while a key move still glides, the entry starts afresh all the same (from two clips
    // down, so that the first clip's video has to start anew and the feed is seen at its top).
    await until(() => js(app, "return document.activeElement?.id === 'reels-pager'"), { what: "the feed focused" });
    for (const i of [1, 2]) {
      await press(app, Key.ARROW_DOWN);
      await playingAt(app, i);
    }
    await press(app, Key.ARROW_DOWN);
    await navLink(app, "/reels");
    const top = await playingAt(app, 0);
    assert.equal(top.place, 0);
  });

  it("leaving and coming back resumes at the clip where the user was", async () => {
    const { app } = s;
    // From a fresh feed, whatever the cases before left: leaving the page saves where it was.
    await open(app, "/");
    await js(app, "sessionStorage.removeItem('qz_reels_snapshot')");
    await open(app, "/reels");
    await playingAt(app, 0);
    await until(() => js(app, "return document.activeElement?.id === 'reels-pager'"), { what: "the feed focused" });
    await press(app, Key.ARROW_DOWN);
    await playingAt(app, 1);
    await press(app, Key.ARROW_DOWN);
    await playingAt(app, 2);
    await navLink(app, "/");
    await until(() => js(app, "return location.pathname === '/' && !document.getElementById('reels-pager')"), { what: "the home page" });
    assert.equal(await js(app, "return document.querySelectorAll('video').length"), 0);
    const snap = await js(app, "return JSON.parse(sessionStorage.getItem('qz_reels_snapshot'))");
    assert.equal(snap.active, 2);
    await navLink(app, "/reels");
    const v = await playingAt(app, 2);
    assert.equal(v.place, 2);
  });
});
