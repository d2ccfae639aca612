// The windows' commands on the list of torrents: add, delete, pause and resume one torrent,
// its files' priority, the wait for a running refresh and the estimate of the bytes sent.
#include <algorithm>
#include <exception>
#include <memory>

#include <QTimer>

#include "common/TracePoint.h"
#include "torrent/UTorrentListModel.h"

TTorrentTrackerPtr TTorrentListModel::AddTorrent(const QString& aPath, const QString& aDestPath) {
  TTorrentCollection* torrents = TorrentCollection();
  if (!torrents) return nullptr;
  TTorrentTrackerPtr tracker;
  try {
    tracker = torrents->AddTorrent(aPath, aDestPath);
  } catch (const std::exception&) {
    tracker = nullptr;
  }
  Add(tracker);
  return tracker;
}

void TTorrentListModel::Add(const TTorrentTrackerPtr& aTorrent) {
  if (!aTorrent) return;
  if (fListing) {
    fAddedWhileListing.push_back(aTorrent);
    return;
  }
  Append(aTorrent, false);
}

void TTorrentListModel::EndListing() {
  fListing = false;
  std::vector<TTorrentTrackerPtr> added;
  added.swap(fAddedWhileListing);
  for (const TTorrentTrackerPtr& t : added) Append(t, false);
}

bool TTorrentListModel::DeleteTorrent(TTorrentTrackerPtr aTorrent, TTorrentDeleteMode aMode) {
  if (!aTorrent) return true;
  try {
    // Out of the list at once: a panel that showed it goes back to the spares.
    if (TTorrentRow* row = Find(aTorrent.get())) Remove(*row);
  } catch (const std::exception& e) {
    SetTracePoint(QStringLiteral("wLVL_DeLTorPanel"), ExceptionText(e));
  }
  TTorrentCollection* torrents = TorrentCollection();
  return !torrents || torrents->DeleteTorrent(aTorrent, aMode);
}

void TTorrentListModel::StartDeleteTorrent(TTorrentTrackerPtr aTorrent, TTorrentDeleteMode aMode,
                                           std::function<void(bool)> aDone) {
  TTorrentCollection* torrents = aTorrent ? TorrentCollection() : nullptr;
  if (aTorrent) {
    try {
      if (TTorrentRow* row = Find(aTorrent.get())) Remove(*row);
    } catch (const std::exception& e) {
      SetTracePoint(QStringLiteral("wLVL_DeLTorPanel"), ExceptionText(e));
    }
  }
  if (!torrents) {
    if (aDone) aDone(true);
    return;
  }
  torrents->StartDeleteTorrent(aTorrent, aMode, std::move(aDone));
}

void TTorrentListModel::PauseOne(TTorrentRow& aRow) {
  if (!aRow.tracker) return;
  aRow.tracker->PauseTorrent();
  SetStatus(aRow, TDownloadStatus::dsPaused);
}

void TTorrentListModel::ResumeOne(TTorrentRow& aRow) {
  if (!aRow.tracker) return;
  aRow.tracker->ResumeTorrent();
  SetStatus(aRow,
            aRow.tracker->IsCompleted() ? TDownloadStatus::dsUploading : TDownloadStatus::dsDownloading);
}

std::uint32_t TTorrentListModel::FileCount(const TTorrentRow& aRow) const {
  return aRow.tracker ? aRow.tracker->TorrentInfo().NumFiles : 0;
}

int TTorrentListModel::ChosenPriority(const TTorrentRow& aRow) const {
  if (!aRow.tracker) return -1;
  TTorrentTracker& torrent = *aRow.tracker;
  const TTrackerValues v = torrent.Values();
  if (v.Priority != 0) return v.Priority;
  const std::uint32_t count = v.TorrentInfo.NumFiles;
  int chosen = 3;
  for (std::uint32_t i = 0; i < count; ++i) {
    const int p = static_cast<int>(torrent.GetFileInfo(i).priority);
    if (p > 0) chosen = std::min(chosen, p);
  }
  return chosen == 3 ? 0 : chosen;
}

void TTorrentListModel::SetPriority(TTorrentRow& aRow, int aPriority) {
  if (aRow.tracker) aRow.tracker->SetPriority(aPriority);
}

void TTorrentListModel::WhenRefreshEnded(int aLimitMs, std::function<void()> aThen) {
  // The wait's own object: going, it takes the connection and the timer with it.
  auto* wait = new QObject(this);
  auto then = std::make_shared<std::function<void()>>(std::move(aThen));
  auto fire = [wait, then] {
    if (!*then) return;
    const std::function<void()> work = std::move(*then);
    *then = nullptr;
    wait->deleteLater();
    if (work) work();
  };
  // A timer even for no wait at all: what was shown just before (an overlay) is painted and
  // the window's own timers get their turn first.
  auto* limit = new QTimer(wait);
  limit->setSingleShot(true);
  limit->setTimerType(Qt::PreciseTimer);  // not before aLimitMs, as a coarse timer may be
  connect(limit, &QTimer::timeout, wait, fire);
  if (!fRefresher.Running()) {
    limit->start(0);
    return;
  }
  connect(&fRefresher, &TPanelRefresher::Ended, wait, fire);
  limit->start(std::max(0, aLimitMs));
}

void TTorrentListModel::CountUpload() {
  if (fUploadCounted.isValid()) {
    const qint64 ms = std::min(fUploadCounted.elapsed(), kUploadSpanMs);
    AddUploaded(static_cast<long double>(TotalRec().UpSpeed) * static_cast<long double>(ms) / 1000.0L *
                kUploadFactor);
  }
  fUploadCounted.start();
}
