#include "torrent/UTorrentCollection.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "common/TPrompt.h"
#include "common/TQueuedHandBack.h"
#include "common/u_Utils.h"
#include "torrent/TSqlite.h"
#include "torrent/UProgramData.h"
#include "torrent/UStorageTrouble.h"
#include "torrent/UTorrentData.h"
#include "torrent/UTorrentTexts.h"

using namespace torrenttexts;

namespace {

constexpr std::uint32_t kPortA = 80;
constexpr std::uint32_t kPortB = 6881;

QString WithoutTrailingSlash(QString aPath) {
  while (aPath.size() > 1 && aPath.endsWith(QLatin1Char('/'))) aPath.chop(1);
  return aPath;
}

TTorrentData& GlobalTorrentData() {
  if (!TorrentData) throw std::logic_error("TorrentData is not created");
  return *TorrentData;
}

bool IsInside(const QString& aRoot, const QString& aPath) {
  const QString root = QDir::cleanPath(aRoot) + QLatin1Char('/');
  return QDir::cleanPath(aPath).startsWith(root);
}

}  // namespace

// ---------------------------------------------------------------- TTorrentCollection

TTorrentCollection::TTorrentCollection() : TTorrentCollection(GlobalTorrentData()) {}

TTorrentCollection::TTorrentCollection(TTorrentData& aData)
    : TTorrentCollection(aData, RimeflowLibrary(), &TTorrentClient::DefaultTerminator) {}

TTorrentCollection::TTorrentCollection(TTorrentData& aData, const TRimeflowTable& aTable,
                                       TTorrentClient::TTerminator aTerminator)
    : fData(aData), fFilesPool(std::make_unique<QThreadPool>()), fFilesContext(std::make_unique<QObject>()) {
  fFilesPool->setMaxThreadCount(2);
  fTorrentClient = std::make_unique<TTorrentClient>(kPortA, kPortB, aTable, std::move(aTerminator));
  if (fTorrentClient->handle() != 0) LoadFromBase();
}

TTorrentCollection::~TTorrentCollection() {
  // File deletions in hand end at their next try; what they would have handed back is dropped.
  fClosing = true;
  fFilesPool->waitForDone();
  fFilesContext.reset();
  // Trackers still held elsewhere must not reach an engine that is gone.
  for (const TTorrentTrackerPtr& t : Items()) {
    std::lock_guard<std::mutex> refreshing(t->fRefreshMutex);
    std::lock_guard<std::mutex> lock(t->fMutex);
    t->fRemoved = true;
  }
  // Every stored torrent stays in the engine, so closing it writes their resume data and the
  // next start neither checks nor loses a byte. Only what no row keeps goes: previews (with
  // their scratch folders) and engine torrents that no tracker stands for.
  try {
    std::unordered_set<std::uint32_t> kept;
    for (const TTorrentTrackerPtr& t : Items()) {
      if (!t->IsPreview()) {
        kept.insert(t->fHandle);
      } else {
        fTorrentClient->deleteTorrent(t->fHandle);
        if (IsInside(PreviewRootPath(), *t->fScratchFolder)) QDir(*t->fScratchFolder).removeRecursively();
      }
    }
    for (std::uint32_t id : fTorrentClient->GetTorrents()) {
      if (kept.count(id) == 0) fTorrentClient->deleteTorrent(id);
    }
  } catch (...) {
    // The engine closes and the process ends all the same.
  }
  // Closes the engine (which saves every torrent's resume data) and ends the process.
  fTorrentClient.reset();
}

QString TTorrentCollection::ScratchFilePath() {
  return GetAppDataPath() + QStringLiteral("Temp.torrent");
}

QString TTorrentCollection::PreviewRootPath() {
  return ProgramDataFolder() + QStringLiteral("Preview");
}

std::vector<TTorrentTrackerPtr> TTorrentCollection::Items() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fList;
}

int TTorrentCollection::Count() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return static_cast<int>(fList.size());
}

TTorrentTrackerPtr TTorrentCollection::Item(int aIndex) const {
  std::lock_guard<std::mutex> lock(fMutex);
  if (aIndex < 0 || aIndex >= static_cast<int>(fList.size())) return nullptr;
  return fList[static_cast<size_t>(aIndex)];
}

void TTorrentCollection::Append(const TTorrentTrackerPtr& aTracker) {
  std::lock_guard<std::mutex> lock(fMutex);
  fList.push_back(aTracker);
  // The engine hands out growing ids: each one goes at the end.
  const std::uint32_t id = aTracker->fHandle;
  if (fEngineIds.empty() || fEngineIds.back() < id) {
    fEngineIds.push_back(id);
  } else {
    const auto at = std::lower_bound(fEngineIds.begin(), fEngineIds.end(), id);
    if (at == fEngineIds.end() || *at != id) fEngineIds.insert(at, id);
  }
}

void TTorrentCollection::Remove(const TTorrentTracker* aTracker) {
  std::lock_guard<std::mutex> lock(fMutex);
  const auto from = std::remove_if(fList.begin(), fList.end(),
                                   [aTracker](const TTorrentTrackerPtr& t) { return t.get() == aTracker; });
  if (from == fList.end()) return;
  fList.erase(from, fList.end());
  // Another tracker never shares an id with a listed one, so the id goes with it.
  const auto id = std::lower_bound(fEngineIds.begin(), fEngineIds.end(), aTracker->fHandle);
  if (id != fEngineIds.end() && *id == aTracker->fHandle) fEngineIds.erase(id);
}

bool TTorrentCollection::IsNewEngineId(std::uint32_t aId) const {
  if (aId == 0 || aId == kRimeflowBadId) return false;
  std::lock_guard<std::mutex> lock(fMutex);
  return !std::binary_search(fEngineIds.begin(), fEngineIds.end(), aId);
}

TTorCollectState TTorrentCollection::CurrentState() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return FCurrentState;
}

bool TTorrentCollection::DeleteErrFlag() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return f_DeleteErrFlag;
}

bool TTorrentCollection::AllDeleteFlag() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return FAllDeleteFlag;
}

void TTorrentCollection::SetAllDeleteFlag(bool aValue) {
  std::lock_guard<std::mutex> lock(fMutex);
  FAllDeleteFlag = aValue;
  if (aValue) f_DeleteErrFlag = false;
}

void TTorrentCollection::TorrentTouched(TTorrentTracker& Torrent) {
  if (fTouched) fTouched(Torrent, true);
}

void TTorrentCollection::SetCounts(const TTorCollectState& aCounts) {
  std::lock_guard<std::mutex> lock(fMutex);
  FCurrentState = aCounts;
}

std::int32_t TTorrentCollection::calc_Counts() {
  TTorCollectState state;
  std::lock_guard<std::mutex> listed(fMutex);  // the list as it is: no copy of thousands of pointers
  for (const TTorrentTrackerPtr& t : fList) {
    const auto [paused, completed] =
        t->Locked([&] { return std::pair(t->fValues.IsPaused, t->fValues.IsCompleted); });
    state.Count(paused, completed);
  }
  FCurrentState = state;
  return state.allCount;
}

TTorrentTrackerPtr TTorrentCollection::AddFakeTorrent(const QString& PathToTorrent) {
  // A fresh, empty folder of the preview's own: whatever the torrent's files are called,
  // nothing else can lie in it.
  const QString root = PreviewRootPath();
  if (!QDir().mkpath(root)) throw TUserError(kNoPreviewFolder);
  QTemporaryDir scratch(root + QStringLiteral("/XXXXXX"));
  if (!scratch.isValid()) throw TUserError(kNoPreviewFolder);
  scratch.setAutoRemove(false);
  const QString folder = scratch.path();

  auto t = std::make_shared<TTorrentTracker>();
  std::uint32_t id = 0;
  std::uint32_t refusal = kRimeflowRefusedOther;
  bool added = false;
  QString error;
  try {
    t->fCollection = this;
    t->fPathToTorrent = PathToTorrent;
    t->fPathToFile = folder;
    t->fScratchFolder = std::make_unique<const QString>(folder);
    id = Client().addTorrent(folder, PathToTorrent, &refusal);
    if (!IsNewEngineId(id)) ThrowRefused(refusal);
    added = true;
    t->fHandle = id;
    Client().Pause(id);
    TMyTorrent info{};
    Client().TorrentInfo(id, info);
    t->SetRecord(info);
    Append(t);
    return t;
  } catch (const std::exception& e) {
    error = ErrorText(e);
  } catch (...) {
    error = kInternalError;
  }
  if (added) {
    try {
      Client().deleteTorrent(id);
    } catch (...) {
    }
  }
  QDir(folder).removeRecursively();
  Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kAddFailed.arg(error));
  return nullptr;
}

TTorrentTrackerPtr TTorrentCollection::AddTorrent(const QString& PathToTorrent, const QString& DestPath,
                                                  const std::vector<bool>& aChosen,
                                                  const std::function<void(int aFile)>& aProgress) {
  if (DestPath.trimmed().isEmpty() || !QFileInfo(PathToTorrent).isFile()) return nullptr;
  if (!QDir().mkpath(DestPath)) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kFolderFailed.arg(DestPath));
    return nullptr;
  }

  auto t = std::make_shared<TTorrentTracker>();
  std::uint32_t id = 0;
  std::uint32_t refusal = kRimeflowRefusedOther;
  bool added = false;
  qint64 rowId = 0;
  QString error;
  try {
    t->fCollection = this;
    t->fPathToTorrent = PathToTorrent;
    t->fPathToFile = DestPath;
    id = Client().addTorrent(DestPath, PathToTorrent, &refusal);
    if (!IsNewEngineId(id)) ThrowRefused(refusal);
    added = true;
    t->fHandle = id;
    TMyTorrent info{};
    Client().TorrentInfo(id, info);
    t->SetRecord(info);
    for (std::size_t i = 0; i < aChosen.size(); ++i) {
      Client().FilePriority(id, static_cast<std::uint32_t>(i), aChosen[i] ? 1 : 0);
      if (aProgress) aProgress(static_cast<int>(i));
    }

    QFile file(PathToTorrent);
    if (!file.open(QIODevice::ReadOnly)) throw TUserError(kTorrentFileUnreadable);
    const QByteArray blob = file.readAll();
    file.close();

    rowId = fData.InsertTorrent(t->fName, blob, DestPath, aChosen);
    if (rowId == 0) throw TUserError(kNoRowId);
    t->fBaseID = static_cast<std::int32_t>(rowId);
    t->RefreshInfo();
    Append(t);
    return t;
  } catch (const std::exception& e) {
    error = ErrorText(e);
  } catch (...) {
    error = kInternalError;
  }
  if (rowId != 0) {
    try {
      fData.DeleteTorrent(static_cast<std::int32_t>(rowId));
    } catch (...) {
    }
  }
  if (added) {
    try {
      Client().deleteTorrent(id);
    } catch (...) {
    }
  }
  Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kAddFailed.arg(error));
  return nullptr;
}

bool TTorrentCollection::DeleteFakeTorrent(const TTorrentTrackerPtr& Torrent) {
  return DeleteTorrent(Torrent, TTorrentDeleteMode::tdmTorrentAndFiles);
}

bool TTorrentCollection::DeleteTorrentFiles(const QString& aFolder, const QStringList& aFiles) {
  if (fTimings.FirstPauseMs > 0) QThread::msleep(static_cast<unsigned long>(fTimings.FirstPauseMs));
  int silentRetries = 0;
  while (!DeleteFilesAndEmptyDirs(aFolder, aFiles)) {
    if (AllDeleteFlag()) {
      // Every failure during a delete-all is reported at its end, even when a later
      // attempt gets the files.
      {
        std::lock_guard<std::mutex> lock(fMutex);
        f_DeleteErrFlag = true;
      }
      if (silentRetries++ >= fTimings.SilentRetries) return false;
      if (fTimings.SilentRetryPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(fTimings.SilentRetryPauseMs));
    } else {
      if (!Prompt().ShowTorrYesNoMessage(TMessageKind::Warning, kDeleteFilesCaption, kDeleteFilesQuestion))
        return true;
      if (fTimings.AskedRetryPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(fTimings.AskedRetryPauseMs));
    }
  }
  return true;
}

void TTorrentCollection::DetachTorrent(TTorrentTracker& t, QStringList& aFiles, QString& aFolder) {
  if (t.fBaseID != 0) fData.DeleteTorrent(t.fBaseID);

  // The files to delete by name; a preview's go with its own folder.
  TMyTorrent info{};
  Client().TorrentInfo(t.fHandle, info);
  for (std::uint32_t i = 0; !t.IsPreview() && i < info.NumFiles; ++i) {
    TMyFile file{};
    Client().FileInfo(t.fHandle, i, file);
    aFiles << RecordPath(file.path);
  }
  aFolder = WithoutTrailingSlash(t.PathToFile());

  {
    // Waits for a refresh of this torrent to end; no refresh starts on it afterwards.
    std::lock_guard<std::mutex> refreshing(t.fRefreshMutex);
    std::lock_guard<std::mutex> lock(t.fMutex);
    t.fRemoved = true;
  }
  Client().deleteTorrent(t.fHandle);
}

bool TTorrentCollection::DeleteTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode) {
  if (!Torrent) return false;
  TTorrentTracker& t = *Torrent;
  try {
    if (t.IsRemoved()) {
      Remove(&t);
      return true;
    }
    QStringList files;
    QString folder;
    DetachTorrent(t, files, folder);

    if (t.IsPreview()) {
      // A preview's folder was made empty for it alone: everything in it goes, links
      // removed and never followed, and nothing outside it is looked at.
      if (DeleteMode == TTorrentDeleteMode::tdmTorrentAndFiles &&
          IsInside(PreviewRootPath(), *t.fScratchFolder)) {
        // Removed at once: the add dialog waits for this. The engine lets go of the torrent
        // a moment after its removal, so whatever it still put there goes with a second
        // sweep from the event loop, which nobody waits for.
        const QString scratch = *t.fScratchFolder;
        QDir(scratch).removeRecursively();
        if (fTimings.FirstPauseMs > 0 && QCoreApplication::instance())
          QTimer::singleShot(fTimings.FirstPauseMs, QCoreApplication::instance(),
                             [scratch] { QDir(scratch).removeRecursively(); });
      }
    } else if (DeleteMode == TTorrentDeleteMode::tdmTorrentAndFiles && !folder.isEmpty()) {
      if (!DeleteTorrentFiles(folder, files)) {
        std::lock_guard<std::mutex> lock(fMutex);
        f_DeleteErrFlag = true;
      }
    }

    Remove(&t);
    return true;
  } catch (...) {
    std::lock_guard<std::mutex> lock(fMutex);
    f_DeleteErrFlag = true;
    return false;
  }
}

namespace {

// How often a deletion tries again files the engine may still hold.
constexpr int kFilesPollMs = 25;

// The files pool takes a task from the main thread under its own lock, which the thread
// sanitizer does not see (Qt is not built with it): the task is marked as handed over on this.
[[maybe_unused]] char gFilesTaskHandOver = 0;

}  // namespace

void TTorrentCollection::StartDeleteTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode,
                                            std::function<void(bool)> aDone) {
  auto done = [&aDone](bool aOk) {
    if (aDone) aDone(aOk);
  };
  if (!Torrent || Torrent->IsPreview() || Torrent->IsRemoved() ||
      DeleteMode != TTorrentDeleteMode::tdmTorrentAndFiles) {
    done(DeleteTorrent(Torrent, DeleteMode));
    return;
  }
  // Out of the list at once; the row (with thousands of file choices, maybe), the names of the
  // files and the engine torrent go off this thread, in that order: a crash before the row's
  // transaction keeps the torrent whole, one after it leaves no row to restore it from. The
  // collection's end waits for it.
  Remove(Torrent.get());
  DeleteFilesSoon(QString(), QStringList(), fTimings.FirstPauseMs, std::move(aDone), Torrent);
}

void TTorrentCollection::DeleteFilesSoon(const QString& aFolder, const QStringList& aFiles, int aWindowMs,
                                         std::function<void(bool)> aDone, TTorrentTrackerPtr aDetach) {
  // The collection may have been made on another thread: what comes of the files is handed to
  // the main thread, and dropped there once the collection is gone.
  const QPointer<QObject> alive(fFilesContext.get());
  const int sweepAfterMs = fTimings.FirstPauseMs;
  std::function<void()> task = [this, alive, aFolder, aFiles, aWindowMs, sweepAfterMs,
                                done = std::move(aDone), detach = std::move(aDetach)]() mutable {
    MT_TSAN_ACQUIRE(&gFilesTaskHandOver);
    auto handBack = [alive](std::function<void(bool)> aThen, bool aOk) {
      if (QCoreApplication* app = QCoreApplication::instance())
        PostHandBack(app, [alive, aOk, then = std::move(aThen)] {
          if (alive && then) then(aOk);
        });
    };
    QString folder = aFolder;
    QStringList files = aFiles;
    if (detach) {
      try {
        DetachTorrent(*detach, files, folder);
      } catch (...) {
        {
          std::lock_guard<std::mutex> lock(fMutex);
          f_DeleteErrFlag = true;
        }
        handBack(std::move(done), false);
        return;
      }
      if (folder.isEmpty()) {
        handBack(std::move(done), true);
        return;
      }
    }
    // The engine lets go of a torrent's files a moment after its removal: tried at once, and
    // again until they are gone, so the deletion ends as soon as it can.
    QElapsedTimer since;
    since.start();
    bool gone = DeleteFilesAndEmptyDirs(folder, files);
    while (!gone && !fClosing && since.elapsed() < aWindowMs) {
      QThread::msleep(kFilesPollMs);
      gone = DeleteFilesAndEmptyDirs(folder, files);
    }
    if (QCoreApplication* app = QCoreApplication::instance())
      PostHandBack(app, [this, alive, folder, files, gone, done = std::move(done)]() mutable {
        if (alive) FilesTried(folder, files, gone, std::move(done));
      });
    if (!gone) return;
    // Whatever the engine still wrote back while it let go goes with one more sweep, which
    // nobody waits for.
    QElapsedTimer waited;
    waited.start();
    while (!fClosing && waited.elapsed() < sweepAfterMs) QThread::msleep(kFilesPollMs);
    if (!fClosing) DeleteFilesAndEmptyDirs(folder, files);
  };
  MT_TSAN_RELEASE(&gFilesTaskHandOver);
  fFilesPool->start(std::move(task));
}

void TTorrentCollection::FilesTried(const QString& aFolder, const QStringList& aFiles, bool aGone,
                                    std::function<void(bool)> aDone) {
  if (aGone || fClosing) {
    if (aDone) aDone(aGone);
    return;
  }
  // The question waits for the user without holding anything; the collection may be gone by
  // the answer, and then nothing more is tried.
  const QPointer<QObject> alive(fFilesContext.get());
  Prompt().OpenTorrYesNoMessage(TMessageKind::Warning, kDeleteFilesCaption, kDeleteFilesQuestion,
                                [this, alive, aFolder, aFiles, done = std::move(aDone)](bool aYes) mutable {
                                  if (!alive || fClosing) return;
                                  if (!aYes) {
                                    // The user leaves the files where they are: nothing more is said.
                                    if (done) done(true);
                                    return;
                                  }
                                  DeleteFilesSoon(aFolder, aFiles, fTimings.AskedRetryPauseMs,
                                                  std::move(done));
                                });
}

bool TTorrentCollection::ReleaseTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode,
                                        const std::atomic<bool>* aCancel) {
  if (!Torrent) return true;
  TTorrentTracker& t = *Torrent;
  try {
    if (t.IsRemoved() || t.IsPreview()) return true;
    QStringList files;
    const bool withFiles = DeleteMode == TTorrentDeleteMode::tdmTorrentAndFiles;
    if (withFiles) {
      TMyTorrent info{};
      Client().TorrentInfo(t.fHandle, info);
      files.reserve(static_cast<qsizetype>(info.NumFiles));
      for (std::uint32_t i = 0; i < info.NumFiles; ++i) {
        TMyFile file{};
        Client().FileInfo(t.fHandle, i, file);
        files << RecordPath(file.path);
      }
    }
    const QString folder = WithoutTrailingSlash(t.PathToFile());
    {
      std::lock_guard<std::mutex> refreshing(t.fRefreshMutex);
      std::lock_guard<std::mutex> lock(t.fMutex);
      t.fRemoved = true;
    }
    Client().deleteTorrent(t.fHandle);
    if (!withFiles || folder.isEmpty()) return true;
    for (int attempt = 0;; ++attempt) {
      if (DeleteFilesAndEmptyDirs(folder, files)) break;
      if (attempt >= fTimings.SilentRetries || (aCancel && aCancel->load())) {
        std::lock_guard<std::mutex> lock(fMutex);
        f_DeleteErrFlag = true;
        return false;
      }
      // Off the main thread: the pause keeps nobody waiting but this deletion.
      for (int waited = 0; waited < fTimings.SilentRetryPauseMs && !(aCancel && aCancel->load());
           waited += 20)
        QThread::msleep(20);
    }
    std::lock_guard<std::mutex> lock(fMutex);
    fReleasedFiles.emplace_back(folder, files);
    return true;
  } catch (...) {
    std::lock_guard<std::mutex> lock(fMutex);
    f_DeleteErrFlag = true;
    return false;
  }
}

void TTorrentCollection::SweepReleasedFiles() {
  std::vector<std::pair<QString, QStringList>> released;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    released.swap(fReleasedFiles);
  }
  for (const auto& [folder, files] : released) DeleteFilesAndEmptyDirs(folder, files);
}

void TTorrentCollection::RemoveMany(const std::vector<TTorrentTrackerPtr>& aTorrents) {
  if (aTorrents.empty()) return;
  std::unordered_set<const TTorrentTracker*> gone;
  gone.reserve(aTorrents.size());
  for (const TTorrentTrackerPtr& t : aTorrents)
    if (t) gone.insert(t.get());
  std::lock_guard<std::mutex> lock(fMutex);
  fList.erase(std::remove_if(fList.begin(), fList.end(),
                             [&](const TTorrentTrackerPtr& t) { return gone.count(t.get()) != 0; }),
              fList.end());
  fEngineIds.clear();
  for (const TTorrentTrackerPtr& t : fList) fEngineIds.push_back(t->fHandle);
  std::sort(fEngineIds.begin(), fEngineIds.end());
  fEngineIds.erase(std::unique(fEngineIds.begin(), fEngineIds.end()), fEngineIds.end());
}

void TTorrentCollection::SetFileStasus(TTorrentTracker& Torrent, std::int32_t FileIndex, bool IsEnabled,
                                       bool WriteToDB) {
  if (Torrent.IsRemoved()) return;
  Client().FilePriority(Torrent.fHandle, static_cast<std::uint32_t>(FileIndex), IsEnabled ? 1 : 0);
  Torrent.fFilesStale = true;
  if (fTouched) fTouched(Torrent, false);
  if (WriteToDB) {
    try {
      fData.SetFileChoice(Torrent.fBaseID, FileIndex, IsEnabled);
    } catch (const ESqlError& e) {
      TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
    }
  }
}
