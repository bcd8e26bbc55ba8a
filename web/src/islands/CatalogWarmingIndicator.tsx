// The catalogue-warming strip under the title bar: what the warm-up is loading, kind by kind,
// with a Retry for a kind that failed. Mounted once by the layout and kept across page swaps.
import { useEffect, useState } from "preact/hooks";
import { LOCALE_EVENT, getActiveLocale, initI18n, t } from "../lib/i18n";
import { CATALOG_KINDS, type CatalogKind } from "../lib/catalogue/kinds";
import { anyError, createIndicatorModel, progressOf, readout, settledCount, type IndicatorModel, type IndicatorView, type KindView } from "../lib/warmup/indicator";
import "./CatalogWarmingIndicator.css";

const retryKind = async (kind: CatalogKind) => (await import("../lib/catalogue/loader")).retryWarmupKind(undefined, kind);

function Marker({ state }: { state: KindView["state"] }) {
  return (
    <span class="cwi-marker" data-state={state} aria-hidden="true">
      {state === "done" && (
        <svg viewBox="0 0 12 12">
          <path d="M3 6.3l2 2 4-4.6" />
        </svg>
      )}
    </span>
  );
}

export default function CatalogWarmingIndicator() {
  const [view, setView] = useState<IndicatorView | null>(null);
  const [model, setModel] = useState<IndicatorModel | null>(null);
  const [, setLocaleTick] = useState(0);

  useEffect(() => {
    const m = createIndicatorModel(setView);
    setModel(m);
    setView(m.view());
    const relabel = () => setLocaleTick((n) => n + 1);
    document.addEventListener(LOCALE_EVENT, relabel);
    void initI18n().then(relabel, () => {});
    return () => {
      m.stop();
      document.removeEventListener(LOCALE_EVENT, relabel);
    };
  }, []);

  if (!view?.visible || !model) return null;

  const numbers = new Intl.NumberFormat(getActiveLocale());

  const settled = settledCount(view);
  const allSettled = settled === CATALOG_KINDS.length;
  const progress = Math.round(progressOf(view) * 100);
  return (
    <div class="cwi" role="status" aria-live="polite" data-settled={allSettled ? "" : undefined}>
      <span class="cwi-dot" aria-hidden="true" />
      <span class="cwi-title">{t("catalog.warming")}</span>
      <ul class="cwi-kinds">
        {CATALOG_KINDS.map((kind) => {
          const k = view.kinds[kind];
          const text = readout(k, (n) => numbers.format(n));
          return (
            <li key={kind} class="cwi-kind" data-kind={kind} data-state={k.state}>
              <Marker state={k.state} />
              <span class="cwi-label">{t(`kind.${kind}.plural`)}</span>
              {k.state === "error" ? (
                <button type="button" class="cwi-retry" onClick={() => void model.retry(kind, retryKind)}>
                  {t("catalog.retry")}
                </button>
              ) : (
                text && <span class="cwi-readout" dir="ltr">{text}</span>
              )}
            </li>
          );
        })}
      </ul>
      <span class="cwi-count" dir="ltr">{`${settled}/${CATALOG_KINDS.length}`}</span>
      {anyError(view) && allSettled ? (
        <button type="button" class="cwi-dismiss" aria-label={t("catalog.dismiss")} title={t("catalog.dismiss")} onClick={() => model.dismiss()}>
          ×
        </button>
      ) : (
        <span class="cwi-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress} aria-label={t("catalog.warming")}>
          <span class="cwi-fill" style={{ width: `${progress}%` }} />
        </span>
      )}
    </div>
  );
}
