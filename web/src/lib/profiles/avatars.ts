// The sixteen profile avatars ("/avatars/avatar-01.svg" … "avatar-16.svg").

export const AVATAR_IDS: readonly string[] = Array.from({ length: 16 }, (_, i) => `avatar-${String(i + 1).padStart(2, "0")}`);

export function isAvatarId(id: unknown): boolean {
  return typeof id === "string" && AVATAR_IDS.includes(id);
}

/** The image of an avatar id; an unknown id shows the first avatar. */
export function avatarUrl(id: unknown): string {
  return `/avatars/${isAvatarId(id) ? id : AVATAR_IDS[0]}.svg`;
}
