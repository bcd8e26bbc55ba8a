// The request and notification pages in the real window against the local portal: a title the
// catalogue already has leads to it, one request a day, the user's own requests, and a notification
// opened lowering the unread count of the personal page at once.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { open, until } from "./accounts-support.mjs";
import { click } from "./harness.mjs";
import { js, openAt, screenshot, startSignedIn } from "./pages-support.mjs";

/** The newest toast: {title, action}. */
function lastToast(app, title) {
  return until(() => js(app, `
    const all = [...document.querySelectorAll("._qz_toast:not([data-leaving])")];
    const el = all.reverse().find((t) => t.querySelector("._qz_toast_title")?.textContent === arguments[0]);
    return el ? { title: arguments[0], variant: el.dataset.variant ?? null, action: el.querySelector("._qz_toast_action")?.textContent ?? null } : null;`, title),
  { what: `the toast "${title}"` });
}

/** Types a query on the request page and opens the confirm dialog of the result named `name`. */
async function chooseTitle(app, name) {
  await open(app, "/requests");
  const field = await until(() => js(app, "return document.getElementById('requests-search')"), { what: "the search field" });
  await field.sendKeys(name);
  const button = await until(() => js(app, `return [...document.querySelectorAll("#requests-results .requests__result")]
    .find((b) => b.querySelector(".requests__name").textContent === arguments[0]) ?? null`, name), { what: `the result ${name}` });
  await click(app.driver, button);
  await until(() => js(app, "return document.getElementById('requests-confirm').open"), { what: "the confirm dialog" });
}

async function confirm(app) {
  await (await app.driver.findElement({ id: "requests-confirm-submit" })).click();
}

describe("the request and notification pages", () => {
  let s;
  before(async () => (s = await startSignedIn()));
  after(async () => s?.stop());

  it("a title the catalogue has leads to its page instead of a request", async () => {
    const { app, portal } = s;
    const film = portal.state.catalog.vod.find((v) => !v.removed && v.name.split(" ").length >= 2);
    await chooseTitle(app, film.name);
    await screenshot(app, "requests-confirm-en.png");
    await confirm(app);
    const toast = await lastToast(app, "Already available!");
    assert.equal(toast.action, "Open it");
    await (await app.driver.findElement({ css: "._qz_toast_action" })).click();
    await until(() => js(app, "return location.pathname + location.search === arguments[0]", `/movies/detail?id=${film.id}`), { what: "the title's page" });
  });

  it("sends one request a day and lists it with the older ones", async () => {
    const { app, portal } = s;
    const have = new Set([...portal.state.catalog.vod, ...portal.state.catalog.series].map((x) => x.name));
    // The portal's title database fills on its first search.
    await chooseTitle(app, portal.state.catalog.vod[0].name);
    const wanted = portal.state.catalog.requestDb.filter((r) => !have.has(r.name));
    const names = [...new Set(wanted.map((r) => r.name))].filter((n) => wanted.filter((r) => r.name === n).length === 1);
    await chooseTitle(app, names[0]);
    await confirm(app);
    assert.equal((await lastToast(app, "Request sent!")).variant, "success");
    await chooseTitle(app, names[1]);
    await confirm(app);
    assert.equal((await lastToast(app, "One request per day — try again tomorrow.")).variant, "error");

    await (await app.driver.findElement({ id: "requests-tab-mine" })).click();
    const mine = await until(() => js(app, `const l = document.getElementById("requests-mine");
      return l ? [...l.querySelectorAll(".requests__own")].map((r) => ({ name: r.querySelector(".requests__name").textContent, status: r.dataset.status })) : null;`),
    { what: "my requests" });
    assert.deepEqual(mine[0], { name: names[0], status: "OPEN" });
    assert.ok(mine.some((r) => r.status === "RESOLVED") && mine.some((r) => r.status === "REJECTED"));
    assert.equal(await js(app, "return location.search"), "?tab=mine");
    await screenshot(app, "requests-mine-en.png");
  });

  it("a notification opened lowers the unread count at once, before the portal knows", async () => {
    const { app, portal } = s;
    await open(app, "/my");
    const tile = () => js(app, `return document.querySelector("#my-tiles [data-tile='notifications'] .my__tile-sub")?.textContent ?? null`);
    await until(async () => (await tile()) === "3 new", { what: "3 unread" });
    await screenshot(app, "my-en.png");
    await click(app.driver, await app.driver.findElement({ css: "#my-tiles [data-tile='notifications']" }));
    // The reply notification leads to the user's requests.
    const reply = await until(() => js(app, `return [...document.querySelectorAll("#notifications-list .notification[data-unread]")]
      .find((n) => n.textContent.includes("Reply to your request")) ?? null`), { what: "the unread reply" });
    await screenshot(app, "notifications-en.png");
    // The portal fails to mark it read: only the page's own count can show it lower.
    portal.control.addFault({ path: "/**/notifications/*/read", method: "POST", status: 500 });
    portal.control.clearLog();
    await click(app.driver, reply);
    await until(() => js(app, "return location.pathname + location.search === '/requests?tab=mine' && !!document.getElementById('requests-mine')"), { what: "my requests" });
    await until(() => portal.control.log().some((e) => e.method === "POST" && /\/notifications\/n2\/read$/.test(e.path)), { what: "the read sent" });
    // The sidebar scrolls on its own: bring the link into its view first, as a person scrolls to it.
    const myLink = await app.driver.findElement({ css: ".qz-sidebar a[data-nav-link][href='/my']" });
    await js(app, "arguments[0].scrollIntoView({ block: 'center' })", myLink);
    await click(app.driver, myLink);
    await until(async () => (await tile()) === "2 new", { what: "2 unread" });
  });
});
