// Cards and pieces shared by the hub's strips: the poster card of a row (rating, age badge,
// optional rank), the strip skeleton, and a span for kit-built badge markup.
import type { ComponentChildren } from "preact";
import { fmtImdbRating } from "../lib/core/format";
import { t } from "../lib/i18n";
import { ICON_STAR } from "../lib/ui/icons";
import { ageBadgeHtml } from "../components/kit/badges";
import { titleHref } from "../components/kit/links";
import { PosterImage } from "../components/kit/PosterImage";
import type { Title, TitleKind } from "../lib/hub/rank";
import "./hub.css";

/** Markup the kit built and escaped (icons, badges): never outside text. */
export function KitHtml({ html, class: cls }: { html: string; class?: string }) {
  return html ? <span class={cls} dangerouslySetInnerHTML={{ __html: html }} /> : null;
}

export const nameOf = (item: { name?: unknown }) => (typeof item.name === "string" ? item.name : item.name === undefined || item.name === null ? "" : String(item.name));

export function fallbackName(kind: TitleKind, item: Title): string {
  return nameOf(item) || t(kind === "series" ? "list.seriesFallback" : "list.movieFallback", { id: item.id });
}

export function RatingChip({ rating }: { rating: unknown }) {
  const text = fmtImdbRating(rating as string | number | null | undefined);
  if (!text) return null;
  return (
    <span class="kit-rating" aria-label={t("list.ratingAria", { rating: text })}>
      <KitHtml html={ICON_STAR} />
      {text}
    </span>
  );
}

export interface PosterCardProps {
  kind: TitleKind;
  item: Title;
  index: number;
  rank?: number;
  eager?: boolean;
  sub?: string;
  chip?: ComponentChildren;
  href?: string;
  label?: string;
  onOpen?: () => void;
}

export function PosterCard({ kind, item, index, rank, eager, sub, chip, href, label, onOpen }: PosterCardProps) {
  const name = fallbackName(kind, item);
  const aria = label ?? (rank ? `${rank}. ${name}` : t("list.openAria", { name }));
  return (
    <a class="kit-strip__item hub-card" href={href ?? titleHref(kind, item.id)} aria-label={aria} style={{ "--i": Math.min(index, 8) }} onClick={onOpen}
      data-kind={kind} data-id={String(item.id ?? "")}>
      <div class="hub-card__poster kit-poster">
        <PosterImage url={item.logo} name={name} eager={eager} />
        <RatingChip rating={item.rating} />
        <KitHtml html={ageBadgeHtml(item)} />
        {chip}
        {rank ? <span class="hub-card__rank qz-rank" aria-hidden="true">{rank}</span> : null}
      </div>
      <span class="hub-card__name" dir="auto">
        {name}
      </span>
      {sub ? <span class="hub-card__sub">{sub}</span> : null}
    </a>
  );
}

export function SkeletonStrip({ cards = 6 }: { cards?: number }) {
  return (
    <div class="kit-strip" aria-hidden="true">
      <div class="skel hub-skel-title" />
      <div class="kit-strip__scroller">
        {Array.from({ length: cards }, (_, i) => (
          <div class="kit-strip__item kit-skeleton-card" data-skeleton style={{ "--skel-enter-delay": `${Math.min(i, 8) * 28}ms` }}>
            <div class="skel kit-skeleton-card__poster" style={{ "--skel-delay": `${i * 90}ms` }} />
            <div class="skel kit-skeleton-card__title" style={{ width: "70%", "--skel-delay": `${i * 90 + 80}ms` }} />
          </div>
        ))}
      </div>
    </div>
  );
}
