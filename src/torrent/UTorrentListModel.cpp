#include "torrent/UTorrentListModel.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "common/TracePoint.h"
#include "platform/TFreeMemory.h"
#include "torrent/TSqlite.h"
#include "torrent/UStorageTrouble.h"
#include "torrent/UTorrentData.h"

// A bulk command in hand (StartPauseAll, StartResumeAll, StartDeleteAll).
struct TTorrentListModel::TBulk {
  enum class TKind { Pause, Resume, Delete } kind = TKind::Pause;
  TTorrentDeleteMode mode = TTorrentDeleteMode::tdmTorrent;
  TBulkProgress progress;
  TBulkEnded ended;
  // Every torrent of the list as the command began, oldest first.
  std::vector<TTorrentTrackerPtr> torrents;
  std::size_t next = 0;  // a pause or resume: the next torrent to take
  std::vector<std::int32_t> store;
  std::vector<TTorrentTrackerPtr> refused;
  // A delete-all: its rows, the engine and disk work on its own thread, how far it has come.
  std::vector<std::int32_t> ids;
  std::thread worker;
  std::atomic<bool> cancel{false};
  std::atomic<int> released{0};
  std::atomic<bool> workerDone{false};
  std::atomic<bool> stored{true};  // the rows' deletion was stored
  // A pause or resume: its rows' flags are being written (by worker); why that failed.
  bool storing = false;
  QString storeError;

  ~TBulk() {
    cancel = true;
    if (worker.joinable()) worker.join();
  }
};

TTorrentListModel::TTorrentListModel(QObject* aParent) : QObject(aParent) {
  fSince.start();
  connect(&fRefresher, &TPanelRefresher::Read, this, &TTorrentListModel::ApplyReadings);
  connect(&fRefresher, &TPanelRefresher::Refreshed, this, &TTorrentListModel::ApplyChanges);
  // A refresh hands back after it has read its last torrent; one stopped never hands back and
  // lets go at the next.
  connect(&fRefresher, &TPanelRefresher::Ended, this, &TTorrentListModel::ReleaseParked);
}

TTorrentListModel::~TTorrentListModel() {
  if (fBulk) {
    // A delete-all in hand ends after its torrent in hand; the torrents whose rows are gone
    // leave the list, so the collection takes them out of the engine with their resume data.
    fBulk->cancel = true;
    if (fBulk->worker.joinable()) fBulk->worker.join();
    if (fBulk->kind == TBulk::TKind::Delete && fBulk->stored)
      if (TTorrentCollection* torrents = TorrentCollection()) torrents->RemoveMany(fBulk->torrents);
    fBulk.reset();
  }
  fRefresher.Stop();
  // The rows hold shared trackers: they go before the collection that ends the run.
  fParked.clear();
  fMoving.clear();
  for (std::vector<TTorrentRow*>& turn : fQuiet) turn.clear();
  fInView.clear();
  fByEngineId.clear();
  fByTracker.clear();
  fRows.clear();
}

void TTorrentListModel::SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue) {
  if (aValue)
    aValue->SetTouchListener(
        [this](const TTorrentTracker& aTorrent, bool aRunChanged) { Touched(&aTorrent, aRunChanged); });
  fRefresher.SetTorrentCollection(std::move(aValue));
}

namespace {

// Engine ids beyond this are not kept by id (a table that size would cost more than it saves).
constexpr std::uint32_t kMostEngineId = 1u << 24;

}  // namespace

TTorrentRow* TTorrentListModel::Find(const TTorrentTracker* aTorrent) const {
  const auto it = fByTracker.find(aTorrent);
  return it == fByTracker.end() ? nullptr : it->second;
}

TTorrentRow* TTorrentListModel::Reported(const TTorrentTracker* aTorrent, std::uint64_t aRow,
                                         std::int32_t aIndex) const {
  TTorrentRow* row =
      aIndex >= 0 && aIndex < Count() && Row(aIndex).refresh.serial == aRow ? &Row(aIndex) : Find(aTorrent);
  return row && row->refresh.serial == aRow ? row : nullptr;
}

TTorrentRow& TTorrentListModel::Append(const TTorrentTrackerPtr& aTorrent, bool aFromDB) {
  auto row = std::make_unique<TTorrentRow>();
  row->tracker = aTorrent;
  row->index = Count();
  TTorrentRow& raw = *row;
  fByTracker[aTorrent.get()] = &raw;
  if (aTorrent && aTorrent->TorrentID() < kMostEngineId) {
    const std::uint32_t id = aTorrent->TorrentID();
    if (fByEngineId.size() <= id)
      fByEngineId.resize(std::max<std::size_t>(id + 1, fByEngineId.size() * 2), nullptr);
    fByEngineId[id] = &raw;
  }
  fRows.push_back(std::move(row));
  TTorrentRow::TRefreshPlace& place = raw.refresh;
  place.serial = ++fLastSerial;
  if (aTorrent) {
    const TTrackerValues v = aTorrent->Values();
    raw.shown = TPanelFigures::Of(v);
    if (v.HasError) raw.errorText = v.ErrorText;
    place.most = aTorrent->DownSizeAtStart();
  }
  place.last = raw.shown;
  place.countedPaused = raw.shown.IsPaused;
  place.countedCompleted = raw.shown.IsCompleted;
  Count(raw, 1);
  // Read at the next refresh, and reported whatever it reads.
  place.turn = -1;
  place.at = fMoving.size();
  fMoving.push_back(&raw);
  if (aFromDB)
    ApplyStatus(raw, aTorrent && aTorrent->IsPaused() ? TDownloadStatus::dsPaused : TDownloadStatus::dsCheck);
  else
    raw.status = TDownloadStatus::dsCheck;
  emit RowAppended(raw);
  return raw;
}

bool TTorrentListModel::AppendCollection() {
  TTorrentCollection* torrents = TorrentCollection();
  if (!torrents || torrents->Count() == 0) return true;
  bool listed = false;
  AppendTorrents(torrents->Items(), 0, {}, listed);
  return listed;
}

std::size_t TTorrentListModel::AppendTorrents(const std::vector<TTorrentTrackerPtr>& aTorrents,
                                              std::size_t aFrom, const std::function<bool()>& aEnough,
                                              bool& aListed) {
  // The first refresh reads every row: its entries (one per row, and the rows in view once
  // more) get their room now and their memory as the rows come.
  const std::size_t entriesRoom = fRows.size() + aTorrents.size() - aFrom + kEntriesSlack;
  if (aFrom == 0) {
    fRows.reserve(fRows.size() + aTorrents.size());
    fByTracker.reserve(fByTracker.size() + aTorrents.size());
    fMoving.reserve(fMoving.size() + aTorrents.size());
  }
  std::size_t at = aFrom;
  while (at < aTorrents.size()) {
    const TTorrentTrackerPtr& t = aTorrents[at++];
    if (!t) continue;
    Append(t, true);
    aListed = true;
    if (aEnough && aEnough()) break;
  }
  fRefresher.PrepareEntries(fRows.size() + kEntriesSlack, aFrom == 0 ? entriesRoom : 0);
  PublishCounts();
  return at;
}

void TTorrentListModel::Remove(TTorrentRow& aRow) {
  emit RowRemoving(aRow);
  SetInView(aRow, false);
  Unplace(aRow);
  Count(aRow, -1);
  fByTracker.erase(aRow.tracker.get());
  if (aRow.tracker && aRow.tracker->TorrentID() < fByEngineId.size() &&
      fByEngineId[aRow.tracker->TorrentID()] == &aRow)
    fByEngineId[aRow.tracker->TorrentID()] = nullptr;
  if (aRow.tracker && fRefresher.Running()) fParked.push_back(aRow.tracker);
  const auto at = fRows.begin() + aRow.index;
  for (auto it = at + 1; it != fRows.end(); ++it) --(*it)->index;
  fRows.erase(at);
}

void TTorrentListModel::ApplyStatus(TTorrentRow& aRow, TDownloadStatus aStatus) {
  using S = TDownloadStatus;
  if (aRow.tracker && aRow.status != S::dsPaused && aStatus != S::dsPaused) {
    // The tracker's speeds and sizes read 0 until the next refresh; so do the row's.
    aRow.tracker->ReinitSpeedometers();
    aRow.shown.DownSize = 0;
    aRow.shown.DownSpeed = 0;
    aRow.shown.UpSpeed = 0;
  }
  aRow.status = aStatus;
  aRow.refresh.reportNext = true;
  aRow.refresh.unchanged = 0;
  Place(aRow, false);
}

void TTorrentListModel::SetStatus(TTorrentRow& aRow, TDownloadStatus aStatus) {
  if (aRow.status == aStatus) return;
  ApplyStatus(aRow, aStatus);
  emit StatusChanged(aRow);
}

void TTorrentListModel::SetInView(TTorrentRow& aRow, bool aInView) {
  if (aRow.refresh.inView == aInView) return;
  aRow.refresh.inView = aInView;
  if (aInView)
    fInView.push_back(&aRow);
  else
    fInView.erase(std::remove(fInView.begin(), fInView.end(), &aRow), fInView.end());
}

// ---- the refresh's lists ----

std::vector<TTorrentRow*>& TTorrentListModel::ListOf(const TTorrentRow& aRow) {
  return aRow.refresh.turn < 0 ? fMoving : fQuiet[static_cast<std::size_t>(aRow.refresh.turn)];
}

void TTorrentListModel::Unplace(TTorrentRow& aRow) {
  std::vector<TTorrentRow*>& list = ListOf(aRow);
  const std::size_t at = aRow.refresh.at;
  list[at] = list.back();
  list[at]->refresh.at = at;
  list.pop_back();
}

void TTorrentListModel::Place(TTorrentRow& aRow, bool aQuiet) {
  const int turn = aQuiet ? static_cast<int>(aRow.refresh.serial % kQuietEvery) : -1;
  if (aRow.refresh.turn == turn) return;
  Unplace(aRow);
  aRow.refresh.turn = turn;
  std::vector<TTorrentRow*>& list = ListOf(aRow);
  aRow.refresh.at = list.size();
  list.push_back(&aRow);
}

void TTorrentListModel::Count(const TTorrentRow& aRow, int aBy) {
  fCounts.allCount += aBy;
  if (aRow.refresh.countedCompleted)
    fCounts.CompleteCount += aBy;
  else if (aRow.refresh.countedPaused)
    fCounts.PauseCount += aBy;
  else
    fCounts.activeCount += aBy;
}

void TTorrentListModel::Wake(TTorrentRow& aRow) {
  aRow.refresh.unchanged = 0;
  Place(aRow, false);
}

void TTorrentListModel::WakeChanged() {
  TTorrentCollection* torrents = TorrentCollection();
  if (!torrents) return;
  fChangedIds.clear();
  torrents->Client().TakeChanged(fChangedIds);
  for (const std::uint32_t id : fChangedIds)
    if (id < fByEngineId.size() && fByEngineId[id]) Wake(*fByEngineId[id]);
  if (fChangedIds.capacity() > 4096 && fChangedIds.size() < 256)
    std::vector<std::uint32_t>().swap(fChangedIds);
}

void TTorrentListModel::Touched(const TTorrentTracker* aTorrent, bool aRunChanged) {
  TTorrentRow* row = Find(aTorrent);
  if (!row) return;
  if (aRunChanged) {
    const TTrackerValues v = aTorrent->Values();
    if (v.IsPaused && row->status != TDownloadStatus::dsPaused)
      SetStatus(*row, TDownloadStatus::dsPaused);
    else if (!v.IsPaused && row->status == TDownloadStatus::dsPaused)
      SetStatus(*row,
                v.DownSize == v.TotalSize ? TDownloadStatus::dsUploading : TDownloadStatus::dsDownloading);
  }
  TTorrentRow::TRefreshPlace& place = row->refresh;
  // A running refresh that took the row read it before this: its reading is stale.
  if (fRefresher.Running() && place.taken == fPass && !place.readBeforeTouch) {
    place.readBeforeTouch = true;
    fTouchedWhileRead.push_back(aTorrent);
  }
  Count(*row, -1);
  place.countedPaused = aTorrent->IsPaused();
  // A file switched on may be missing: complete again only once a reading says so.
  place.countedCompleted = false;
  Count(*row, 1);
  place.reportNext = true;
  Wake(*row);
  PublishCounts();
}

void TTorrentListModel::PublishCounts() {
  if (TTorrentCollection* torrents = TorrentCollection()) torrents->SetCounts(fCounts);
}

// The rows in view, the moving ones and this refresh's turn of the quiet ones, each once.
std::vector<TRefreshEntry> TTorrentListModel::Entries() {
  const std::uint64_t pass = ++fPass;
  // An engine that tells which torrents changed leaves no quiet torrent to guess about: those
  // that changed move, the rest are as their last reading.
  const bool told = TorrentCollection() && TorrentCollection()->Client().TellsChanges();
  if (told) WakeChanged();
  static const std::vector<TTorrentRow*> kNone;
  const std::vector<TTorrentRow*>& turn = told ? kNone : fQuiet[pass % kQuietEvery];
  // The list of the last refresh handed back, its room kept: no new list at every refresh.
  std::vector<TRefreshEntry> entries = fRefresher.SpareEntries();
  entries.clear();
  const std::size_t most = fInView.size() + fMoving.size() + turn.size();
  // The first refreshes read every row; once the list has gone quiet their room is given back.
  if (entries.capacity() > 4 * most + 256) std::vector<TRefreshEntry>().swap(entries);
  entries.reserve(most);
  auto take = [&](TTorrentRow* aRow) {
    TTorrentRow::TRefreshPlace& place = aRow->refresh;
    if (place.taken == pass) return;
    place.taken = pass;
    // A quiet row is settled: read as it was, it keeps its place and counts (ApplyReadings).
    entries.push_back({aRow->tracker.get(), aRow->status,
                       place.reportNext ? std::nullopt : std::optional<TPanelFigures>(aRow->shown),
                       place.turn >= 0 ? std::optional<TPanelFigures>(place.last) : std::nullopt, place.most,
                       place.serial, aRow->index});
  };
  for (TTorrentRow* row : fInView) take(row);
  for (TTorrentRow* row : fMoving) take(row);
  for (TTorrentRow* row : turn) take(row);
  return entries;
}

void TTorrentListModel::StartRefresh() {
  CountUpload();
  if (fRefresher.Running()) return;
  fRefresher.Start(Entries());
}

void TTorrentListModel::ForgetTouches() {
  for (const TTorrentTracker* t : fTouchedWhileRead)
    if (TTorrentRow* row = Find(t)) row->refresh.readBeforeTouch = false;
  fTouchedWhileRead.clear();
}

void TTorrentListModel::RunRefresh() {
  // A running refresh is dropped: what it read goes nowhere.
  fRefresher.Stop();
  ForgetTouches();
  fRefresher.Run(Entries());
  ReleaseParked();
}

void TTorrentListModel::StopRefresh() {
  fRefresher.Stop();
  ForgetTouches();
  ReleaseParked();
}

void TTorrentListModel::ReleaseParked() {
  // Every refresh that started before the rows went has read its last torrent by now: one
  // started since was not handed them.
  fParked.clear();
}

// ---- bulk commands ----

void TTorrentListModel::PauseRow(TTorrentRow& aRow, bool aPause, std::vector<std::int32_t>& aStore,
                                 std::vector<TTorrentTrackerPtr>& aRefused) {
  const TTorrentTrackerPtr t = aRow.tracker;
  if (!t) return;
  using S = TDownloadStatus;
  if (aPause) {
    // A torrent stopped by an error shows as paused and is stopped for good here too.
    const TTrackerValues v = t->Values();
    const bool stoppedByError = aRow.status == S::dsPaused && v.HasError && !v.IsPaused;
    if (aRow.status != S::dsDownloading && !stoppedByError) return;
    if (t->ApplyPause(true))
      aStore.push_back(t->BaseID());
    else
      aRefused.push_back(t);
    SetStatus(aRow, S::dsPaused);
    Touched(t.get(), false);
    return;
  }
  if (aRow.status != S::dsPaused) return;
  if (t->ApplyPause(false))
    aStore.push_back(t->BaseID());
  else
    aRefused.push_back(t);
  const TTrackerValues v = t->Values();
  SetStatus(aRow, v.DownSize == v.TotalSize ? S::dsUploading : S::dsDownloading);
  // The counts, the power-off check and a refresh already running learn of it at once.
  Touched(t.get(), false);
}

void TTorrentListModel::StorePauses(bool aPause, const std::vector<std::int32_t>& aStore,
                                    const std::vector<TTorrentTrackerPtr>& aRefused) {
  // The engine's state is what counts for the run: rows that cannot be written are told once.
  if (TTorrentCollection* torrents = TorrentCollection()) {
    try {
      torrents->Data().SetPausedMany(aStore, aPause);
    } catch (const ESqlError& e) {
      TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
    }
  }
  for (const TTorrentTrackerPtr& t : aRefused) {
    if (aPause)
      t->PauseTorrent();
    else
      t->ResumeTorrent();
  }
}

void TTorrentListModel::PauseAll() {
  std::vector<std::int32_t> store;
  std::vector<TTorrentTrackerPtr> refused;
  for (const std::unique_ptr<TTorrentRow>& row : fRows) PauseRow(*row, true, store, refused);
  StorePauses(true, store, refused);
}

void TTorrentListModel::ResumeAll() {
  std::vector<std::int32_t> store;
  std::vector<TTorrentTrackerPtr> refused;
  for (const std::unique_ptr<TTorrentRow>& row : fRows) PauseRow(*row, false, store, refused);
  StorePauses(false, store, refused);
}

void TTorrentListModel::BeginDeleteAll(std::vector<TTorrentTrackerPtr>& aTorrents,
                                       std::vector<std::int32_t>& aIds) {
  // No refresh may hand back figures of torrents that are about to go.
  StopRefresh();
  aTorrents.reserve(fRows.size());
  aIds.reserve(fRows.size());
  for (const std::unique_ptr<TTorrentRow>& row : fRows) {
    if (!row->tracker) continue;
    aTorrents.push_back(row->tracker);
    aIds.push_back(row->tracker->BaseID());
  }
  if (TTorrentCollection* torrents = TorrentCollection()) torrents->SetAllDeleteFlag(true);
}

bool TTorrentListModel::DeleteAll(TTorrentDeleteMode aMode) {
  std::vector<TTorrentTrackerPtr> gone;
  std::vector<std::int32_t> ids;
  BeginDeleteAll(gone, ids);
  TTorrentCollection* torrents = TorrentCollection();
  bool stored = true;
  if (torrents) {
    try {
      torrents->Data().DeleteTorrents(ids);
    } catch (const std::exception& e) {
      stored = false;
      SetTracePoint(QStringLiteral("wLVL_ALL_DEL"), ExceptionText(e));
    }
  }
  while (!fRows.empty()) Remove(*fRows.front());
  bool result = stored;
  if (torrents) {
    // Rows that could not be deleted keep their torrents in the engine: they come back at
    // the next start.
    if (stored) {
      for (const TTorrentTrackerPtr& t : gone) torrents->ReleaseTorrent(t, aMode);
      torrents->RemoveMany(gone);
    }
    result = stored && !torrents->DeleteErrFlag();
    torrents->SetAllDeleteFlag(false);
  }
  PublishCounts();
  return result;
}

// ---- bulk commands in slices ----

bool TTorrentListModel::StartPauseAll(TBulkProgress aProgress, TBulkEnded aEnded) {
  return StartPauses(true, std::move(aProgress), std::move(aEnded));
}

bool TTorrentListModel::StartResumeAll(TBulkProgress aProgress, TBulkEnded aEnded) {
  return StartPauses(false, std::move(aProgress), std::move(aEnded));
}

bool TTorrentListModel::StartPauses(bool aPause, TBulkProgress aProgress, TBulkEnded aEnded) {
  if (fBulk) return false;
  fBulk = std::make_unique<TBulk>();
  fBulk->kind = aPause ? TBulk::TKind::Pause : TBulk::TKind::Resume;
  fBulk->progress = std::move(aProgress);
  fBulk->ended = std::move(aEnded);
  fBulk->torrents.reserve(fRows.size());
  for (const std::unique_ptr<TTorrentRow>& row : fRows)
    if (row->tracker) fBulk->torrents.push_back(row->tracker);
  QTimer::singleShot(0, this, &TTorrentListModel::BulkStep);
  return true;
}

bool TTorrentListModel::StartDeleteAll(TTorrentDeleteMode aMode, TBulkProgress aProgress, TBulkEnded aEnded) {
  if (fBulk) return false;
  auto bulk = std::make_unique<TBulk>();
  bulk->kind = TBulk::TKind::Delete;
  bulk->mode = aMode;
  bulk->progress = std::move(aProgress);
  bulk->ended = std::move(aEnded);
  BeginDeleteAll(bulk->torrents, bulk->ids);
  TBulk* b = bulk.get();
  TTorrentCollection* torrents = TorrentCollection();
  if (!torrents) {
    b->workerDone = true;
  } else {
    // The rows go first, in one transaction: a crash before it keeps every torrent whole, a
    // crash after it leaves rows gone whose torrents the engine no longer restores. Then each
    // torrent leaves the engine, and its files the disk, one after the other off this thread.
    b->worker = std::thread([b, torrents] {
      try {
        try {
          torrents->Data().DeleteTorrents(b->ids);
        } catch (const std::exception& e) {
          b->stored = false;
          SetTracePoint(QStringLiteral("wLVL_ALL_DEL"), ExceptionText(e));
        }
        bool withFiles = false;
        for (const TTorrentTrackerPtr& t : b->torrents) {
          if (!b->stored || b->cancel) break;
          torrents->ReleaseTorrent(t, b->mode, &b->cancel);
          withFiles = b->mode == TTorrentDeleteMode::tdmTorrentAndFiles;
          ++b->released;
        }
        if (withFiles && !b->cancel) {
          // What the engine wrote while it let go of the torrents goes with a last sweep.
          for (int waited = 0; waited < TDeleteTimings{}.FirstPauseMs && !b->cancel; waited += 20)
            QThread::msleep(20);
          torrents->SweepReleasedFiles();
        }
      } catch (const std::exception& e) {
        SetTracePoint(QStringLiteral("wLVL_ALL_DEL"), ExceptionText(e));
      } catch (...) {
      }
      b->workerDone = true;
    });
  }
  fBulk = std::move(bulk);
  QTimer::singleShot(0, this, &TTorrentListModel::BulkStep);
  return true;
}

void TTorrentListModel::CancelBulk() {
  if (fBulk) fBulk->cancel = true;
}

void TTorrentListModel::BulkStep() {
  if (!fBulk) return;
  TBulk& b = *fBulk;
  QElapsedTimer slice;
  slice.start();
  const int total = static_cast<int>(b.torrents.size());
  if (b.kind != TBulk::TKind::Delete) {
    const bool pause = b.kind == TBulk::TKind::Pause;
    while (b.next < b.torrents.size() && slice.elapsed() < kBulkSliceMs) {
      // A torrent deleted meanwhile is not found.
      if (TTorrentRow* row = Find(b.torrents[b.next].get())) PauseRow(*row, pause, b.store, b.refused);
      ++b.next;
    }
    if (b.progress) b.progress(static_cast<int>(b.next), total);
    if (b.next < b.torrents.size()) {
      QTimer::singleShot(0, this, &TTorrentListModel::BulkStep);
      return;
    }
    if (!b.storing) {
      // Every row is taken: their flags go to the store in one transaction off this thread
      // (thousands of rows and a disk sync would hold the window). The command lasts until it
      // has committed, so no later write of the same flags can come before it.
      b.storing = true;
      TTorrentCollection* torrents = TorrentCollection();
      if (!torrents || b.store.empty()) {
        b.workerDone = true;
      } else {
        TBulk* bp = &b;
        b.worker = std::thread([bp, torrents, pause] {
          try {
            torrents->Data().SetPausedMany(bp->store, pause);
          } catch (const ESqlError& e) {
            bp->storeError = UserErrorText(e);
          } catch (const std::exception& e) {
            SetTracePoint(QStringLiteral("wLVL_ALL_PAUSE"), ExceptionText(e));
          } catch (...) {
          }
          bp->workerDone = true;
        });
      }
    }
    if (!b.workerDone) {
      QTimer::singleShot(5, this, &TTorrentListModel::BulkStep);
      return;
    }
    if (b.worker.joinable()) b.worker.join();
    if (!b.storeError.isEmpty()) TellStoreWriteFailed(TStore::Torrents, b.storeError);
    StorePauses(pause, {}, b.refused);
    EndBulk();
    return;
  }
  // The rows go from the end (none moves up), while the worker deletes.
  while (!fRows.empty() && slice.elapsed() < kBulkSliceMs) Remove(*fRows.back());
  if (b.progress) b.progress(b.released, total);
  if (!fRows.empty()) {
    QTimer::singleShot(0, this, &TTorrentListModel::BulkStep);
    return;
  }
  if (!b.workerDone) {
    QTimer::singleShot(15, this, &TTorrentListModel::BulkStep);
    return;
  }
  if (b.worker.joinable()) b.worker.join();
  EndBulk();
}

void TTorrentListModel::EndBulk() {
  std::unique_ptr<TBulk> bulk = std::move(fBulk);
  bool ok = true;
  if (bulk->kind == TBulk::TKind::Delete) {
    if (TTorrentCollection* torrents = TorrentCollection()) {
      // Torrents whose rows could not be deleted stay with the collection and the engine.
      if (bulk->stored) torrents->RemoveMany(bulk->torrents);
      ok = bulk->stored && !torrents->DeleteErrFlag();
      torrents->SetAllDeleteFlag(false);
    }
    PublishCounts();
  }
  TBulkEnded ended = std::move(bulk->ended);
  bulk.reset();
  if (ended) ended(ok);
}

// ---- what a refresh hands back ----

// Each torrent read keeps its reading: the most it has downloaded, whether it stays quiet,
// the counts. Torrents deleted meanwhile (or a new one at a freed address) are not found.
void TTorrentListModel::ApplyReadings(const TRefreshReadings& aReadings) {
  for (const TRefreshReading& r : aReadings) {
    TTorrentRow* row = Reported(r.tracker, r.row, r.index);
    if (!row) continue;
    TTorrentRow::TRefreshPlace& place = row->refresh;
    place.most = std::max(place.most, r.most);
    if (place.readBeforeTouch) {
      // Read before a file's choice, a pause or a resume: the next refresh reads it again.
      place.readBeforeTouch = false;
      fReadBeforeTouch.push_back(place.serial);
      place.unchanged = 0;
      place.reportNext = true;
      Place(*row, false);
      continue;
    }
    const bool still = r.figures == place.last && r.figures.DownSpeed == 0 && r.figures.UpSpeed == 0;
    place.unchanged = still ? std::min(place.unchanged + 1, kQuietAfter) : 0;
    place.last = r.figures;
    Count(*row, -1);
    place.countedPaused = r.figures.IsPaused;
    place.countedCompleted = r.figures.IsCompleted;
    Count(*row, 1);
    // Read in the state it shows: reported now if it differs (a state set meanwhile is read
    // again at the next refresh).
    if (r.status == row->status) place.reportNext = false;
    Place(*row, place.unchanged >= kQuietAfter && !place.reportNext);
  }
  PublishCounts();
  // The start is over once nearly every row has gone quiet and the engine has had the time
  // to check its torrents back (the records do not tell when it has): what the restore and
  // the checks used and freed then goes back to the system, off this thread.
  if (!fStartFreed && Count() > 0 && fMoving.size() * 16 <= static_cast<std::size_t>(Count()) &&
      fSince.elapsed() >= kStartFreedAfterMs) {
    fStartFreed = true;
    QThreadPool::globalInstance()->start([] { ReturnFreeMemory(); });
  }
}

// Each changed torrent takes its new figures and the state they give.
void TTorrentListModel::ApplyChanges(const TRefreshChanges& aChanges) {
  std::vector<std::pair<TTorrentTrackerPtr, QString>> errors;
  for (const TRefreshChange& c : aChanges) {
    TTorrentRow* row = Reported(c.tracker, c.row, c.index);
    if (!row || row->status == TDownloadStatus::dsInit) continue;
    if (row->refresh.readBeforeTouch || std::find(fReadBeforeTouch.begin(), fReadBeforeTouch.end(),
                                                  row->refresh.serial) != fReadBeforeTouch.end()) {
      row->refresh.readBeforeTouch = false;
      continue;  // read before it was touched: the next refresh reports it
    }
    row->shown = c.figures;
    row->errorText = c.errorText;
    if (c.figures.HasError && !row->stoppedByError) errors.emplace_back(row->tracker, c.errorText);
    row->stoppedByError = c.figures.HasError;
    SetStatus(*row, DerivedStatus(row->status, c.figures));
  }
  fReadBeforeTouch.clear();
  ForgetTouches();
  emit TorrentsChanged(aChanges);
  for (const auto& [torrent, text] : errors) emit StoppedByError(torrent, text);
  emit TotalsChanged(fRefresher.TotalRec);
}
