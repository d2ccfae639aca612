#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QString>

#include "components/FMX_Controls.h"
#include "torrent/UTorrent.h"
#include "ui/UTorrentPanel.h"
#include "ui/UTotalCollectionRec.h"

class QScrollBar;
class TBitmapListAnimation;

// The scrolling list of torrent panels in the main window, newest at the top. Owns the
// torrent collection and runs the background refresh of every torrent.
//
// Refresh: RefreshPanelDatas_in_Thread takes, on the main thread, a snapshot of every
// panel's tracker (shared pointers) and state, and polls the engine for those trackers on
// a worker thread. A panel deleted meanwhile only drops out of the hand-back: its tracker
// stays alive in the snapshot and, having left the collection, no longer reaches the
// engine. The hand-back to the main thread is queued; the worker never waits for the
// main thread, so the main thread may wait for the worker (StopRefresh) without a deadlock.
//
// Totals of the run (TotalRec):
//   DownSize = hDownSize + what this run downloaded: per torrent, its downloaded bytes above
//              its first reading in this run (the bytes of earlier runs are in hDownSize)
//   UpSize   = hUpSize + the trackers' upload sums + what AddUploaded counted this run
class TPanelCollection : public TPanel {
  Q_OBJECT

 public:
  TPanelCollection(QObject* Owner, QWidget* AParent, const TBitmapListAnimation* aniBla,
                   TPanelMouseEvent PanelMouseEvent);
  // Waits for a running refresh, then frees the torrent collection (which, with the real
  // engine, ends the process) and the panels.
  ~TPanelCollection() override;

  TTorrentPanel* AddPanel(const TTorrentTrackerPtr& aTorrent);
  TTorrentPanel* AddPanel(const QString& PathToTorrent, const QString& DestPath);
  // A panel per stored torrent, oldest first, so the newest stands at the top. False when
  // there were torrents and not one panel could be made.
  bool FillPanelsFromDB();
  // The same in slices of at most aSliceMs of main-thread time, returning to the event loop
  // between them; aDone gets the result. The panels appear in the same order.
  void FillPanelsFromDBInSlices(std::function<void(bool)> aDone, int aSliceMs = 8);

  // Starts a refresh unless one is running; does not wait for it.
  void RefreshPanelDatas_in_Thread();
  // The whole refresh at once on the calling (main) thread.
  void RefreshPanelDatas();
  // Waits until a running refresh has ended and drops its hand-back (used before the
  // engine closes and before panels are taken away wholesale).
  void StopRefresh();

  void PauseAll();
  void ResumeAll();
  // aRg 1: torrents and their files, 2: torrents only; other values change nothing.
  // False when a deletion failed.
  bool DeleteAll(int aRg);
  // The panel with that index among the panels in the order they were made (oldest first).
  // Throws std::out_of_range "There are no TTorrentPanel with index = N in TPanelCollection".
  TTorrentPanel* GetTorrentPanel(int Index) const;
  int PanelsCount() const { return static_cast<int>(fPanels.size()); }
  // Takes a panel out of the list at once (its deletion is the caller's).
  void RemovePanel(TTorrentPanel* aPanel);

  // Adds bytes uploaded during this run to TotalRec.UpSize (the refresh keeps them).
  void AddUploaded(long double aBytes);

  std::uint64_t TotalDownSpeed() const { return TotalRec.DownSpeed; }
  std::uint64_t TotalUpSpeed() const { return TotalRec.UpSpeed; }
  TTorrentCollection* TorrentCollection() const { return fTorrentCollection.get(); }
  void SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue);
  const TPanelCollectionSSEvent& OnStartStopEvent() const { return FOnStartStopEvent; }
  void SetOnStartStopEvent(const TPanelCollectionSSEvent& aValue) { FOnStartStopEvent = aValue; }
  bool InnerRefreshDataFlag() const { return FInnerRefreshDataFlag.load(); }
  bool ThFlag() const { return f_ThFlag.load(); }

  QWidget* Content() const { return fContent; }
  QScrollBar* ScrollBar() const { return fScrollBar; }
  // Panels in display order, top first.
  std::vector<TTorrentPanel*> PanelsOnScreen() const;
  // A panel lies (partly) inside the visible part of the list.
  bool InView(const TTorrentPanel* aPanel) const;

  TTotalCollectionRec TotalRec;
  TTorrentPanelBtnEvent BeforePanelsDeleteEvent;
  std::function<void(QObject* Sender)> AfterPanelDeleteEvent;

  // Test hook: runs on the worker before it polls the engine (taken when a refresh starts).
  std::function<void()> BeforeWorkerPoll;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  struct TRefreshItem {
    TTorrentTrackerPtr tracker;
    TDownloadStatus status;
  };
  struct TRefreshResult {
    std::uint64_t downSpeed = 0, upSpeed = 0, upSize = 0;
    std::vector<std::pair<std::int32_t, std::uint64_t>> downSizes;  // (BaseID, DownSize)
  };

  std::uint16_t NextID();
  TTorrentPanel* PlacePanel(const TTorrentTrackerPtr& aTorrent, bool aFromDB, TTorrentPanel* aMade = nullptr);
  void RefreshWorker(std::vector<TRefreshItem> aItems, std::uint64_t aGeneration,
                     const std::function<void()>& aBeforePoll);
  void RefreshDone(const TRefreshResult& aResult, std::uint64_t aGeneration);
  void ApplyTotals(const TRefreshResult& aResult);
  void LayoutPanels();
  void Restack();
  void ShowPanelsInView();
  void ContentResize();
  void ScrollBarChange(int aValue);
  void JoinWorker();

  std::atomic<bool> f_ThFlag{false};
  QWidget* fInner;
  QWidget* fContent;
  QScrollBar* fScrollBar;
  TPanelMouseEvent fPanelMouseEvent;
  const TBitmapListAnimation* F_Bla1;
  std::uint16_t fLastUsedID = 0;
  std::unique_ptr<TTorrentCollection> fTorrentCollection;
  TPanelCollectionSSEvent FOnStartStopEvent;
  std::atomic<bool> FInnerRefreshDataFlag{false};

  std::vector<TTorrentPanel*> fPanels;  // the order they were made in: oldest first
  int fContentHeight = 0;
  bool fStackDeferred = false;
  long double fRunUpSize = 0;
  // Per torrent (BaseID): its first and its latest reading of downloaded bytes in this run.
  std::unordered_map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> fRunDown;
  std::thread fWorker;
  std::uint64_t fGeneration = 0;  // a hand-back of an older generation is dropped
};
