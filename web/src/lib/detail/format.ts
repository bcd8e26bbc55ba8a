// Small text rules of the detail pages: media types of stream addresses, genres and their names,
// season-and-episode code names, the clock format and trailer addresses.
import { getActiveLocale } from "../i18n";

const TYPES: [string, string][] = [
  [".m3u8", "application/x-mpegURL"],
  [".mpd", "application/dash+xml"],
  [".webm", "video/webm"],
  [".mkv", "video/x-matroska"],
  [".ts", "video/MP2T"],
  [".avi", "video/x-msvideo"],
];

export function mimeTypeForUrl(url: string | null | undefined): string {
  if (!url) return "video/mp4";
  let path = url.split(/[?#]/, 1)[0];
  try {
    path = new URL(url).pathname;
  } catch {
    /* a relative or odd address: its text before the query */
  }
  const p = path.toLowerCase();
  return TYPES.find(([ext]) => p.endsWith(ext))?.[1] ?? "video/mp4";
}

const GENRES: Record<string, [string, string]> = {
  action: ["أكشن", "Action"],
  adventure: ["مغامرة", "Aventure"],
  animation: ["رسوم متحركة", "Animation"],
  comedy: ["كوميديا", "Comédie"],
  crime: ["جريمة", "Crime"],
  documentary: ["وثائقي", "Documentaire"],
  drama: ["دراما", "Drame"],
  family: ["عائلي", "Familial"],
  fantasy: ["فانتازيا", "Fantastique"],
  history: ["تاريخي", "Histoire"],
  horror: ["رعب", "Horreur"],
  music: ["موسيقى", "Musique"],
  mystery: ["غموض", "Mystère"],
  romance: ["رومانسي", "Romance"],
  "science fiction": ["خيال علمي", "Science-fiction"],
  "tv movie": ["فيلم تلفزيوني", "Téléfilm"],
  thriller: ["إثارة", "Thriller"],
  war: ["حرب", "Guerre"],
  western: ["ويسترن", "Western"],
  "action & adventure": ["أكشن ومغامرة", "Action & aventure"],
  kids: ["أطفال", "Enfants"],
  news: ["أخبار", "Actualités"],
  reality: ["واقع", "Téléréalité"],
  "sci-fi & fantasy": ["خيال علمي وفانتازيا", "Science-fiction & fantastique"],
  soap: ["دراما يومية", "Feuilleton"],
  talk: ["حواري", "Talk-show"],
  "war & politics": ["حرب وسياسة", "Guerre & politique"],
};

function items(genres: unknown): string[] {
  const list = Array.isArray(genres) ? genres.map(String) : typeof genres === "string" ? genres.split(",") : [];
  return list.map((g) => g.trim()).filter(Boolean);
}

/** A record's genres, lower-cased: its list when it has one, else the comma-separated text. */
export function genreList(record: { genres?: unknown } | null | undefined, text?: unknown): string[] {
  const own = Array.isArray(record?.genres) && record!.genres.length ? record!.genres : text;
  return items(own).map((g) => g.toLowerCase());
}

export function localizeGenres(genres: unknown, locale: string = getActiveLocale()): string {
  const col = locale === "ar" ? 0 : locale === "fr" ? 1 : null;
  const out = items(genres).map((g) => (col === null ? g : GENRES[g.toLowerCase()]?.[col] ?? g));
  return out.join(locale === "ar" ? "، " : ", ");
}

/** A title that is only a season-and-episode code ("S01E02", "s1 e 2"). */
export function isEpisodeCodeName(title: unknown): boolean {
  return typeof title === "string" && /^\s*s\d+\s*e\d+\s*$/i.test(title);
}

export function formatClock(seconds: unknown): string {
  const n = Number(seconds);
  const total = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (x: number) => String(x).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** A trailer's watch address: an http(s) address as given, or an 11-character video id. */
export function trailerUrl(value: unknown): string | null {
  const v = typeof value === "string" ? value.trim() : "";
  if (/^https?:\/\//i.test(v)) {
    try {
      return new URL(v).href;
    } catch {
      return null;
    }
  }
  if (/^[A-Za-z0-9_-]{11}$/.test(v)) return `https://www.youtube.com/watch?v=${v}`;
  return null;
}

/** The "/t/p/w500/" image size replaced by "/t/p/w1280/"; null for none. */
export function largePosterUrl(url: unknown): string | null {
  if (typeof url !== "string" || !url) return null;
  return url.replace("/t/p/w500/", "/t/p/w1280/");
}

/** A runtime from an information text: "h:mm:ss" or "mm:ss" rounded to minutes, or plain minutes. */
export function minutesFromDurationText(text: unknown): number | null {
  const v = typeof text === "string" ? text.trim() : "";
  if (!v) return null;
  const parts = v.split(":").map(Number);
  if (parts.some((p) => !Number.isFinite(p))) return null;
  if (parts.length === 3) return Math.round(parts[0] * 60 + parts[1] + parts[2] / 60);
  if (parts.length === 2) return Math.round(parts[0] + parts[1] / 60);
  return parts[0] > 0 ? parts[0] : null;
}
