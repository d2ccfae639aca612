#pragma once

// The background refresh of the torrent list: what state a torrent shows (TDownloadStatus,
// DerivedStatus), the figures it shows, and the worker that reads the torrents it is handed,
// reports what it read and keeps the run's totals. No widget: the list model owns it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "torrent/UTorrent.h"
#include "torrent/UTotalCollectionRec.h"

// What a torrent panel shows.
//   dsInit         not given a state yet (only while the panel is being made)
//   dsCheck        grey bar, spinner, "Проверка: " sizes (nothing flowing yet, or checking)
//   dsDownloading  bar, percentage, both speeds, pause button
//   dsPaused       "Ожидает загрузки" (or the error that stopped the torrent), play button, sizes
//   dsUploading    name as a link, "Раздается: " speed, "Загрузка завершена: ", folder button
enum class TDownloadStatus : std::uint8_t { dsInit, dsCheck, dsDownloading, dsPaused, dsUploading };

// The figures of a torrent that its panel shows; two refreshes with equal figures (and the
// same state) leave the panel as it is.
struct TPanelFigures {
  std::uint64_t DownSize = 0;
  std::uint64_t TotalSize = 0;
  std::uint64_t DownSpeed = 0;
  std::uint64_t UpSpeed = 0;
  std::uint32_t SeedsCount = 0;
  bool IsPaused = false;
  bool IsCompleted = false;
  bool HasError = false;

  bool operator==(const TPanelFigures&) const = default;
  static TPanelFigures Of(const TTrackerFigures& aValues);
};

// The state a torrent shows after a refresh: a paused panel stays paused (only the user
// resumes it); otherwise paused in the engine, complete, flowing (a seed or a speed, and
// something downloaded) or else checking.
TDownloadStatus DerivedStatus(TDownloadStatus aNow, const TPanelFigures& aFigures);
TDownloadStatus DerivedStatus(TDownloadStatus aNow, const TTrackerFigures& aValues);

// One torrent as the list hands it to a refresh: the torrent (the list keeps it alive until
// the refresh has handed back or been stopped), its state, the figures it shows (none when
// the list wants the refresh to report it whatever it reads), for a quiet torrent the figures
// of its last reading, the most downloaded bytes counted for it so far, and the list's number
// for it and its place in the list then, both handed back with its reading.
struct TRefreshEntry {
  TTorrentTracker* tracker = nullptr;
  TDownloadStatus status = TDownloadStatus::dsInit;
  std::optional<TPanelFigures> shown;
  // A quiet torrent read with these figures again, nothing flowing and nothing more downloaded,
  // leaves the list as it is: its reading is not handed back.
  std::optional<TPanelFigures> quiet = std::nullopt;
  std::uint64_t most = 0;
  std::uint64_t row = 0;
  std::int32_t index = -1;
};

// A torrent whose figures or state differ from what its entry said.
struct TRefreshChange {
  const TTorrentTracker* tracker = nullptr;
  TPanelFigures figures;
  QString errorText;        // why the engine stopped it, in the user's words; empty without an error
  std::uint64_t row = 0;    // the entry's
  std::int32_t index = -1;  // the entry's
};
using TRefreshChanges = std::vector<TRefreshChange>;

// What a refresh read of one torrent it was handed, changed or not.
struct TRefreshReading {
  const TTorrentTracker* tracker = nullptr;
  std::uint64_t row = 0;                             // the entry's
  std::int32_t index = -1;                           // the entry's
  TDownloadStatus status = TDownloadStatus::dsInit;  // the state it was read in (the entry's)
  TPanelFigures figures;
  std::uint64_t most = 0;  // the entry's, raised to what it has downloaded now
};
using TRefreshReadings = std::vector<TRefreshReading>;

// The background refresh of the torrents and the keeper of the run's totals. Owns the torrent
// collection. Not a widget: the list model gives it the torrents to read and listens.
//
// One routine reads the entries it is handed (Poll); Start runs it on a worker thread and
// hands the result back through the event loop (queued, so the worker never waits for the
// main thread and the main thread may wait for the worker in Stop), Run runs it on the
// calling thread. The refresher keeps nothing per torrent: the list chooses which torrents a
// refresh reads (those in view, those moving, those it changed and a turn of the quiet ones)
// and keeps what each reading leaves. Read hands every reading back but those of quiet
// torrents read as they were (TRefreshEntry::quiet), then Refreshed the torrents that changed:
// a refresh that changed nothing hands back empty lists. The entries' list goes back to the
// list with the hand-back (SpareEntries), emptied, for the next refresh to fill again.
//
// Totals of the run (TotalRec):
// With an engine that counts payload (TTorrentClient::PayloadTotals), the totals are its
// counts and nothing else:
//   DownSize = hDownSize + bytes received from peers this run (never data a check found)
//   UpSize   = hUpSize + bytes sent to peers this run, every torrent, in view or not
// Otherwise:
//   DownSize = hDownSize + what this run downloaded: per torrent the growth of its downloaded
//              bytes above the most it has had, starting from what it had when it joined the
//              list (its stored progress when restored, 0 for a new add). The most is kept in
//              the torrent's row, so a row id used again counts from 0, and bytes of a file
//              switched off after its download stay counted:
//                start 4000, readings 4000, 8000, 4000 (a file off), 9000  ->  5000 counted
//   UpSize   = hUpSize + the trackers' upload sums + what AddUploaded counted this run
//   speeds   = the sums over the torrents read, by the state each reading gives (one not
//              read is quiet: nothing flows)
class TPanelRefresher : public QObject {
  Q_OBJECT

 public:
  explicit TPanelRefresher(QObject* aParent = nullptr);
  // Waits for a running refresh and ends the worker, then frees the torrent collection
  // (which, with the real engine, ends the process).
  ~TPanelRefresher() override;

  TTorrentCollection* TorrentCollection() const { return fTorrentCollection.get(); }
  void SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue);
  // Frees the collection after waiting for a running refresh.
  void ReleaseCollection();

  // Starts a refresh of aEntries on the worker unless one is running; does not wait for it.
  // The worker owns the entries until it hands back; their torrents are the caller's to keep
  // alive until then (or until Stop returns).
  void Start(std::vector<TRefreshEntry> aEntries);
  // The same refresh at once on the calling (main) thread; a running one is waited for and
  // its hand-back dropped first.
  void Run(std::vector<TRefreshEntry> aEntries);
  // Waits until a running refresh has ended and drops its hand-back. On return the worker
  // has no refresh in hand: none polls, and any Start made meanwhile has run to its end.
  void Stop();
  // A refresh is on its way (raised by Start, lowered with its hand-back or by Stop).
  bool Running() const { return fRunning.load(); }
  // The emptied list of entries of the last refresh handed back (its room kept), taken once;
  // an empty list without room when none is left.
  std::vector<TRefreshEntry> SpareEntries() { return std::move(fSpare); }
  // Room for the entries of a refresh of aCount torrents in the spare list, its first aCount
  // entries written (main thread; within the room it has, grown to aRoom first). A list that
  // fills in steps calls it at each, so the first refresh that reads every torrent finds its
  // memory in hand instead of taking it all at once.
  void PrepareEntries(std::size_t aCount, std::size_t aRoom);

  // Adds bytes uploaded during this run to TotalRec.UpSize (the refresh keeps them); nothing
  // once the engine's own counts are in use.
  void AddUploaded(long double aBytes);

  TTotalCollectionRec TotalRec;
  // Test hook: runs on the worker before it polls the engine (taken when a refresh starts).
  std::function<void()> BeforeWorkerPoll;
  // Test hook: runs on the worker once it has posted its hand-back, before it takes the
  // next refresh (taken when a refresh starts).
  std::function<void()> AfterWorkerHandBack;

 signals:
  // After every refresh that ended well, on the main thread, totals already updated: first
  // every reading (Read), then the torrents that changed (Refreshed).
  void Read(const TRefreshReadings& aReadings);
  void Refreshed(const TRefreshChanges& aChanges);
  // A refresh started on the worker has handed back (well or not), on the main thread;
  // Running() is false by now. A refresh given up by Stop reports nothing.
  void Ended();

 private:
  struct TResult {
    std::uint64_t downSpeed = 0, upSpeed = 0, upSize = 0;
    long double grown = 0;  // bytes downloaded above the entries' most
    TRefreshReadings readings;
    TRefreshChanges changes;
    std::vector<TRefreshEntry> spare;  // the job's entries, emptied on the worker
  };

  // The refresh itself: reads every entry, collects the readings and the changes.
  static TResult Poll(const std::vector<TRefreshEntry>& aEntries);
  void Done(const TResult& aResult);
  struct TJob {
    std::vector<TRefreshEntry> entries;
    std::uint64_t generation = 0;
    std::function<void()> hook;
    std::function<void()> afterHandBack;
  };
  void WorkerLoop();
  // Until the worker has no refresh in hand and none waits for it (its hand-back may still be
  // on its way).
  void WaitForWorker();
  void EndWorker();

  std::unique_ptr<TTorrentCollection> fTorrentCollection;
  std::atomic<bool> fRunning{false};
  std::thread fWorker;
  std::mutex fJobMutex;  // guards fJob, fBusy and fQuit
  std::condition_variable fJobChanged;
  std::optional<TJob> fJob;
  bool fBusy = false;
  bool fQuit = false;
  std::uint64_t fGeneration = 0;  // a hand-back of an older generation is dropped
  // Main thread only.
  std::vector<TRefreshEntry> fSpare;
  long double fRunUpSize = 0;
  long double fRunDown = 0;
  bool fFromEngine = false;  // the totals are the engine's payload counts
};
