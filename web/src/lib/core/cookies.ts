// The page's cookies.

/** A cookie's decoded value, or null when it is not set or cookies are unavailable. */
export function readCookie(name: string): string | null {
  try {
    for (const part of document.cookie.split(";")) {
      const i = part.indexOf("=");
      if (i < 0) continue;
      if (part.slice(0, i).trim() === name) return decodeURIComponent(part.slice(i + 1).trim());
    }
  } catch {
    /* no cookies here */
  }
  return null;
}
