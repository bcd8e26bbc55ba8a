// Failures in the real window, with the engine's AC-3 decoders ranked off: a Matroska film whose
// audio does not decode moves to the remux proxy at the same position (and starts there next
// time); a refused segment shows its reason; an expired grant is renewed once; a failing edge
// hands over to the other one; a full account shows the connection-limit message.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  explained, knownEngineFaults, logLines, openDetail, page, startSignedIn, toasts, until, videoState, waitAdvance, withoutGrants,
} from "./player-support.mjs";

const AC3_OFF = { GST_PLUGIN_FEATURE_RANK: "avdec_ac3:NONE,avdec_ac3_fixed:NONE,a52dec:NONE,avdec_eac3:NONE" };

describe("playback failures", () => {
  let ctx, app, portal, fixtures;
  const known = knownEngineFaults(() => app);

  before(async () => {
    ctx = await startSignedIn({ env: AC3_OFF });
    ({ app, portal, fixtures } = ctx);
  });
  after(async () => ctx?.stop());

  const segments = (edge) => portal.control.log().filter((e) => new RegExp(`^/hls/${edge ?? "e[12]"}/movie/`).test(e.path) && /seg\d+/.test(e.path));

  it("moves a film whose AC-3 audio does not decode to the remux proxy at the same position, and remembers it", known(async () => {
    const grants = withoutGrants(portal);
    try {
      assert.equal(await app.driver.executeScript(`return document.createElement("audio").canPlayType('audio/mp4; codecs="ac-3"')`), "");
      await openDetail(app, `/movies/detail?id=${fixtures.movieMkv}&autoplay=1`);
      const line = await until(() => logLines(app, /start failure: audio \(Dolby Digital \(AC-3\)\) - the remux proxy takes over at t=\d+s/)[0], { timeout: 30000, what: "the audio start failure" });
      const at = Number(/at t=(\d+)s/.exec(line)[1]);
      const remuxed = await until(async () => {
        const s = await videoState(app);
        return s && s.src.startsWith("blob:") && s.codec.audioCodec === "mp4a.40.2" ? s : null;
      }, { timeout: 30000, what: "the remuxed film with AAC audio" });
      assert.ok(remuxed.t >= at - 1, `${remuxed.t} from ${at}`);
      await waitAdvance(app, 3, { timeout: 20000 });
      const stored = await app.driver.executeScript("return Object.keys(localStorage).filter((k) => k.startsWith('qz_vod_audio_remux:')).map((k) => localStorage.getItem(k))");
      assert.deepEqual(stored.map((v) => JSON.parse(v)), [[`movie:${fixtures.movieMkv}`]]);

      await openDetail(app, `/movies/detail?id=${fixtures.movieMkv}&autoplay=1`);
      await until(() => logLines(app, /starting through the remux proxy/).length, { timeout: 30000, what: "the remembered remux start" });
      await until(async () => (await videoState(app))?.src.startsWith("blob:"), { timeout: 30000, what: "the remux at once" });
      await waitAdvance(app, 2, { timeout: 20000 });
    } finally {
      portal.control.removeFault(grants);
    }
  }));

  it("shows a segment's refusal reason without retrying it", known(async () => {
    portal.control.clearLog();
    const fault = portal.control.addFault({ path: "/hls/**/seg*", deny: "geo_blocked" });
    try {
      await openDetail(app, `/movies/detail?id=${fixtures.movieHls}&autoplay=1`);
      const shown = await until(async () => (await toasts(app)).find((t) => t.title === "This isn't available in your country."), { timeout: 30000, what: "the refusal message" });
      assert.equal(shown.action, null, "no retry for a geo block");
      const refused = segments().filter((e) => e.status === 403);
      assert.ok(refused.length >= 1 && refused.length <= 3, `refused segment requests: ${refused.length}`);
    } finally {
      portal.control.removeFault(fault);
    }
  }));

  it("renews an expired grant once and plays on", known(async () => {
    const before = portal.control.records("grants").length;
    const fault = portal.control.addFault({ path: "/hls/**/seg002*", times: 1, expiredToken: true });
    try {
      await openDetail(app, `/movies/detail?id=${fixtures.movieHls}&autoplay=1`);
      await until(() => logLines(app, /play token refused \(401\) - asking for a new one/).length, { timeout: 30000, what: "the refused token" });
      await explained(app, until(async () => (await videoState(app))?.t > 7, { timeout: 30000, what: "playback past the refused segment" }));
      const grants = portal.control.records("grants").slice(before).filter((g) => g.id === fixtures.movieHls);
      assert.equal(grants.length, 2, "the first grant and one renewal");
    } finally {
      portal.control.removeFault(fault);
    }
  }));

  it("continues on the fallback edge at the same position when the primary answers 503", known(async () => {
    portal.control.clearLog();
    const fault = portal.control.addFault({ path: "/hls/e1/**/seg003*", status: 503 });
    try {
      await openDetail(app, `/movies/detail?id=${fixtures.movieHls}&autoplay=1`);
      const line = await until(() => logLines(app, /edge failed - continuing on the fallback edge at t=\d+s/).at(-1), { timeout: 60000, what: "the edge switch" });
      const at = Number(/at t=(\d+)s/.exec(line)[1]);
      assert.ok(at >= 4, line);
      await until(async () => (await videoState(app))?.t > Math.max(at, 6) + 1, { timeout: 30000, what: "playback on the fallback edge" });
      assert.ok(segments("e2").length > 0, "segments from the second edge");
    } finally {
      portal.control.removeFault(fault);
    }
  }));

  it("shows the connection-limit message when the account has no free connection", known(async () => {
    const fault = portal.control.addFault({ path: "/hls/**/seg*", status: 458, deny: "max_connections" });
    try {
      await openDetail(app, `/movies/detail?id=${fixtures.movieHls}&autoplay=1`);
      const shown = await until(async () => (await toasts(app)).find((t) => /screens/.test(t.title ?? "")), { timeout: 30000, what: "the connection-limit message" });
      assert.equal(shown.action, "Retry");
      await until(() => app.driver.executeScript("return document.getElementById('movie-detail-player-wrap').hidden"), { what: "the poster back" });
    } finally {
      portal.control.removeFault(fault);
    }
  }));
});
