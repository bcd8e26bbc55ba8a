// A channel's guide mapping and the per-item video scaling.
import { normalizeVideoScale, VIDEO_SCALE_MODES } from "../settings";
import { CHANNEL_EPG_CHANGED_EVENT, CHANNEL_VIDEO_SCALE_CHANGED_EVENT, fire, get, getOrCreate, k3, markDirty } from "./document";

export function getChannelEpgOverride(playlistId: string, channelId: unknown): string {
  return get(playlistId)?.channelEpgMap[String(channelId)] ?? "";
}

export function setChannelEpgOverride(playlistId: string, channelId: unknown, tvgId: unknown): void {
  if (!playlistId) return;
  const id = String(tvgId ?? "").trim();
  const p = id ? getOrCreate(playlistId) : get(playlistId);
  if (!p) return;
  const key = String(channelId);
  if (id) {
    if (p.channelEpgMap[key] === id) return;
    p.channelEpgMap[key] = id;
  } else {
    if (!(key in p.channelEpgMap)) return;
    delete p.channelEpgMap[key];
  }
  markDirty();
  fire(CHANNEL_EPG_CHANGED_EVENT, { playlistId, channelId: Number(channelId), tvgId: id });
}

export function clearChannelEpgOverride(playlistId: string, channelId: unknown): void {
  setChannelEpgOverride(playlistId, channelId, "");
}

export function getItemVideoScale(playlistId: string, kind: string, itemId: unknown): string | null {
  return get(playlistId)?.[`videoScale${k3(kind)}`][String(itemId)] ?? null;
}

export function setItemVideoScale(playlistId: string, kind: string, itemId: unknown, mode: string | null): void {
  if (!playlistId) return;
  const valid = (VIDEO_SCALE_MODES as readonly unknown[]).includes(mode);
  const p = valid ? getOrCreate(playlistId) : get(playlistId);
  if (!p) return;
  const map = p[`videoScale${k3(kind)}`];
  const key = String(itemId);
  if (!valid) {
    if (!(key in map)) return;
    delete map[key];
    markDirty();
    fire(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId, kind, itemId: Number(itemId), mode: null });
    return;
  }
  const m = normalizeVideoScale(mode);
  if (map[key] === m) return;
  map[key] = m;
  markDirty();
  fire(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId, kind, itemId: Number(itemId), mode: m });
}

export function clearItemVideoScales(playlistId: string, kind: string): void {
  const p = get(playlistId);
  if (!p) return;
  const K = k3(kind);
  if (!Object.keys(p[`videoScale${K}`]).length) return;
  p[`videoScale${K}`] = {};
  markDirty();
  fire(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId, kind, itemId: null, mode: null });
}
