#pragma once

// The list of torrents as the program holds it, apart from any window: the torrents in
// list order with the state and figures each shows, the torrent collection (and through it
// the engine), the background refresh and which torrents it reads, the run's totals, the bulk
// commands and the windows' other commands. The program owns one and lends it to the main
// window, which sends it its commands and whose torrent list shows it; freeing the model frees
// the collection, which with the real engine ends the run.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QObject>

#include "torrent/UPanelRefresher.h"
#include "torrent/UTorrent.h"
#include "torrent/UTotalCollectionRec.h"

// One torrent of the list: the one place that keeps the state it shows and the figures it
// shows, which the windows paint as they stand here.
struct TTorrentRow {
  TTorrentTrackerPtr tracker;
  // As of the last refresh that reported the torrent (of the tracker when it joined the list).
  // A change of state between two of checking, downloading and seeding zeroes the sizes
  // downloaded and the speeds until the next refresh, as the tracker's own figures go.
  TPanelFigures shown;
  int index = 0;  // place in the list, oldest first
  TDownloadStatus status = TDownloadStatus::dsInit;
  bool stoppedByError = false;  // the last refresh that reported it found it stopped by an error
  QString errorText;            // why the engine stopped it (shown.HasError), in the user's words

  // Kept by the model for the refresh: which refresh reads the torrent next.
  struct TRefreshPlace {
    std::uint64_t serial = 0;  // the row's number, never used again
    std::uint64_t most = 0;    // the most downloaded bytes counted so far (see TPanelRefresher)
    TPanelFigures last;        // of the last reading
    int unchanged = 0;         // readings in a row that found the same figures, nothing flowing
    int turn = -1;             // its quiet turn, -1 while it is read at every refresh
    std::size_t at = 0;        // its place in the list of its turn (or of the moving ones)
    std::uint64_t taken = 0;   // the last refresh that took it
    bool reportNext = true;    // the next refresh reports it whatever it reads
    bool inView = false;       // a panel shows it
    bool countedPaused = false, countedCompleted = false;  // as the counts have it
    // Touched (a file chosen, a pause, a resume) while a running refresh had read it: that
    // reading is older than the touch and leaves the counts alone.
    bool readBeforeTouch = false;
  } refresh;
};

// The list of torrents: the rows in list order, the refresh of them and the bulk commands.
//
// A refresh reads the torrents in view, those that moved within the last kQuietAfter readings,
// those whose state the list changed, and those the engine says changed since the last
// refresh (TTorrentClient::TakeChanged): a quiet torrent that wakes is read at the next
// refresh wherever it is, and an idle list of thousands costs no walk over the whole list.
// With an engine that cannot tell, the quiet rest is read in turns instead: a quiet torrent
// belongs to one of kQuietEvery turns and is read every kQuietEvery-th refresh.
// The counts of the collection (active, paused, complete) follow each reading, and a file's
// choice, a pause or a resume changes them at once (a torrent whose file was switched on
// counts as not complete until it is read again): the power-off asks AllComplete, which is
// never true while a chosen file may be missing.
class TTorrentListModel : public QObject {
  Q_OBJECT

 public:
  // A torrent read this many times in a row with the same figures and nothing flowing goes
  // quiet: after a restart of tens of thousands, each is read about three times once its
  // check is done, not five.
  static constexpr int kQuietAfter = 2;
  // At the usual 300 ms a quiet torrent is read every 9.6 s; what a refresh costs at rest is
  // mostly these reads (each a cold tracker and a cold engine slot).
  static constexpr int kQuietEvery = 32;
  // Entries a refresh may take beyond one per row: the rows in view come first and once more.
  static constexpr std::size_t kEntriesSlack = 256;

  explicit TTorrentListModel(QObject* aParent = nullptr);
  // Waits for a running refresh, ends the worker and frees the torrent collection.
  ~TTorrentListModel() override;

  // Null until the restore has handed the collection over (or when it could not be made).
  TTorrentCollection* TorrentCollection() const { return fRefresher.TorrentCollection(); }
  void SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue);

  // The refresh worker.
  TPanelRefresher& Refresher() { return fRefresher; }
  const TPanelRefresher& Refresher() const { return fRefresher; }
  // A refresh is on its way.
  bool Refreshing() const { return fRefresher.Running(); }
  // Starts a refresh of the torrents due on the worker unless one is running.
  void StartRefresh();
  // The same refresh at once on the calling (main) thread.
  void RunRefresh();
  // Waits until a running refresh has ended and drops its hand-back.
  void StopRefresh();

  // The run's totals: loaded and saved by the main window, raised by every refresh.
  TTotalCollectionRec& TotalRec() { return fRefresher.TotalRec; }
  const TTotalCollectionRec& TotalRec() const { return fRefresher.TotalRec; }
  // Adds bytes uploaded during this run to the totals (the refresh keeps them).
  void AddUploaded(long double aBytes) { fRefresher.AddUploaded(aBytes); }

  // ---- the torrents, oldest first ----
  int Count() const { return static_cast<int>(fRows.size()); }
  // Row Index; Index must be within 0..Count()-1.
  TTorrentRow& Row(int Index) const { return *fRows[static_cast<std::size_t>(Index)]; }
  // The row of a torrent of the list, null for one that is not (or no longer) in it.
  TTorrentRow* Find(const TTorrentTracker* aTorrent) const;
  // The row a refresh reported (by the row's number and its place then), null when it has
  // gone. Where it stood, unless rows before it have gone since: no search then.
  TTorrentRow* Reported(const TTorrentTracker* aTorrent, std::uint64_t aRow, std::int32_t aIndex) const;
  // Puts the torrent at the end (the newest) with the figures its tracker has; RowAppended
  // follows. A torrent from the database shows paused or checking as the engine has it; a new
  // one checking.
  TTorrentRow& Append(const TTorrentTrackerPtr& aTorrent, bool aFromDB);
  // A row per torrent of the collection, in its order (oldest first). False when the
  // collection held torrents and not one could be listed.
  bool AppendCollection();
  // Part of such a listing, for a caller that returns to its event loop in between: rows for
  // aTorrents from aFrom on, in their order, until aEnough says so (asked after each row, so
  // every call lists at least one) or the end. Gives the place of the first torrent not yet
  // listed; aListed is raised when one was. Null torrents are skipped.
  //   10 torrents, aEnough true after the 4th row:  0 -> 4, 4 -> 8, 8 -> 10 (all in)
  std::size_t AppendTorrents(const std::vector<TTorrentTrackerPtr>& aTorrents, std::size_t aFrom,
                             const std::function<bool()>& aEnough, bool& aListed);
  // Takes the row out of the list (its deletion is the caller's); RowRemoving goes first.
  void Remove(TTorrentRow& aRow);
  // Sets the state the torrent shows: figures read while checking, downloading or seeding
  // start again when it moves between two of them, and the next refresh reads the torrent
  // and reports it whatever it reads. StatusChanged follows a change.
  void SetStatus(TTorrentRow& aRow, TDownloadStatus aStatus);
  // The state the torrent's figures give (a paused row stays paused), through SetStatus.
  void CheckStatus(TTorrentRow& aRow) { SetStatus(aRow, DerivedStatus(aRow.status, aRow.shown)); }
  // A panel shows the row (or no longer does): a torrent in view is read at every refresh.
  void SetInView(TTorrentRow& aRow, bool aInView);
  // What the next refresh is handed: the torrents due, each once, with its state and shown
  // figures. Counts the refresh: a second call takes the next turn of the quiet ones.
  std::vector<TRefreshEntry> Entries();
  // The collection's counts as the rows' last readings give them.
  const TTorCollectState& Counts() const { return fCounts; }
  // There are torrents and every one is complete as far as the counts know.
  bool AllComplete() const { return fCounts.allCount > 0 && fCounts.CompleteCount == fCounts.allCount; }
  // A file's choice (aRunChanged false), a pause or a resume (true) of the torrent reached the
  // engine: the counts take it at once, a pause or resume made outside the list's commands sets
  // the row's state as they would, and the next refresh reads the torrent. The collection
  // calls it.
  void Touched(const TTorrentTracker* aTorrent, bool aRunChanged);

  // ---- the windows' commands (UTorrentListModel_Commands.cpp) ----
  // The main window and the panels send their commands here, never to the list widget,
  // which only shows the rows and passes on what the user did:
  //   window: Add, DeleteTorrent/StartDeleteTorrent, the bulk commands below, StartRefresh,
  //           StopRefresh, WhenRefreshEnded, Counts, AllComplete
  //   panel:  PauseOne, ResumeOne;  panel menu: FileCount, ChosenPriority, SetPriority
  //
  // Adds the .torrent file at aPath to the collection (engine and store), its files saved
  // under aDestPath, and puts it on top (Add). Null when there is no collection or it refused.
  TTorrentTrackerPtr AddTorrent(const QString& aPath, const QString& aDestPath);
  // Puts a torrent the collection has just added at the end, the top of the list (RowAppended
  // follows). While the stored torrents are being listed (BeginListing), it waits and joins
  // once they are all in (EndListing), on top of them. A null torrent is left out.
  void Add(const TTorrentTrackerPtr& aTorrent);
  // The stored torrents are being listed (AppendCollection or AppendTorrents in slices): an
  // added torrent waits. EndListing appends the ones that waited, in their order.
  void BeginListing() { fListing = true; }
  void EndListing();
  bool Listing() const { return fListing; }
  // Takes the torrent's row out of the list at once and deletes it, with or without its files.
  // False when the deletion failed. Held by value: a panel that showed it lets go of it.
  bool DeleteTorrent(TTorrentTrackerPtr aTorrent, TTorrentDeleteMode aMode);
  // The same without holding the main thread: the row goes at once, the rest as the
  // collection's StartDeleteTorrent does it (files on a pool, the question about files that
  // stay through the prompt's callback form); aDone(ok) once it is over.
  void StartDeleteTorrent(TTorrentTrackerPtr aTorrent, TTorrentDeleteMode aMode,
                          std::function<void(bool aOk)> aDone);
  // The pause or resume of one torrent (its panel's button): the engine, the store and the
  // row's state; a resumed torrent seeds when complete, else downloads. StatusChanged follows.
  void PauseOne(TTorrentRow& aRow);
  void ResumeOne(TTorrentRow& aRow);
  // The number of the torrent's files as the engine lists them (0 before it has them).
  std::uint32_t FileCount(const TTorrentRow& aRow) const;
  // The lowest priority among the files the user chose (above 0), so that a torrent with a
  // switched-off file still shows its raised priority; the torrent's own figure otherwise
  // (0 when nothing is chosen, -1 without files or torrent).
  //   files 2, 0, 2 -> 2      files 1, 2 -> 1      files 0, 0 -> 0
  int ChosenPriority(const TTorrentRow& aRow) const;
  // Sets every file of the torrent to aPriority (1 normal, 2 high) in the engine.
  void SetPriority(TTorrentRow& aRow, int aPriority);
  // Runs aThen once from the event loop when no refresh runs: on the next turn when none
  // does, when the running one has handed back, or after aLimitMs at the latest (the refresh
  // may still run then). Nothing runs if the model goes first.
  void WhenRefreshEnded(int aLimitMs, std::function<void()> aThen);
  // Without the engine's payload counts, the bytes sent this run are estimated at every
  // refresh's start from the upload speed of the last one, times the time since the previous
  // start (at most kUploadSpanMs: a machine that slept counts no more), times kUploadFactor.
  //   speed 1000 b/s, 300 ms since  ->  1000 * 0.3 * 0.98 = 294 bytes
  static constexpr qint64 kUploadSpanMs = 10000;
  static constexpr long double kUploadFactor = 0.98L;

  // ---- bulk commands ----
  // Pauses every downloading torrent and every one stopped by an error.
  void PauseAll();
  // Resumes every paused torrent: it seeds when complete, else downloads.
  void ResumeAll();
  // Takes every torrent out of the list and deletes it, with or without its files. False when
  // a deletion failed.
  bool DeleteAll(TTorrentDeleteMode aMode);

  // The same three commands without holding the caller: they return at once and go on from
  // the event loop in slices of about kBulkSliceMs, a delete-all's engine and disk work on a
  // thread of its own, so the window answers throughout. The rows each one changes are
  // stored in one transaction, written off the main thread: the pauses at the end (the
  // command ends once they are committed), the deletions first (a crash then leaves each
  // torrent whole or gone). aProgress hears how far it has come (torrents done
  // of all), aEnded its end (false when a deletion failed), both on the main thread. One at
  // a time: false (and neither called) while another runs.
  using TBulkProgress = std::function<void(int aDone, int aTotal)>;
  using TBulkEnded = std::function<void(bool aOk)>;
  bool StartPauseAll(TBulkProgress aProgress, TBulkEnded aEnded);
  bool StartResumeAll(TBulkProgress aProgress, TBulkEnded aEnded);
  bool StartDeleteAll(TTorrentDeleteMode aMode, TBulkProgress aProgress, TBulkEnded aEnded);
  bool BulkRunning() const { return fBulk != nullptr; }
  // A running delete-all ends after the torrent in hand: the rows are gone already, and the
  // torrents not yet released leave the engine with their resume data when the collection
  // closes. Their files, if they were to go, stay.
  void CancelBulk();
  static constexpr int kBulkSliceMs = 8;

 signals:
  // aRow has joined the list at its end.
  void RowAppended(const TTorrentRow& aRow);
  // aRow is about to leave the list (still whole, its index still valid).
  void RowRemoving(const TTorrentRow& aRow);
  void StatusChanged(const TTorrentRow& aRow);
  // After every refresh that ended well, on the main thread, once the rows have taken the
  // new figures and states: the torrents whose figures or state changed (TorrentsChanged),
  // each torrent newly stopped by an error (StoppedByError; once per error: a refresh that
  // sees it cleared lets the next one be told) and then the totals as they stand now
  // (TotalsChanged).
  void TorrentsChanged(const TRefreshChanges& aChanges);
  void StoppedByError(const TTorrentTrackerPtr& aTorrent, const QString& aText);
  void TotalsChanged(const TTotalCollectionRec& aTotals);

 private:
  struct TBulk;
  // One torrent of a pause-all or resume-all: the engine's call and the row's state; the row
  // to store goes to aStore, a refusal to aRefused.
  void PauseRow(TTorrentRow& aRow, bool aPause, std::vector<std::int32_t>& aStore,
                std::vector<TTorrentTrackerPtr>& aRefused);
  // The end of a pause-all or resume-all: the rows in one transaction, then the refusals
  // one by one with their question, as a single pause or resume asks.
  void StorePauses(bool aPause, const std::vector<std::int32_t>& aStore,
                   const std::vector<TTorrentTrackerPtr>& aRefused);
  bool StartPauses(bool aPause, TBulkProgress aProgress, TBulkEnded aEnded);
  void BulkStep();
  void EndBulk();
  // A delete-all's rows and every torrent of it, as the command began.
  void BeginDeleteAll(std::vector<TTorrentTrackerPtr>& aTorrents, std::vector<std::int32_t>& aIds);
  // SetStatus without telling (also for a row not yet announced).
  void ApplyStatus(TTorrentRow& aRow, TDownloadStatus aStatus);
  void ApplyReadings(const TRefreshReadings& aReadings);
  // No refresh holds the torrents of removed rows any more: they go.
  void ReleaseParked();
  void ApplyChanges(const TRefreshChanges& aChanges);
  // The row goes to the moving ones (aQuiet false) or to its quiet turn.
  void Place(TTorrentRow& aRow, bool aQuiet);
  void Unplace(TTorrentRow& aRow);
  std::vector<TTorrentRow*>& ListOf(const TTorrentRow& aRow);
  void Count(const TTorrentRow& aRow, int aBy);
  // The row is read at every refresh again until it is still.
  void Wake(TTorrentRow& aRow);
  // The rows the engine says changed since the last refresh wake.
  void WakeChanged();
  void PublishCounts();

  TPanelRefresher fRefresher;
  std::vector<std::unique_ptr<TTorrentRow>> fRows;
  std::unordered_map<const TTorrentTracker*, TTorrentRow*> fByTracker;
  // The refresh's lists: the rows read at every refresh, each quiet turn, the rows in view.
  std::vector<TTorrentRow*> fMoving;
  std::array<std::vector<TTorrentRow*>, kQuietEvery> fQuiet;
  std::vector<TTorrentRow*> fInView;
  // Rows by the engine id of their torrent (null where none), and the engine's last answer.
  std::vector<TTorrentRow*> fByEngineId;
  std::vector<std::uint32_t> fChangedIds;
  // Rows whose reading in the refresh being applied was older than a touch: its changes pass
  // them by (ApplyReadings fills it, ApplyChanges empties it).
  std::vector<std::uint64_t> fReadBeforeTouch;
  // The torrents touched while a refresh that had read them ran: their flags go with its
  // hand-back (or when it is dropped).
  std::vector<const TTorrentTracker*> fTouchedWhileRead;
  void ForgetTouches();
  // Torrents of rows removed while a refresh that may read them runs: let go once it has
  // handed back (or been stopped), as the refresh holds them by plain pointers.
  std::vector<TTorrentTrackerPtr> fParked;
  std::uint64_t fPass = 0;
  bool fStartFreed = false;  // the start's freed memory was given back
  static constexpr qint64 kStartFreedAfterMs = 20000;
  QElapsedTimer fSince;          // since the model was made
  QElapsedTimer fUploadCounted;  // since the last estimate of the bytes sent (CountUpload)
  void CountUpload();
  bool fListing = false;                               // the stored torrents are being listed
  std::vector<TTorrentTrackerPtr> fAddedWhileListing;  // added meanwhile, to follow them
  std::uint64_t fLastSerial = 0;
  TTorCollectState fCounts;
  std::unique_ptr<TBulk> fBulk;
};
