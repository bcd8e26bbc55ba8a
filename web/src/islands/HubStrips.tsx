// The column under the hub's featured title: each strip loads on its own and renders nothing when
// it has nothing to show.
import { ArrivedRequestsStrip, ContinueWatchingStrip, NewEpisodesStrip } from "./HubResume";
import { CollectionsStrip, CuratedRows, RecentlyAddedStrip } from "./HubRows";
import HubMoodGrid from "./HubMoodGrid";
import KitWatchlistStrip from "./KitWatchlistStrip";
import OfflineDownloadsBanner from "./OfflineDownloads";
import { useEffect } from "preact/hooks";
import { scheduleReelsPrefetch } from "../lib/reels/api";
import "./hub.css";

export default function HubStrips() {
  useEffect(() => scheduleReelsPrefetch(), []);
  return (
    <div class="hub-strips">
      <OfflineDownloadsBanner />
      <ArrivedRequestsStrip />
      <ContinueWatchingStrip />
      <NewEpisodesStrip />
      <CuratedRows curated />
      <RecentlyAddedStrip />
      <HubMoodGrid />
      <CollectionsStrip />
      <KitWatchlistStrip kind="all" />
    </div>
  );
}
