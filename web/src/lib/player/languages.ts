// Language codes and track labels: the normal form the engine compares languages by, the short
// form of the subtitle preference, and the label rule for audio and text tracks.

const THREE_TO_TWO: Record<string, string> = {
  ara: "ar", eng: "en", spa: "es", ita: "it", por: "pt", rus: "ru", tur: "tr", urd: "ur", hin: "hi", kor: "ko",
  jpn: "ja", pol: "pl", swe: "sv", nor: "no", fin: "fi", dan: "da", ell: "el", gre: "el", heb: "he", tha: "th",
  vie: "vi", ind: "id", msa: "ms", may: "ms", ron: "ro", rum: "ro", ces: "cs", cze: "cs", deu: "de", ger: "de",
  fra: "fr", fre: "fr", nld: "nl", dut: "nl", zho: "zh", chi: "zh", fas: "fa", per: "fa", hye: "hy", arm: "hy",
};

/** The part before the first "-" or "_", lower-cased, three-letter codes mapped to two letters. */
export function normalizeLanguageCode(code: unknown): string {
  const base = String(code ?? "").trim().split(/[-_]/, 1)[0].toLowerCase();
  return THREE_TO_TWO[base] ?? base;
}

/**
 * The short form of a subtitle language: Arabic spellings fold to "ar", and three-letter codes
 * to two letters, so a profile's "fr" finds a file's "fre" track.
 */
export function subtitleShortForm(code: unknown): string {
  const c = String(code ?? "").trim().toLowerCase();
  if (c.startsWith("ara") || c.startsWith("العربية") || c === "arabic") return "ar";
  return normalizeLanguageCode(c);
}

function displayName(code: string, locale: string): string | null {
  const c = code.trim().toLowerCase();
  if (!c || c === "und") return null;
  for (const loc of [locale, "en"]) {
    try {
      const name = new Intl.DisplayNames([loc], { type: "language", fallback: "none" }).of(c);
      if (name) return name;
    } catch {
      /* unknown code or locale: next */
    }
  }
  return c;
}

/** The label of one track from its language and its own name. */
export function trackLabel(language: unknown, name: unknown, locale: string): string | null {
  const shown = displayName(String(language ?? ""), locale);
  const own = typeof name === "string" && name.trim() ? name.trim() : null;
  if (!shown) return own;
  if (!own) return shown;
  const a = shown.toLowerCase();
  const b = own.toLowerCase();
  if (a === b) return shown;
  if (b.includes(a)) return own;
  if (a.includes(b)) return shown;
  return `${shown} (${own})`;
}

/** Labels for a list of tracks: a fallback for unnamed ones, " 2", " 3"… for repeated labels. */
export function uniqueLabels(labels: (string | null)[], fallback: (index: number) => string): string[] {
  const seen = new Map<string, number>();
  return labels.map((l, i) => {
    const base = l ?? fallback(i);
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return n > 1 ? `${base} ${n}` : base;
  });
}

/** Audio tracks labelled by the label rule (English names, "Audio n" for unnamed ones). */
export function labelAudioTracks<T extends { id: string; name?: string | null; language?: string | null; active?: boolean }>(
  tracks: T[],
  locale = "en",
): { id: string; label: string; language: string | null; active: boolean }[] {
  const labels = uniqueLabels(tracks.map((t) => trackLabel(t.language, t.name, locale)), (i) => `Audio ${i + 1}`);
  return tracks.map((t, i) => ({ id: t.id, label: labels[i], language: t.language ?? null, active: !!t.active }));
}
