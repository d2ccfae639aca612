#include "torrent/UTorrentListModel.h"

#include "common/TracePoint.h"

TTorrentListModel::TTorrentListModel(QObject* aParent) : QObject(aParent) {
  connect(&fRefresher, &TPanelRefresher::Refreshed, this, &TTorrentListModel::ApplyChanges);
}

TTorrentListModel::~TTorrentListModel() {
  fRefresher.Stop();
  // The rows hold shared trackers: they go before the collection that ends the run.
  fByTracker.clear();
  fRows.clear();
}

void TTorrentListModel::SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue) {
  fRefresher.SetTorrentCollection(std::move(aValue));
}

TTorrentRow* TTorrentListModel::Find(const TTorrentTracker* aTorrent) const {
  const auto it = fByTracker.find(aTorrent);
  return it == fByTracker.end() ? nullptr : it->second;
}

TTorrentRow& TTorrentListModel::Append(const TTorrentTrackerPtr& aTorrent, bool aFromDB) {
  auto row = std::make_unique<TTorrentRow>();
  row->tracker = aTorrent;
  row->index = Count();
  TTorrentRow& raw = *row;
  fByTracker[aTorrent.get()] = &raw;
  fRows.push_back(std::move(row));
  if (aFromDB)
    SetStatus(raw, aTorrent->IsPaused() ? TDownloadStatus::dsPaused : TDownloadStatus::dsCheck);
  else
    raw.status = TDownloadStatus::dsCheck;
  return raw;
}

void TTorrentListModel::Remove(TTorrentRow& aRow) {
  emit RowRemoving(aRow);
  fByTracker.erase(aRow.tracker.get());
  const auto at = fRows.begin() + aRow.index;
  for (auto it = at + 1; it != fRows.end(); ++it) --(*it)->index;
  fRows.erase(at);
}

void TTorrentListModel::SetStatus(TTorrentRow& aRow, TDownloadStatus aStatus) {
  if (aRow.status == aStatus) return;
  using S = TDownloadStatus;
  if (aRow.tracker && aRow.status != S::dsPaused && aStatus != S::dsPaused)
    aRow.tracker->ReinitSpeedometers();
  aRow.status = aStatus;
  aRow.shown.reset();
  emit StatusChanged(aRow);
}

std::vector<TRefreshEntry> TTorrentListModel::Entries(
    const std::function<bool(const TTorrentRow&)>& aInView) const {
  std::vector<TRefreshEntry> entries;
  entries.reserve(fRows.size());
  for (const std::unique_ptr<TTorrentRow>& row : fRows)
    entries.push_back({row->tracker, row->status, row->shown, aInView && aInView(*row)});
  return entries;
}

void TTorrentListModel::PauseAll() {
  for (const std::unique_ptr<TTorrentRow>& row : fRows) {
    if (!row->tracker) continue;
    // A torrent stopped by an error shows as paused and is stopped for good here too.
    const TTrackerValues v = row->tracker->Values();
    const bool stoppedByError = row->status == TDownloadStatus::dsPaused && v.HasError && !v.IsPaused;
    if (row->status != TDownloadStatus::dsDownloading && !stoppedByError) continue;
    row->tracker->PauseTorrent();
    SetStatus(*row, TDownloadStatus::dsPaused);
  }
}

void TTorrentListModel::ResumeAll() {
  for (const std::unique_ptr<TTorrentRow>& row : fRows) {
    if (row->status != TDownloadStatus::dsPaused || !row->tracker) continue;
    const TTorrentTrackerPtr& t = row->tracker;
    t->ResumeTorrent();
    const TTrackerValues v = t->Values();
    SetStatus(*row,
              v.DownSize == v.TotalSize ? TDownloadStatus::dsUploading : TDownloadStatus::dsDownloading);
  }
}

bool TTorrentListModel::DeleteAll(TTorrentDeleteMode aMode) {
  // No refresh may hand back figures of torrents that are about to go.
  StopRefresh();
  TTorrentCollection* torrents = TorrentCollection();
  if (torrents) torrents->SetAllDeleteFlag(true);
  bool result = true;
  try {
    while (!fRows.empty()) {
      const TTorrentTrackerPtr t = fRows.front()->tracker;
      Remove(*fRows.front());
      try {
        if (torrents && t) torrents->DeleteTorrent(t, aMode);
      } catch (const std::exception& e) {
        SetTracePoint(QStringLiteral("wLVL_ALL_DEL"), ExceptionText(e));
      }
    }
  } catch (...) {
  }
  if (torrents) {
    result = !torrents->DeleteErrFlag();
    torrents->SetAllDeleteFlag(false);
  }
  return result;
}

// Each changed torrent takes its new figures and the state they give. Torrents deleted
// meanwhile are no longer found and drop out.
void TTorrentListModel::ApplyChanges(const TRefreshChanges& aChanges) {
  std::vector<std::pair<TTorrentTrackerPtr, QString>> errors;
  for (const TRefreshChange& c : aChanges) {
    TTorrentRow* row = Find(c.tracker);
    if (!row || row->status == TDownloadStatus::dsInit) continue;
    row->shown = c.figures;
    const TTrackerValues v = row->tracker->Values();
    if (v.HasError && !row->stoppedByError) errors.emplace_back(row->tracker, v.ErrorText);
    row->stoppedByError = v.HasError;
    SetStatus(*row, DerivedStatus(row->status, v));
  }
  emit TorrentsChanged(aChanges);
  for (const auto& [torrent, text] : errors) emit StoppedByError(torrent, text);
  emit TotalsChanged(fRefresher.TotalRec);
}
