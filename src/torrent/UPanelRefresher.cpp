#include "torrent/UPanelRefresher.h"

#include <algorithm>

#include <QPointer>
#include <QString>

#include "common/TQueuedHandBack.h"
#include "common/TracePoint.h"
#include "common/u_wmadExcept.h"
#include "platform/TCrashReport.h"
#include "torrent/UTorrentCollection.h"

TPanelFigures TPanelFigures::Of(const TTrackerFigures& aValues) {
  TPanelFigures f;
  f.DownSize = aValues.DownSize;
  f.TotalSize = aValues.TotalSize;
  f.DownSpeed = aValues.DownSpeed;
  f.UpSpeed = aValues.UpSpeed;
  f.SeedsCount = aValues.SeedsCount;
  f.IsPaused = aValues.IsPaused;
  f.IsCompleted = aValues.IsCompleted;
  f.HasError = aValues.HasError;
  return f;
}

TDownloadStatus DerivedStatus(TDownloadStatus aNow, const TPanelFigures& aFigures) {
  using S = TDownloadStatus;
  if (aNow == S::dsPaused) return S::dsPaused;
  // A torrent stopped by an error looks paused: its message in place of the waiting text,
  // "Запустить" clears the error.
  if (aFigures.IsPaused || aFigures.HasError) return S::dsPaused;
  if (aFigures.IsCompleted) return S::dsUploading;
  if ((aFigures.SeedsCount > 0 || aFigures.DownSpeed > 0) && aFigures.DownSize > 0) return S::dsDownloading;
  return S::dsCheck;
}

TDownloadStatus DerivedStatus(TDownloadStatus aNow, const TTrackerFigures& aValues) {
  return DerivedStatus(aNow, TPanelFigures::Of(aValues));
}

TPanelRefresher::TPanelRefresher(QObject* aParent) : QObject(aParent) {}

TPanelRefresher::~TPanelRefresher() {
  EndWorker();
  ReleaseCollection();
}

void TPanelRefresher::SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue) {
  fTorrentCollection = std::move(aValue);
}

void TPanelRefresher::ReleaseCollection() {
  Stop();
  fTorrentCollection.reset();
}

void TPanelRefresher::Start(std::vector<TRefreshEntry> aEntries) {
  if (fRunning.load()) return;
  // Raised here, before the worker has the job, so no tick or wait slips into the gap.
  fRunning = true;
  if (!fWorker.joinable()) fWorker = std::thread([this] { WorkerLoop(); });
  {
    std::lock_guard<std::mutex> lock(fJobMutex);
    fJob = TJob{std::move(aEntries), fGeneration, BeforeWorkerPoll, AfterWorkerHandBack};
    fBusy = true;
  }
  fJobChanged.notify_all();
}

// One thread for the collection's life, asleep between refreshes.
void TPanelRefresher::WorkerLoop() {
  TCrashThreadGuard crashGuard;
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(fJobMutex);
      fJobChanged.wait(lock, [this] { return fQuit || fJob.has_value(); });
      if (!fJob) return;
      job = std::move(*fJob);
      fJob.reset();
    }
    bool ok = true;
    TResult r;
    try {
      if (job.hook) job.hook();
      r = Poll(job.entries);
    } catch (const std::exception& e) {
      // The totals keep their values; the next tick starts a new refresh.
      SetTracePoint(QStringLiteral("wLVL_Refresh"), ExceptionText(e));
      ReportCurrentException(false);
      ok = false;
    } catch (...) {
      ReportCurrentException(false);
      ok = false;
    }
    job.entries.clear();
    r.spare = std::move(job.entries);
    // The work is done: only now may Stop return. The flag goes down before the hand-back
    // is posted, so a Start made from the hand-back raises it for its own refresh and
    // nothing here clears it again.
    {
      std::lock_guard<std::mutex> lock(fJobMutex);
      fBusy = fJob.has_value();  // a refresh already given stays in hand
    }
    fJobChanged.notify_all();
    QPointer<TPanelRefresher> self(this);
    PostHandBack(this, [self, r = std::move(r), ok, generation = job.generation]() mutable {
      if (!self || generation != self->fGeneration) return;
      self->fRunning = false;
      self->fSpare = std::move(r.spare);
      if (ok) self->Done(r);
      if (self) emit self->Ended();
    });
    if (job.afterHandBack) job.afterHandBack();
  }
}

void TPanelRefresher::Run(std::vector<TRefreshEntry> aEntries) {
  Stop();
  TResult r = Poll(aEntries);
  aEntries.clear();
  fSpare = std::move(aEntries);
  Done(r);
}

TPanelRefresher::TResult TPanelRefresher::Poll(const std::vector<TRefreshEntry>& aEntries) {
  using S = TDownloadStatus;
  TResult r;
  QString errorText;
  // Each tracker is asked for a few reads ahead, so its memory is there when it is read.
  constexpr std::size_t kAhead = 4;
  for (std::size_t i = 0; i < std::min(kAhead, aEntries.size()); ++i)
    if (aEntries[i].tracker) aEntries[i].tracker->PrefetchForRefresh();
  for (std::size_t i = 0; i < aEntries.size(); ++i) {
    const TRefreshEntry& e = aEntries[i];
    if (i + kAhead < aEntries.size() && aEntries[i + kAhead].tracker)
      aEntries[i + kAhead].tracker->PrefetchForRefresh();
    if (!e.tracker || e.status == S::dsInit) continue;
    errorText.clear();
    const TTrackerFigures v = e.tracker->Refresh(&errorText);
    std::uint64_t most = e.most;
    if (v.DownSize > most) {
      r.grown += static_cast<long double>(v.DownSize - most);
      most = v.DownSize;
    }
    r.upSize += v.UpSize;
    const TPanelFigures figures = TPanelFigures::Of(v);
    // Summed by the state this reading gives: a torrent that has just woken counts at once.
    const S now = DerivedStatus(e.status, figures);
    if (now == S::dsDownloading || now == S::dsPaused) r.downSpeed += v.DownSpeed;
    if (now == S::dsDownloading || now == S::dsPaused || now == S::dsUploading) r.upSpeed += v.UpSpeed;
    if (!e.shown || *e.shown != figures || now != e.status)
      r.changes.push_back({e.tracker, figures, errorText, e.row, e.index});
    // A quiet torrent as it was stays quiet and counted as it is: nothing to hand back.
    if (e.quiet && *e.quiet == figures && figures.DownSpeed == 0 && figures.UpSpeed == 0 && most == e.most)
      continue;
    r.readings.push_back({e.tracker, e.row, e.index, e.status, figures, most});
  }
  return r;
}

void TPanelRefresher::Done(const TResult& aResult) {
  std::uint64_t received = 0, sent = 0;
  if (fTorrentCollection && fTorrentCollection->Client().PayloadTotals(received, sent)) {
    // What the engine received from and sent to peers, every torrent, in view or not.
    fFromEngine = true;
    TotalRec.DownSize = TotalRec.hDownSize + static_cast<long double>(received);
    TotalRec.UpSize = TotalRec.hUpSize + static_cast<long double>(sent);
  } else if (!fFromEngine) {
    fRunDown += aResult.grown;
    TotalRec.DownSize = TotalRec.hDownSize + fRunDown;
    TotalRec.UpSize = TotalRec.hUpSize + static_cast<long double>(aResult.upSize) + fRunUpSize;
  }
  TotalRec.UpSpeed = aResult.upSpeed;
  TotalRec.DownSpeed = aResult.downSpeed;
  if (static_cast<long double>(TotalRec.UpSpeed) > TotalRec.maxUpSpeed)
    TotalRec.maxUpSpeed = TotalRec.UpSpeed;
  if (static_cast<long double>(TotalRec.DownSpeed) > TotalRec.maxDownSpeed)
    TotalRec.maxDownSpeed = TotalRec.DownSpeed;
  emit Read(aResult.readings);
  emit Refreshed(aResult.changes);
}

void TPanelRefresher::WaitForWorker() {
  std::unique_lock<std::mutex> lock(fJobMutex);
  fJobChanged.wait(lock, [this] { return !fBusy; });
}

void TPanelRefresher::EndWorker() {
  {
    std::lock_guard<std::mutex> lock(fJobMutex);
    fQuit = true;
  }
  fJobChanged.notify_all();
  if (fWorker.joinable()) fWorker.join();
}

void TPanelRefresher::Stop() {
  WaitForWorker();
  ++fGeneration;
  fRunning = false;
}

void TPanelRefresher::PrepareEntries(std::size_t aCount, std::size_t aRoom) {
  if (fSpare.capacity() < aRoom) fSpare.reserve(aRoom);
  if (fSpare.size() < aCount && aCount <= fSpare.capacity()) fSpare.resize(aCount);
}

void TPanelRefresher::AddUploaded(long double aBytes) {
  if (aBytes <= 0 || fFromEngine) return;
  fRunUpSize += aBytes;
  TotalRec.UpSize += aBytes;
}
