// Stand-in until the player's codec rules are on this branch: the HEVC tests the stream test needs.
export function isHevcCodec(codec: unknown): boolean {
  return typeof codec === "string" && /^(?:hev1|hvc1|hevc|h265)\b|^(?:hev1|hvc1)\./i.test(codec.trim());
}

export function findHevcCodec(codecs: unknown): string | null {
  if (typeof codecs !== "string") return null;
  return codecs.split(",").map((c) => c.trim()).find(isHevcCodec) ?? null;
}

let hevc: boolean | null = null;
export function isHevcSupported(): boolean {
  if (hevc !== null) return hevc;
  const types = ['video/mp4; codecs="hvc1.1.6.L123.B0"', 'video/mp4; codecs="hev1.1.6.L123.B0"'];
  try {
    const ms = (globalThis as { MediaSource?: { isTypeSupported?: (t: string) => boolean } }).MediaSource;
    hevc = types.some((t) => !!ms?.isTypeSupported?.(t));
  } catch {
    hevc = false;
  }
  return hevc;
}
