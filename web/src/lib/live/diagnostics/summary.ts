// One verdict and one reason for a stream test's report: the first rule that applies.
import { t } from "../../i18n";
import { findHevcCodec, isHevcSupported } from "../../player/codec-rules";
import type { StreamReport } from "./stream-test";

export type Verdict = "ok" | "warn" | "fail" | "info" | "unknown";

export interface Summary {
  verdict: Verdict;
  reason: string;
}

/** The reason a status gives. */
export function statusReason(status: number): string {
  if (status === 401 || status === 403) return t("streamTest.summary.authRejected", { status });
  if (status === 404) return t("streamTest.summary.notFound");
  if (status === 458) return t("streamTest.summary.connectionCap");
  if (status === 429) return t("streamTest.summary.rateLimited");
  if (status >= 500 && status <= 599) return t("streamTest.summary.serverError", { status });
  return t("streamTest.summary.providerResponded", { status });
}

export function summarizeReport(report: StreamReport | null | undefined): Summary {
  if (!report) return { verdict: "unknown", reason: "" };
  if (report.nonHttp) return { verdict: "info", reason: t("streamTest.summary.nonHttp", { scheme: report.scheme }) };
  const head = report.head;
  if (head && !head.ok) {
    return { verdict: "fail", reason: head.error ? t("streamTest.summary.cantReach", { error: head.error }) : statusReason(head.status) };
  }
  const pl = report.playlist;
  if (pl && !pl.ok) {
    return { verdict: "fail", reason: "error" in pl && pl.error ? t("streamTest.summary.cantFetch", { error: pl.error }) : statusReason("status" in pl ? pl.status : 0) };
  }
  const dash = report.dash;
  if (dash) {
    if (!dash.ok) {
      return {
        verdict: "fail",
        reason: "error" in dash && dash.error ? t("streamTest.summary.cantFetch", { error: dash.error }) : t("streamTest.summary.playlistResponded", { status: "status" in dash ? dash.status : 0 }),
      };
    }
    if ("hevc" in dash && dash.hevc && !isHevcSupported()) return { verdict: "warn", reason: t("streamTest.summary.dashHevc") };
    if ("clearKey" in dash && dash.clearKey) return { verdict: "info", reason: t("streamTest.summary.dashClearKey") };
    return { verdict: "ok", reason: t("streamTest.summary.dashOk") };
  }
  const top = pl && "topVariant" in pl ? pl.topVariant : null;
  if (top?.codecs && findHevcCodec(top.codecs) && !isHevcSupported()) return { verdict: "fail", reason: t("streamTest.summary.hevcUnsupported") };
  const seg = report.firstSegment;
  if (seg && !seg.ok) {
    return {
      verdict: "warn",
      reason: seg.error ? t("streamTest.summary.firstSegmentFailed", { error: seg.error }) : t("streamTest.summary.firstSegmentResponded", { status: seg.status }),
    };
  }
  if (report.mixedContent) return { verdict: "warn", reason: t("streamTest.summary.mixedContent") };
  const web = report.webviewProbe;
  if (web && "blocked" in web && web.blocked) return { verdict: "warn", reason: t("streamTest.summary.webviewBlocked") };
  if (pl && "isMaster" in pl) {
    return { verdict: "ok", reason: t(pl.isMaster ? "streamTest.summary.playlistOk.master" : "streamTest.summary.playlistOk.media") };
  }
  return { verdict: "ok", reason: t("streamTest.summary.endpointReachable") };
}
