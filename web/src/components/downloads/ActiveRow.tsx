// One unfinished download: poster, name, status, progress, size and speed, with stop or resume
// and delete.
import { t } from "../../lib/i18n";
import type { DownloadRecord } from "../../lib/downloads";
import { episodeLine, isFailure, percentOf, recordLink, sizeText, speedText, statusKey } from "../../lib/downloads/view";
import Poster from "./Poster";
import { ResumeIcon, StopIcon, TrashIcon } from "./icons";

interface Props {
  record: DownloadRecord;
  onStop: (r: DownloadRecord) => void;
  onResume: (r: DownloadRecord) => void;
  onDelete: (r: DownloadRecord) => void;
}

export default function ActiveRow({ record: r, onStop, onResume, onDelete }: Props) {
  const line = episodeLine(r);
  const speed = speedText(r);
  const percent = percentOf(r);
  const flowing = r.state === "running" && r.phase === "downloading";
  return (
    <li class="dl-row" data-download-id={r.id} data-state={r.state}>
      <a class="dl-row__link" href={recordLink(r)}>
        <Poster logo={r.logo} name={r.name} />
        <span class="dl-row__text">
          <span class="dl-row__name qz-line" dir="auto">{r.name}</span>
          {line && <span class="dl-row__sub qz-line" dir="auto">{line}</span>}
          <span class="dl-row__status" data-tone={isFailure(r) ? "bad" : "muted"}>{t(statusKey(r))}</span>
          <span class="dl-bar" data-flowing={flowing ? "" : undefined} aria-hidden="true">
            <span class="dl-bar__fill" style={{ width: `${percent}%` }} />
          </span>
          <span class="dl-row__meta">
            <span dir="ltr">{sizeText(r)}</span>
            {speed && <span dir="auto">{` · ${speed}`}</span>}
            {r.total > 0 && <span class="dl-row__percent">{t("downloads.progressPercent", { percent })}</span>}
          </span>
        </span>
      </a>
      <span class="dl-row__actions">
        {r.state === "running" ? (
          <button type="button" class="dl-icon-btn" data-action="stop" aria-label={t("downloads.action.stop")} title={t("downloads.action.stop")} onClick={() => onStop(r)}>
            <StopIcon />
          </button>
        ) : (
          r.url && (
            <button type="button" class="dl-icon-btn" data-action="resume" aria-label={t("downloads.action.resume")} title={t("downloads.action.resume")} onClick={() => onResume(r)}>
              <ResumeIcon />
            </button>
          )
        )}
        <button type="button" class="dl-icon-btn" data-action="delete" aria-label={t("downloads.action.delete")} title={t("downloads.action.delete")} onClick={() => onDelete(r)}>
          <TrashIcon />
        </button>
      </span>
    </li>
  );
}
