#pragma once

// The list of torrents as the program holds it, apart from any window: the torrent
// collection (and through it the engine), the background refresh of every torrent and the
// run's totals. The main window owns one and its torrent list shows it; freeing the model
// frees the collection, which with the real engine ends the run.

#include <memory>

#include <QObject>

#include "torrent/UPanelRefresher.h"
#include "torrent/UTorrent.h"
#include "torrent/UTotalCollectionRec.h"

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

 signals:
  // After every refresh that ended well, on the main thread: the torrents whose figures or
  // state changed (TorrentsChanged) and then the totals as they stand now (TotalsChanged).
  void TorrentsChanged(const TRefreshChanges& aChanges);
  void TotalsChanged(const TTotalCollectionRec& aTotals);

 private:
  TPanelRefresher fRefresher;
};
