// The thin navigation progress bar under the title bar.
let showTimer: ReturnType<typeof setTimeout> | null = null;
let stopTimer: ReturnType<typeof setTimeout> | null = null;

function bar(): HTMLElement | null {
  return document.getElementById("qz-nav-progress");
}

function clearTimers(): void {
  if (showTimer !== null) clearTimeout(showTimer);
  if (stopTimer !== null) clearTimeout(stopTimer);
  showTimer = stopTimer = null;
}

export function startNavProgress(): void {
  clearTimers();
  showTimer = setTimeout(() => bar()?.setAttribute("data-active", ""), 150);
  stopTimer = setTimeout(stopNavProgress, 10_000);
}

export function stopNavProgress(): void {
  clearTimers();
  bar()?.removeAttribute("data-active");
}
