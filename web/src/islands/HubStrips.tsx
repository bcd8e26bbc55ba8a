// The column under the hub's featured title: each strip loads on its own and renders nothing when
// it has nothing to show.
import { ArrivedRequestsStrip, ContinueWatchingStrip, NewEpisodesStrip } from "./HubResume";
import { CollectionsStrip, CuratedRows, RecentlyAddedStrip } from "./HubRows";
import HubMoodGrid from "./HubMoodGrid";
import KitWatchlistStrip from "./KitWatchlistStrip";
import OfflineDownloadsBanner from "./OfflineDownloads";
import "./hub.css";

export default function HubStrips() {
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
