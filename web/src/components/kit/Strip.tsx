// A titled horizontal strip for Preact islands: heading, optional line and "View all" link, and a
// scroller with snapping and mouse drag (attachDragScroll).
//
//   <Strip id title titleDir? sub? extra? viewAll?={href, label?} class?>cards</Strip>
//   Cards are the children; give each the class "kit-strip__item".
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { t } from "../../lib/i18n";
import { attachDragScroll } from "./drag-scroll";
import "./kit.css";

export interface StripProps {
  id: string;
  title: string;
  titleDir?: "auto" | "ltr" | "rtl";
  sub?: string | null;
  extra?: ComponentChildren;
  viewAll?: { href: string; label?: string; onClick?: () => void } | null;
  class?: string;
  children: ComponentChildren;
}

export function Strip(props: StripProps) {
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!scroller.current) return;
    const drag = attachDragScroll(scroller.current);
    return () => drag.destroy();
  }, []);
  const headingId = `${props.id}-title`;
  return (
    <section class={`kit-strip${props.class ? ` ${props.class}` : ""}`} aria-labelledby={headingId} data-strip={props.id}>
      <header class="kit-strip__head">
        <div class="kit-strip__titles">
          <h2 id={headingId} class="kit-strip__title" dir={props.titleDir}>
            {props.title}
          </h2>
          {props.sub ? (
            <p class="kit-strip__sub" dir="auto">
              {props.sub}
            </p>
          ) : null}
        </div>
        {props.extra}
        {props.viewAll ? (
          <a class="kit-strip__all" href={props.viewAll.href} onClick={props.viewAll.onClick}>
            {props.viewAll.label ?? t("strip.viewAll")}
          </a>
        ) : null}
      </header>
      <div class="kit-strip__scroller custom-scroll" ref={scroller}>
        {props.children}
      </div>
    </section>
  );
}
