// Per-profile storage keys, the kids filter and the age-rating table.

export const DEFAULT_PROFILE_ID = "main";
export const ACTIVE_PROFILE_KEY = "qz_active_profile";
export const PROFILES_STORAGE_KEY = "qz_profiles";
export const KIDS_CATEGORIES_KEY = "qz_kids_categories";
export const PROFILE_ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;

export const PROFILE_SCOPED_KEYS = [
  "qz_prefs",
  "qz_subtitle_lang_v2",
  "qz_video_quality",
  "qz_active_cat",
  "qz_vod_active_cat",
  "qz_series_active_cat",
  "qz_epg_active_cat",
] as const;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function getActiveProfileId(): string {
  const id = read(ACTIVE_PROFILE_KEY);
  return id && PROFILE_ID_PATTERN.test(id) ? id : DEFAULT_PROFILE_ID;
}

export function setActiveProfileId(id: string): void {
  if (typeof id !== "string" || !PROFILE_ID_PATTERN.test(id)) return;
  try {
    localStorage.setItem(ACTIVE_PROFILE_KEY, id);
  } catch {
    /* storage unavailable */
  }
}

export function profileScopedKey(key: string, profileId: string = getActiveProfileId()): string {
  return profileId === DEFAULT_PROFILE_ID ? key : `${key}__p_${profileId}`;
}

export function profileSyncedKey(id: string): string {
  return `qz_profile_synced__${id}`;
}

export function profileProgressKey(id: string): string {
  return `qz_profile_progress__${id}`;
}

export function removeProfileScopedKeys(profileId: string): void {
  const keys: string[] = PROFILE_SCOPED_KEYS.filter((k) => k !== "qz_prefs").map((k) => profileScopedKey(k, profileId));
  keys.push(profileSyncedKey(profileId), profileProgressKey(profileId));
  for (const k of keys) {
    try {
      localStorage.removeItem(k);
    } catch {
      /* ignored */
    }
  }
}

export function copyProfileScopedKeys(fromId: string, toId: string): void {
  for (const k of PROFILE_SCOPED_KEYS) {
    try {
      const v = localStorage.getItem(profileScopedKey(k, fromId));
      if (v !== null) localStorage.setItem(profileScopedKey(k, toId), v);
    } catch {
      /* ignored */
    }
  }
}

export function getKidsCategories(): Set<string> | null {
  try {
    const raw = read(KIDS_CATEGORIES_KEY);
    if (raw === null) return null;
    const v = JSON.parse(raw);
    return Array.isArray(v) ? new Set(v.map((x) => String(x))) : null;
  } catch {
    return null;
  }
}

export function setKidsCategories(set: Iterable<string>): void {
  try {
    localStorage.setItem(KIDS_CATEGORIES_KEY, JSON.stringify([...set]));
  } catch {
    /* ignored */
  }
}

const AGE_TABLE: Record<string, number> = {
  G: 0, "TV-Y": 0, "TV-G": 0,
  PG: 7, "TV-Y7": 7, "TV-Y7-FV": 7, "TV-PG": 7,
  "PG-13": 13,
  "TV-14": 14,
  R: 18, "NC-17": 18, "TV-MA": 18,
};

export function ageRatingYears(rating: unknown): number | null {
  if (rating === null || rating === undefined) return null;
  const v = AGE_TABLE[String(rating).trim().toUpperCase()];
  return v === undefined ? null : v;
}

const KIDS_NAME = /(?:\b(?:kid|kids|children|cartoon|cartoons)\b)|أطفال|اطفال|كرتون|للأطفال/i;

export function isKidsCategory(name: unknown, set: Set<string> | null = getKidsCategories()): boolean {
  const n = String(name ?? "").trim();
  if (!n) return false;
  return set ? set.has(n) : KIDS_NAME.test(n);
}

export function isKidsSafe(
  item: { category?: unknown; ageRating?: unknown } | null | undefined,
  set: Set<string> | null = getKidsCategories(),
): boolean {
  if (!item) return false;
  return isKidsCategory(item.category, set) && (ageRatingYears(item.ageRating) ?? 0) < 13;
}

export function isKidsProfileActive(): boolean {
  try {
    const raw = read(PROFILES_STORAGE_KEY);
    if (!raw) return false;
    const doc = JSON.parse(raw);
    const list = doc?.profiles;
    if (!Array.isArray(list)) return false;
    const id = getActiveProfileId();
    const p = list.find((x) => x && typeof x === "object" && x.id === id);
    return !!p && p.isKids === true;
  } catch {
    return false;
  }
}
