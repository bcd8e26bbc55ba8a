// A finished film: the poster links to its page, which plays the local copy.
import { t } from "../../lib/i18n";
import { fmtBytes } from "../../lib/core/format";
import type { DownloadRecord } from "../../lib/downloads";
import { recordLink } from "../../lib/downloads/view";
import Poster from "./Poster";
import { CheckIcon, TrashIcon } from "./icons";

interface Props {
  record: DownloadRecord;
  watched: number;
  onDelete: (r: DownloadRecord) => void;
}

export default function MovieCard({ record: r, watched, onDelete }: Props) {
  const label = `${t("downloads.action.delete")}: ${r.name}`;
  return (
    <li class="dl-card" data-download-id={r.id}>
      <a class="dl-card__link" href={recordLink(r)} aria-label={t("downloads.playAria", { name: r.name })}>
        <Poster logo={r.logo} name={r.name}>
          <span class="dl-card__badge" aria-hidden="true">
            <CheckIcon />
          </span>
          {watched > 0 && <span class="dl-card__watched" style={{ width: `${Math.round(watched * 100)}%` }} aria-hidden="true" />}
        </Poster>
        <span class="dl-card__name qz-line" dir="auto">{r.name}</span>
        <span class="dl-card__size">{fmtBytes(r.bytes)}</span>
      </a>
      <button type="button" class="dl-icon-btn dl-card__delete" data-action="delete" aria-label={label} title={label} onClick={() => onDelete(r)}>
        <TrashIcon />
      </button>
    </li>
  );
}
