// Moves user information out of an http(s) address into a Basic Authorization value. A leaf
// module: the fetch helpers, the Xtream client and the player all import it.

export interface SplitCredentials {
  url: string;
  authorization: string | null;
}

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

function lenientParse(url: string): URL | null {
  const m = /^(https?:\/\/)(.*)$/i.exec(url);
  if (!m || !url.includes("@")) return null;
  const rest = m[2];
  const authority = rest.split(/[/?#]/, 1)[0];
  const colon = authority.lastIndexOf(":");
  if (colon >= 0) {
    const port = authority.slice(colon + 1);
    const before = authority.slice(0, colon);
    if (port) {
      const digits = /^\d+$/.test(port);
      if ((digits && Number(port) > 65535) || (!digits && before.includes("."))) return null;
    }
  }
  const at = rest.lastIndexOf("@");
  if (at < 0) return null;
  const info = rest.slice(0, at);
  const after = rest.slice(at + 1);
  const c = info.indexOf(":");
  const user = c >= 0 ? info.slice(0, c) : info;
  const pass = c >= 0 ? info.slice(c + 1) : "";
  const enc = (s: string) => encodeURIComponent(decode(s));
  try {
    return new URL(`${m[1]}${enc(user)}${c >= 0 ? `:${enc(pass)}` : ""}@${after}`);
  } catch {
    return null;
  }
}

export function splitUrlCredentials(url: string): SplitCredentials {
  let parsed: URL | null = null;
  try {
    parsed = new URL(url);
  } catch {
    parsed = lenientParse(url);
  }
  if (!parsed || (parsed.protocol !== "http:" && parsed.protocol !== "https:")) return { url, authorization: null };
  if (!parsed.username && !parsed.password) return { url, authorization: null };
  const user = decode(parsed.username);
  const pass = decode(parsed.password);
  parsed.username = "";
  parsed.password = "";
  return { url: parsed.toString(), authorization: `Basic ${base64Utf8(`${user}:${pass}`)}` };
}
