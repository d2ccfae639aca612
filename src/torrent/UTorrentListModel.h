#pragma once

// The list of torrents as the program holds it, apart from any window: the torrents in
// list order with the state and figures each shows, the torrent collection (and through it
// the engine), the background refresh, the run's totals and the bulk commands. The main window owns one and
// its torrent list shows it; freeing the model frees the collection, which with the real engine ends the run.

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QObject>

#include "torrent/UPanelRefresher.h"
#include "torrent/UTorrent.h"
#include "torrent/UTotalCollectionRec.h"

// One torrent of the list: the one place that keeps the state it shows.
struct TTorrentRow {
  TTorrentTrackerPtr tracker;
  TDownloadStatus status = TDownloadStatus::dsInit;
  std::optional<TPanelFigures> shown;  // as of the last refresh that reported the torrent
  bool stoppedByError = false;         // the last refresh that reported it found it stopped by an error
  int index = 0;                       // place in the list, oldest first
};

class TTorrentListModel : public QObject {
  Q_OBJECT

 public:
  explicit TTorrentListModel(QObject* aParent = nullptr);
  // Waits for a running refresh, ends the worker and frees the torrent collection.
  ~TTorrentListModel() override;

  // Null until the restore has handed the collection over (or when it could not be made).
  TTorrentCollection* TorrentCollection() const { return fRefresher.TorrentCollection(); }
  void SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue);

  // The refresh worker: the list hands it the torrents to poll.
  TPanelRefresher& Refresher() { return fRefresher; }
  const TPanelRefresher& Refresher() const { return fRefresher; }
  // A refresh is on its way.
  bool Refreshing() const { return fRefresher.Running(); }
  // Waits until a running refresh has ended and drops its hand-back.
  void StopRefresh() { fRefresher.Stop(); }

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
  // Puts the torrent at the end (the newest). A torrent from the database shows paused or
  // checking as the engine has it; a new one checking.
  TTorrentRow& Append(const TTorrentTrackerPtr& aTorrent, bool aFromDB);
  // Takes the row out of the list (its deletion is the caller's); RowRemoving goes first.
  void Remove(TTorrentRow& aRow);
  // Sets the state the torrent shows: figures read while checking, downloading or seeding
  // start again when it moves between two of them, and the next refresh reports it whatever
  // it reads. StatusChanged follows a change.
  void SetStatus(TTorrentRow& aRow, TDownloadStatus aStatus);
  // What the refresh is handed: every torrent with its state and shown figures; aInView
  // says which are in view.
  std::vector<TRefreshEntry> Entries(const std::function<bool(const TTorrentRow&)>& aInView) const;

  // ---- bulk commands ----
  // Pauses every downloading torrent and every one stopped by an error.
  void PauseAll();
  // Resumes every paused torrent: it seeds when complete, else downloads.
  void ResumeAll();
  // Takes every torrent out of the list and deletes it, with or without its files. False when
  // a deletion failed.
  bool DeleteAll(TTorrentDeleteMode aMode);

 signals:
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
  void ApplyChanges(const TRefreshChanges& aChanges);

  TPanelRefresher fRefresher;
  std::vector<std::unique_ptr<TTorrentRow>> fRows;
  std::unordered_map<const TTorrentTracker*, TTorrentRow*> fByTracker;
};
