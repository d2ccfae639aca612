#include "torrent/UPanelRefresher.h"

#include <QPointer>
#include <QString>

#include "common/TQueuedHandBack.h"
#include "common/TracePoint.h"
#include "common/u_wmadExcept.h"
#include "platform/TCrashReport.h"

TPanelFigures TPanelFigures::Of(const TTrackerValues& aValues) {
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

TDownloadStatus DerivedStatus(TDownloadStatus aNow, const TTrackerValues& aValues) {
  using S = TDownloadStatus;
  if (aNow == S::dsPaused) return S::dsPaused;
  // A torrent stopped by an error looks paused: its message in place of the waiting text,
  // "Запустить" clears the error.
  if (aValues.IsPaused || aValues.HasError) return S::dsPaused;
  if (aValues.IsCompleted) return S::dsUploading;
  if ((aValues.SeedsCount > 0 || aValues.DownSpeed > 0) && aValues.DownSize > 0) return S::dsDownloading;
  return S::dsCheck;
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
  fReadings.clear();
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
    job.entries.clear();  // the trackers are let go here, not on the main thread
    // The work is done: only now may Stop return. The flag goes down before the hand-back
    // is posted, so a Start made from the hand-back raises it for its own refresh and
    // nothing here clears it again.
    {
      std::lock_guard<std::mutex> lock(fJobMutex);
      fBusy = fJob.has_value();  // a refresh already given stays in hand
    }
    fJobChanged.notify_all();
    QPointer<TPanelRefresher> self(this);
    PostHandBack(this, [self, r = std::move(r), ok, generation = job.generation]() {
      if (!self || generation != self->fGeneration) return;
      self->fRunning = false;
      if (ok) self->Done(r);
      if (self) emit self->Ended();
    });
    if (job.afterHandBack) job.afterHandBack();
  }
}

void TPanelRefresher::Run(const std::vector<TRefreshEntry>& aEntries) {
  Stop();
  Done(Poll(aEntries));
}

TPanelRefresher::TResult TPanelRefresher::Poll(const std::vector<TRefreshEntry>& aEntries) {
  using S = TDownloadStatus;
  TResult r;
  TTorCollectState counts;
  const std::uint64_t pass = ++fPasses;
  std::size_t seen = 0;
  for (const TRefreshEntry& e : aEntries) {
    if (!e.tracker) continue;
    // A torrent keeps its reading while it is in the list, whatever its state.
    auto [at, fresh] = fReadings.try_emplace(e.tracker.get());
    TReading& reading = at->second;
    if (fresh) {
      reading.tracker = e.tracker;
      reading.most = e.tracker->DownSizeAtStart();
      reading.turn = static_cast<std::uint32_t>(fReadings.size() % kQuietEvery);
    }
    if (reading.pass != pass) ++seen;
    reading.pass = pass;
    if (e.status == S::dsInit) {
      counts.Count(e.tracker->IsPaused(), e.tracker->IsCompleted());
      continue;
    }
    const bool quiet = reading.unchanged >= kQuietAfter && !e.inView && e.shown && e.status == reading.status;
    if (quiet && (pass + reading.turn) % kQuietEvery != 0) {
      counts.Count(reading.last.IsPaused, reading.last.IsCompleted);
      continue;  // nothing moves: no speed to add
    }
    e.tracker->RefreshInfo();
    const TTrackerValues v = e.tracker->Values();
    counts.Count(v.IsPaused, v.IsCompleted);
    if (v.DownSize > reading.most) {
      fRunDown += static_cast<long double>(v.DownSize - reading.most);
      reading.most = v.DownSize;
    }
    r.upSize += v.UpSize;
    if (e.status == S::dsDownloading || e.status == S::dsPaused) r.downSpeed += v.DownSpeed;
    if (e.status == S::dsDownloading || e.status == S::dsPaused || e.status == S::dsUploading)
      r.upSpeed += v.UpSpeed;
    const TPanelFigures figures = TPanelFigures::Of(v);
    if (!e.shown || *e.shown != figures || DerivedStatus(e.status, v) != e.status)
      r.changes.push_back({e.tracker.get(), figures});
    const bool still = figures == reading.last && v.DownSpeed == 0 && v.UpSpeed == 0;
    reading.unchanged = still ? std::min(reading.unchanged + 1, kQuietAfter) : 0;
    reading.last = figures;
    reading.status = e.status;
  }
  // Torrents that left the list take their readings with them; their bytes stay counted.
  if (seen != fReadings.size())
    std::erase_if(fReadings, [pass](const auto& aItem) { return aItem.second.pass != pass; });
  if (fTorrentCollection) fTorrentCollection->SetCounts(counts);
  r.runDown = fRunDown;
  return r;
}

void TPanelRefresher::Done(const TResult& aResult) {
  TotalRec.DownSize = TotalRec.hDownSize + aResult.runDown;
  TotalRec.UpSize = TotalRec.hUpSize + static_cast<long double>(aResult.upSize) + fRunUpSize;
  TotalRec.UpSpeed = aResult.upSpeed;
  TotalRec.DownSpeed = aResult.downSpeed;
  if (static_cast<long double>(TotalRec.UpSpeed) > TotalRec.maxUpSpeed)
    TotalRec.maxUpSpeed = TotalRec.UpSpeed;
  if (static_cast<long double>(TotalRec.DownSpeed) > TotalRec.maxDownSpeed)
    TotalRec.maxDownSpeed = TotalRec.DownSpeed;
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

void TPanelRefresher::AddUploaded(long double aBytes) {
  if (aBytes <= 0) return;
  fRunUpSize += aBytes;
  TotalRec.UpSize += aBytes;
}
