// Genre names in the active language: the built-in table for Arabic and French, else as written.
import { getActiveLocale } from "../i18n";

const GENRES: Record<string, { fr: string; ar: string }> = {
  action: { fr: "Action", ar: "أكشن" },
  adventure: { fr: "Aventure", ar: "مغامرة" },
  animation: { fr: "Animation", ar: "رسوم متحركة" },
  comedy: { fr: "Comédie", ar: "كوميديا" },
  crime: { fr: "Crime", ar: "جريمة" },
  documentary: { fr: "Documentaire", ar: "وثائقي" },
  drama: { fr: "Drame", ar: "دراما" },
  family: { fr: "Famille", ar: "عائلي" },
  fantasy: { fr: "Fantastique", ar: "فانتازيا" },
  history: { fr: "Histoire", ar: "تاريخي" },
  horror: { fr: "Horreur", ar: "رعب" },
  music: { fr: "Musique", ar: "موسيقى" },
  mystery: { fr: "Mystère", ar: "غموض" },
  romance: { fr: "Romance", ar: "رومانسي" },
  "science fiction": { fr: "Science-fiction", ar: "خيال علمي" },
  thriller: { fr: "Thriller", ar: "إثارة" },
  war: { fr: "Guerre", ar: "حرب" },
  western: { fr: "Western", ar: "غربي" },
  kids: { fr: "Enfants", ar: "أطفال" },
  "tv movie": { fr: "Téléfilm", ar: "فيلم تلفزيوني" },
};

/** Genres (a list or one comma-separated text) joined in the locale's list style. */
export function localizeGenres(genres: unknown, locale: string = getActiveLocale()): string {
  const list = Array.isArray(genres) ? genres : typeof genres === "string" ? genres.split(",") : [];
  const names: string[] = [];
  for (const g of list) {
    const s = typeof g === "string" ? g.trim() : "";
    if (!s) continue;
    const row = locale === "ar" || locale === "fr" ? GENRES[s.toLowerCase()] : undefined;
    names.push(row ? row[locale as "ar" | "fr"] : s);
  }
  return names.join(locale === "ar" ? "، " : ", ");
}
