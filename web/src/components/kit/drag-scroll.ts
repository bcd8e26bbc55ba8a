// Mouse drag scrolling of a horizontal strip (touch and pen keep native scrolling).
//
//   attachDragScroll(strip) -> {destroy}: a primary-button press followed by a horizontal move of
//     at least 6 px drags the strip (pointer captured, data-drag-scrolling="true", snapping off);
//     the click that ends a drag is swallowed; a smaller move stays a click.

export const DRAG_THRESHOLD_PX = 6;

export function attachDragScroll(strip: HTMLElement): { destroy(): void } {
  let pointerId: number | null = null;
  let startX = 0;
  let startScroll = 0;
  let dragging = false;
  let snap = "";

  const swallowClick = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const noNativeDrag = (e: DragEvent) => {
    if (pointerId !== null) e.preventDefault();
  };
  const onDown = (e: PointerEvent) => {
    if (e.pointerType !== "mouse" || e.button !== 0) return;
    pointerId = e.pointerId;
    startX = e.clientX;
    startScroll = strip.scrollLeft;
    dragging = false;
  };
  const onMove = (e: PointerEvent) => {
    if (pointerId === null || e.pointerId !== pointerId) return;
    if ((e.buttons & 1) === 0) return end(e);
    const dx = e.clientX - startX;
    if (!dragging) {
      if (Math.abs(dx) < DRAG_THRESHOLD_PX) return;
      dragging = true;
      try {
        strip.setPointerCapture(pointerId);
      } catch {
        /* pointer already gone */
      }
      strip.setAttribute("data-drag-scrolling", "true");
      snap = strip.style.scrollSnapType;
      strip.style.scrollSnapType = "none";
    }
    strip.scrollLeft = startScroll - dx;
  };
  function end(e: PointerEvent) {
    if (pointerId === null || e.pointerId !== pointerId) return;
    const id = pointerId;
    pointerId = null;
    if (!dragging) return;
    dragging = false;
    strip.removeAttribute("data-drag-scrolling");
    strip.style.scrollSnapType = snap;
    try {
      strip.releasePointerCapture(id);
    } catch {
      /* not captured */
    }
    strip.addEventListener("click", swallowClick, true);
    setTimeout(() => strip.removeEventListener("click", swallowClick, true), 0);
  }
  strip.addEventListener("pointerdown", onDown);
  strip.addEventListener("pointermove", onMove);
  strip.addEventListener("pointerup", end);
  strip.addEventListener("pointercancel", end);
  strip.addEventListener("dragstart", noNativeDrag);
  return {
    destroy() {
      strip.removeEventListener("pointerdown", onDown);
      strip.removeEventListener("pointermove", onMove);
      strip.removeEventListener("pointerup", end);
      strip.removeEventListener("pointercancel", end);
      strip.removeEventListener("dragstart", noNativeDrag);
      strip.removeEventListener("click", swallowClick, true);
    },
  };
}
