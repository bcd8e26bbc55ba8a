// The transient chip that confirms an action on the player (one per container).
export const CHIP_MS = 1_400;

const timers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

export function showScaleChip(container: HTMLElement | null, text: string, ms = CHIP_MS): void {
  if (!container || !text) return;
  container.querySelector(":scope > .qz-scale-chip")?.remove();
  const chip = document.createElement("div");
  chip.className = "qz-scale-chip";
  chip.setAttribute("role", "status");
  chip.style.animationDuration = `${ms}ms`;
  chip.textContent = text;
  container.appendChild(chip);
  const old = timers.get(container);
  if (old) clearTimeout(old);
  timers.set(
    container,
    setTimeout(() => chip.remove(), ms),
  );
}
