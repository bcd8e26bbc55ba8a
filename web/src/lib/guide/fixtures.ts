// Generated XMLTV texts for the guide tests.

export const NOW = Date.UTC(2024, 0, 1, 20, 30, 0);

/** "YYYYMMDDhhmmss" of a UTC time, with an optional zone suffix. */
export function xmltvTime(ms: number, zone = ""): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}${zone}`;
}

export interface FixtureProgramme {
  channel: string;
  start: string;
  stop: string;
  title?: string;
  desc?: string;
  extra?: string;
}

export function xmltv(channels: [string, string][], programmes: FixtureProgramme[], head = '<?xml version="1.0" encoding="UTF-8"?>'): string {
  const ch = channels.map(([id, name]) => `  <channel id="${id}"><display-name>${name}</display-name></channel>`).join("\n");
  const pr = programmes
    .map(
      (p) =>
        `  <programme channel="${p.channel}" start="${p.start}" stop="${p.stop}"${p.extra ?? ""}>${p.title !== undefined ? `<title lang="en">${p.title}</title>` : ""}${p.desc !== undefined ? `<desc>${p.desc}</desc>` : ""}</programme>`,
    )
    .join("\n");
  return `${head}\n<tv generator-info-name="test">\n${ch}\n${pr}\n</tv>\n`;
}

/** A day of hourly programmes on `count` channels, around `now`, shifted by `shiftMin` without saying so. */
export function dayGuide(count: number, now: number, shiftMin = 0, zone = ""): string {
  const base = Math.floor(now / 3_600_000) * 3_600_000 - 12 * 3_600_000 + shiftMin * 60_000;
  const channels: [string, string][] = [];
  const programmes: FixtureProgramme[] = [];
  for (let c = 0; c < count; c++) {
    channels.push([`ch${c}.tv`, `Channel ${c}`]);
    for (let h = 0; h < 24; h++) {
      const s = base + h * 3_600_000;
      programmes.push({ channel: `ch${c}.tv`, start: xmltvTime(s, zone), stop: xmltvTime(s + 3_600_000, zone), title: `Show ${c}-${h}` });
    }
  }
  return xmltv(channels, programmes);
}

/** Two programmes on "News.One" with markup in the first title, entities, a comment and a catch-up id. */
export function guideWithMarkup(title: string): string {
  const H = 3_600_000;
  return xmltv(
    [["News.One", "  News One HD "], ["Empty", ""]],
    [
      { channel: "NEWS.ONE", start: xmltvTime(NOW - H), stop: xmltvTime(NOW), title, desc: "Caf&#233; &amp; more &#x1F600; <!-- hidden -->", extra: ' catchup-id="c&amp;1"' },
      { channel: "news.one", start: xmltvTime(NOW), stop: xmltvTime(NOW + H), title: "  " },
      { channel: "", start: xmltvTime(NOW), stop: xmltvTime(NOW + H), title: "no channel" },
    ],
  ).replace("<tv ", "<!-- a <programme> in a comment --><tv ");
}

/** One half-hour programme per channel that is on now only once the guide's hidden shift is undone. */
export function sparseGuide(count: number, now: number, shiftMin: number, zone = ""): string {
  const channels: [string, string][] = [];
  const programmes: FixtureProgramme[] = [];
  for (let c = 0; c < count; c++) {
    channels.push([`ch${c}.tv`, `Channel ${c}`]);
    const start = now - 10 * 60_000 + shiftMin * 60_000;
    programmes.push({ channel: `ch${c}.tv`, start: xmltvTime(start, zone), stop: xmltvTime(start + 30 * 60_000, zone), title: `Show ${c}` });
  }
  return xmltv(channels, programmes);
}
