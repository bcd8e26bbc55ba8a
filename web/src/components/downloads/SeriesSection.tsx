// A series with finished episodes: a header to the series page, then its episodes in order.
import { t } from "../../lib/i18n";
import { fmtBytes, plural } from "../../lib/core/format";
import type { DownloadRecord, SeriesGroup } from "../../lib/downloads";
import { episodeLine, recordLink } from "../../lib/downloads/view";
import Poster from "./Poster";
import { PlayIcon, TrashIcon } from "./icons";

interface Props {
  group: SeriesGroup;
  watched: (r: DownloadRecord) => number;
  onDelete: (r: DownloadRecord) => void;
  onDeleteSeries: (g: SeriesGroup) => void;
}

export default function SeriesSection({ group: g, watched, onDelete, onDeleteSeries }: Props) {
  return (
    <section class="dl-series" aria-label={g.name} data-series-id={g.seriesId}>
      <div class="dl-series__head">
        <a class="dl-series__link" href={`/series/detail?id=${encodeURIComponent(g.seriesId)}`}>
          <Poster logo={g.logo} name={g.name} />
          <span class="dl-row__text">
            <span class="dl-series__name qz-line" dir="auto">{g.name}</span>
            <span class="dl-row__sub">{`${plural("downloads.summary.episodes", g.episodes.length)} · ${fmtBytes(g.bytes)}`}</span>
          </span>
        </a>
        <button type="button" class="dl-text-btn" data-action="delete-series" onClick={() => onDeleteSeries(g)}>
          {t("downloads.action.deleteAll")}
        </button>
      </div>
      <ul class="dl-episodes">
        {g.episodes.map((r) => {
          const line = episodeLine(r);
          const fraction = watched(r);
          return (
            <li key={r.id} class="dl-episode" data-download-id={r.id}>
              <a class="dl-episode__link" href={recordLink(r)} aria-label={t("downloads.playAria", { name: line || r.name })}>
                <span class="dl-episode__play" aria-hidden="true">
                  <PlayIcon />
                </span>
                <span class="dl-row__text">
                  <span class="dl-row__name qz-line" dir="auto">{line || r.name}</span>
                  <span class="dl-row__sub">
                    {fmtBytes(r.bytes)}
                    {fraction >= 1 && ` · ${t("downloads.watched")}`}
                  </span>
                  {fraction > 0 && (
                    <span class="dl-bar dl-bar--watched" aria-hidden="true">
                      <span class="dl-bar__fill" style={{ width: `${Math.round(fraction * 100)}%` }} />
                    </span>
                  )}
                </span>
              </a>
              <button type="button" class="dl-icon-btn" data-action="delete" aria-label={t("downloads.action.delete")} title={t("downloads.action.delete")} onClick={() => onDelete(r)}>
                <TrashIcon />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
