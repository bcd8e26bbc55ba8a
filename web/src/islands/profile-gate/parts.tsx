// Small pieces the gate's views share: the avatar picture and the lock and pencil marks.
import { avatarUrl } from "../../lib/profiles/profiles";

export function Avatar({ id, size }: { id: string; size: number }) {
  return <img class="pg-avatar" src={avatarUrl(id)} width={size} height={size} alt="" draggable={false} />;
}

export function LockIcon() {
  return (
    <svg class="pg-lock" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d="M5 13a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2z" />
      <path d="M8 11V7a4 4 0 1 1 8 0v4" />
    </svg>
  );
}

export function PencilIcon() {
  return (
    <svg class="pg-pencil" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d="M4 20h4L18.5 9.5a2.83 2.83 0 0 0-4-4L4 16v4" />
      <path d="M13.5 6.5l4 4" />
    </svg>
  );
}
