// Viewing progress of films and episodes, and what it says of a series.
import { getProgressRetentionDays } from "../settings";
import { DAY_MS, PROGRESS_LIMIT, type ProgressRecord, fire, get, getOrCreate, markDirty } from "./document";

function progKey(kind: string): "progEpisode" | "progVod" {
  return kind === "episode" ? "progEpisode" : "progVod";
}

function prune(map: Record<string, ProgressRecord>): void {
  const days = getProgressRetentionDays();
  const now = Date.now();
  if (days > 0) {
    for (const [id, r] of Object.entries(map)) {
      if (now - (Number(r.updatedAt) || 0) > days * DAY_MS) delete map[id];
    }
  }
  const ids = Object.keys(map);
  if (ids.length > PROGRESS_LIMIT) {
    ids
      .sort((a, b) => (Number(map[a].updatedAt) || 0) - (Number(map[b].updatedAt) || 0))
      .slice(0, ids.length - PROGRESS_LIMIT)
      .forEach((id) => delete map[id]);
  }
}

export function getProgress(playlistId: string, kind: string, id: unknown): ProgressRecord | null {
  const r = get(playlistId)?.[progKey(kind)][String(id)];
  return r ? { ...r } : null;
}

export function isCompleted(playlistId: string, kind: string, id: unknown): boolean {
  return getProgress(playlistId, kind, id)?.completed === true;
}

export function getProgressFraction(playlistId: string, kind: string, id: unknown): number {
  const r = getProgress(playlistId, kind, id);
  if (!r || !(Number(r.duration) > 0)) return 0;
  if (r.completed) return 1;
  return Math.min(1, Math.max(0, Number(r.position) / Number(r.duration)));
}

export function saveProgress(
  playlistId: string,
  kind: string,
  id: unknown,
  position: unknown,
  duration: unknown,
  extras: Record<string, unknown> = {},
): void {
  if (!playlistId || id === undefined || id === null) return;
  const pos = Number(position);
  const dur = Number(duration);
  const p = Number.isFinite(pos) ? pos : 0;
  const d = Number.isFinite(dur) ? dur : 0;
  const map = getOrCreate(playlistId)[progKey(kind)];
  const old = map[String(id)];
  const completed = old?.completed === true || (d > 0 && p / d >= 0.95);
  map[String(id)] = {
    ...(old ?? {}),
    ...(extras ?? {}),
    position: p,
    duration: d || old?.duration || 0,
    updatedAt: Date.now(),
    completed,
  };
  prune(map);
  markDirty({ background: true, progress: true });
  const becameCompleted = completed && !old?.completed;
  if (!old || becameCompleted || Math.abs(p - (Number(old.position) || 0)) >= 5) {
    fire("qz:progress-changed", { playlistId, kind, id, completed, position: p, duration: map[String(id)]?.duration ?? d });
  }
}

export function markCompleted(playlistId: string, kind: string, id: unknown, extras?: Record<string, unknown>): void {
  if (!playlistId || id === undefined || id === null) return;
  const map = getOrCreate(playlistId)[progKey(kind)];
  const old = map[String(id)];
  if (old?.completed && !extras) return;
  const position = Number(old?.duration) || Number(old?.position) || 0;
  const duration = Number(old?.duration) || 0;
  map[String(id)] = { ...(old ?? {}), ...(extras ?? {}), position, duration, updatedAt: Date.now(), completed: true };
  prune(map);
  markDirty();
  fire("qz:progress-changed", { playlistId, kind, id, completed: true, position, duration });
}

export function clearProgress(playlistId: string, kind: string, id: unknown): void {
  const map = get(playlistId)?.[progKey(kind)];
  if (!map || !(String(id) in map)) return;
  delete map[String(id)];
  markDirty();
  fire("qz:progress-changed", { playlistId, kind, id, removed: true });
}

export function listContinueWatching(playlistId: string, limit = 6): ({ kind: "vod" | "episode"; id: string } & ProgressRecord)[] {
  const p = get(playlistId);
  if (!p || limit < 0) return [];
  const out: ({ kind: "vod" | "episode"; id: string } & ProgressRecord)[] = [];
  for (const [kind, map] of [["vod", p.progVod], ["episode", p.progEpisode]] as const) {
    for (const [id, r] of Object.entries(map)) {
      if (!r.completed && Number(r.position) > 0) out.push({ kind, id, ...r });
    }
  }
  return out.sort((a, b) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0)).slice(0, limit);
}

export function getSeriesProgress(playlistId: string, seriesId: unknown) {
  const sid = Number(seriesId);
  const p = get(playlistId);
  if (!p || !Number.isFinite(sid)) return null;
  let watchedCount = 0;
  let latest: (ProgressRecord & { id: string }) | null = null;
  for (const [id, r] of Object.entries(p.progEpisode)) {
    if (Number(r.seriesId) !== sid) continue;
    if (r.completed || Number(r.position) > 1) watchedCount++;
    if (!latest || (Number(r.updatedAt) || 0) > (Number(latest.updatedAt) || 0)) latest = { ...r, id };
  }
  if (!latest) return null;
  return {
    watchedCount,
    lastWatched: latest,
    lastEpisodeId: latest.id,
    lastSeason: (latest.season as number | undefined) ?? null,
    lastEpisodeNum: (latest.episodeNum as number | undefined) ?? null,
  };
}

export function getSeriesLastWatched(playlistId: string): Map<number, number> {
  const out = new Map<number, number>();
  const p = get(playlistId);
  if (!p) return out;
  for (const r of Object.values(p.progEpisode)) {
    const sid = Number(r.seriesId);
    if (!Number.isFinite(sid)) continue;
    const ts = Number(r.updatedAt) || 0;
    if (!out.has(sid) || ts > out.get(sid)!) out.set(sid, ts);
  }
  return out;
}
