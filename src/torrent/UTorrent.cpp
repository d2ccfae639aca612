#include "torrent/UTorrent.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include "common/TPrompt.h"
#include "common/u_Utils.h"
#include "torrent/TSqlite.h"
#include "torrent/UProgramData.h"
#include "torrent/UStorageTrouble.h"
#include "torrent/UTorrentData.h"

namespace {

// Message kinds of the prompt.

// Texts the user sees.
const QString kPauseFailed = QStringLiteral("Не удалось остановить закачку\r\n%1");
const QString kResumeFailed = QStringLiteral("Не удалось возобновить закачку\r\n%1");
const QString kAddFailed = QStringLiteral("Не удалось запустить закачку. Ошибка: %1");
const QString kFolderFailed = QStringLiteral("Не удалось создать папку \r\n%1");
const QString kLoadFailed = QStringLiteral("Не удалось загрузить список торрентов. Ошибка: %1");
const QString kRowsUnreadable =
    QStringLiteral("база данных повреждена, не удалось прочитать записей о торрентах: %1");
// A torrent stopped by an error: the folder, then the cause.
const QString kWriteErrorText = QStringLiteral("Ошибка записи в папку \"%1\": %2");
const QString kDiskErrorText = QStringLiteral("Ошибка диска в папке \"%1\"");
const QString kDiskErrorCodeText = QStringLiteral("Ошибка диска в папке \"%1\" (код ошибки %2)");
const QString kNoSpace = QStringLiteral("нет места на диске");
const QString kFileTooLarge = QStringLiteral("файл больше, чем разрешено в этой папке");
const QString kNoAccess = QStringLiteral("нет доступа");
const QString kReadOnly = QStringLiteral("диск доступен только для чтения");
const QString kFileMissingText = QStringLiteral("Ошибка в папке \"%1\": файл торрента не найден");
const QString kDeviceErrorText = QStringLiteral("Ошибка в папке \"%1\": сбой чтения или записи на диске");
const QString kDeleteFilesCaption = QStringLiteral("Ошибка при удалении файлов торрента");
const QString kDeleteFilesQuestion = QStringLiteral(
    "Не удалось удалить все файлы торрента.\r\nНекоторые файлы или папки могут быть заняты другим "
    "приложением.\r\n Попробовать еще раз?");

// Why the engine refused a torrent, carried by an exception into kAddFailed:
// "Не удалось запустить закачку. Ошибка: этот торрент уже есть в списке закачек".
QString RefusalText(std::uint32_t aReason) {
  switch (aReason) {
    case kRimeflowRefusedDuplicate:
      return QStringLiteral("этот торрент уже есть в списке закачек");
    case kRimeflowRefusedMalformed:
      return QStringLiteral("файл не является торрент-файлом или повреждён");
    case kRimeflowRefusedTooLarge:
      return QStringLiteral("торрент-файл слишком большой");
    case kRimeflowRefusedUnreadable:
      return QStringLiteral("не удалось прочитать торрент-файл");
    default:
      return QStringLiteral("торрент не принят к закачке");
  }
}

[[noreturn]] void ThrowRefused(std::uint32_t aReason) {
  throw TUserError(RefusalText(aReason));
}

// Failure texts carried by exceptions into the messages above.
const QString kNoPreviewFolder = QStringLiteral("не удалось создать папку для просмотра торрента");
const QString kTorrentFileUnreadable = QStringLiteral("не удалось прочитать торрент-файл");
const QString kNoRowId = QStringLiteral("не удалось записать торрент в список");
const QString kScratchFailed =
    QStringLiteral("не удалось записать временный файл торрента ни в папку программы, ни во временную папку");
const QString kRowsNotRestored = QStringLiteral("не удалось восстановить торрентов: %1 (%2)");

constexpr std::uint32_t kPortA = 80;
constexpr std::uint32_t kPortB = 6881;

QString ErrorText(const std::exception& e) {
  return UserErrorText(e);
}

// Holds the torrent database for one statement or a run of them (a read with its rows, a
// transaction): the connection's recursive mutex keeps the main thread's and the refresh's
// statements apart.
class TDbLock {
 public:
  explicit TDbLock(TTorrentData& aData) : fConn(aData.TorrConnection.Mutex()) {}
  void unlock() { fConn.unlock(); }

 private:
  std::unique_lock<std::recursive_mutex> fConn;
};

constexpr const char* cDeleteTorrentFilesSQL = "DELETE FROM Files WHERE F_Torrent = :F_Torrent";

// Runs one statement on the Torrents query as a command.
void ExecTor(TTorrentData& aData, const char* aSQL, const TSqlParams& aParams) {
  TDbLock lock(aData);
  aData.ExecTorQuery(QString::fromUtf8(aSQL), aParams);
  aData.TorrQuery.Close();
}

void ExecFiles(TTorrentData& aData, const char* aSQL, const TSqlParams& aParams) {
  TDbLock lock(aData);
  aData.ExecFilesQuery(QString::fromUtf8(aSQL), aParams);
  aData.FilesQuery.Close();
}

// Closes an opened query however the reading of its rows ends.
struct TQueryCloser {
  TSqlQuery& query;
  ~TQueryCloser() {
    try {
      query.Close();
    } catch (...) {
    }
  }
};

// One row in Files for each choice, inside the caller's transaction, through prepared
// statements of kChoiceRowsAStatement rows each (and one for the rows left over): a torrent of
// 20,000 files costs one disk sync, not 20,000.
constexpr std::size_t kChoiceRowsAStatement = 100;

void InsertFileChoices(TTorrentData& aData, qint64 aBaseID, const std::vector<bool>& aChosen) {
  TSqlQuery& q = aData.FilesQuery;
  TQueryCloser closer{q};
  std::size_t row = 0;
  while (row < aChosen.size()) {
    const std::size_t rows = std::min(kChoiceRowsAStatement, aChosen.size() - row);
    // "INSERT INTO Files (F_Torrent, F_Index, F_Selected) VALUES (?, ?, ?), (?, ?, ?), ..."
    QString sql = QStringLiteral("INSERT INTO Files (F_Torrent, F_Index, F_Selected) VALUES (?, ?, ?)");
    for (std::size_t i = 1; i < rows; ++i) sql += QStringLiteral(", (?, ?, ?)");
    q.SetSQL(sql);
    q.ExecSQLForRows([&](std::vector<QVariant>& aValues) {
      if (row >= aChosen.size() || aChosen.size() - row < rows) return false;
      for (std::size_t i = 0; i < rows; ++i, ++row) {
        aValues[3 * i] = aBaseID;
        aValues[3 * i + 1] = static_cast<qint64>(row);
        aValues[3 * i + 2] = static_cast<bool>(aChosen[row]);
      }
      return true;
    });
  }
}

// The torrent's row and its file choices, in one transaction.
void DeleteRows(TTorrentData& aData, std::int32_t aBaseID) {
  TSqlConnection& conn = aData.TorrConnection;
  TDbLock lock(aData);
  conn.StartTransaction();
  try {
    ExecTor(aData, cDeleteTorrentSQL, {{QStringLiteral("T_ID"), aBaseID}});
    ExecFiles(aData, cDeleteTorrentFilesSQL, {{QStringLiteral("F_Torrent"), aBaseID}});
    conn.Commit();
  } catch (...) {
    try {
      conn.Rollback();
    } catch (...) {
    }
    throw;
  }
}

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

QString TorrentErrorText(const QString& aFolder, std::uint32_t aError) {
  switch (aError) {
    case ENOSPC:
    case EDQUOT:
      return kWriteErrorText.arg(aFolder, kNoSpace);
    case EFBIG:
      return kWriteErrorText.arg(aFolder, kFileTooLarge);
    case EACCES:
    case EPERM:
      return kWriteErrorText.arg(aFolder, kNoAccess);
    case EROFS:
      return kWriteErrorText.arg(aFolder, kReadOnly);
    case ENOENT:
      return kFileMissingText.arg(aFolder);
    case EIO:
      return kDeviceErrorText.arg(aFolder);
    case 0:
      return kDiskErrorText.arg(aFolder);
    default:
      return kDiskErrorCodeText.arg(aFolder, QString::number(aError));
  }
}

// ---------------------------------------------------------------- TTorrentTracker

TTorrentTracker::TTorrentTracker() = default;
TTorrentTracker::~TTorrentTracker() = default;

TTorrentClient& TTorrentTracker::Client() const {
  if (!fCollection) throw std::logic_error("TTorrentTracker has no collection");
  return fCollection->Client();
}

TTorrentData& TTorrentTracker::Data() const {
  if (!fCollection) throw std::logic_error("TTorrentTracker has no collection");
  return fCollection->Data();
}

void TTorrentTracker::RefreshInfo() {
  std::lock_guard<std::mutex> refreshing(fRefreshMutex);
  if (IsRemoved()) return;
  TTorrentClient& client = Client();

  // A resume that clears an error while this refresh reads the engine wins over its reading.
  const std::uint64_t resumesBefore = Locked([this] { return fErrorResumes; });
  TMyTorrent info{};
  client.TorrentInfo(fHandle, info);
  TMyAlert error{};
  error.torrent = fHandle;
  const bool stopped =
      fHandle != kRimeflowBadId && client.GetAlert(error) && error.atype == kRimeflowAlertTorrentError;
  const QString errorText = stopped ? TorrentErrorText(PathToFile(), error.Error) : QString();

  // The files are read again only when the torrent's own figures moved (or a file's priority
  // was set) since a reading that agreed with them: an idle torrent costs one record.
  const bool filesStale = fFilesStale.exchange(false);
  if (filesStale || !fFileSums.agreed || fFileSums.totalSize != info.TotalSize ||
      fFileSums.downSize != info.DownSize || fFileSums.numFiles != info.NumFiles) {
    TFileSums sums;
    sums.totalSize = info.TotalSize;
    sums.downSize = info.DownSize;
    sums.numFiles = info.NumFiles;
    std::int32_t lowest = 1000;
    for (std::uint32_t i = 0; i < info.NumFiles; ++i) {
      TMyFile file{};
      client.FileInfo(fHandle, i, file);
      if (file.priority > 0) {
        sums.chosenDown += file.Downloaded;
        if (file.Downloaded < file.size) sums.completed = false;
        sums.chosenTotal += file.size;
      }
      if (static_cast<std::int64_t>(lowest) > static_cast<std::int64_t>(file.priority))
        lowest = static_cast<std::int32_t>(file.priority);
    }
    sums.priority = lowest == 1000 ? -1 : lowest;
    // The engine updates a torrent's record and its files' progress one after the other:
    // files that do not add up to the record are read again next time.
    sums.agreed = sums.chosenDown == info.DownSize;
    fFileSums = sums;
  }
  const bool completed = fFileSums.completed;
  const std::uint64_t downSize = fFileSums.chosenDown;
  const std::uint64_t total = fFileSums.chosenTotal;
  const std::int32_t priority = fFileSums.priority;

  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fValues.TorrentInfo = info;
    fValues.SeedsCount = info.Seeds;
    fValues.DownSpeed = info.download_payload_rate;
    fValues.UpSpeed = info.upload_payload_rate;
    fValues.DownSize = downSize;
    fValues.UpSize = 0;
    fValues.TotalSize = total;
    fValues.Priority = priority;
    if (fErrorResumes == resumesBefore) {
      fValues.HasError = stopped;
      fValues.ErrorText = errorText;
    }
    changed = completed != fValues.IsCompleted;
    fValues.IsCompleted = completed;
  }
  if (changed || fCompletedUnsaved) {
    // The run goes by the engine: a row that cannot be written (a full disk) is told once and
    // stops neither this refresh nor the completion; the next refresh writes it again.
    try {
      ExecTor(Data(), cUpdateCompletedSQL,
              {{QStringLiteral("T_FlagCompleted"), completed}, {QStringLiteral("T_ID"), fBaseID}});
      fCompletedUnsaved = false;
    } catch (const ESqlError& e) {
      fCompletedUnsaved = true;
      TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
    }
  }
}

// The engine's state is what counts for the run: a row that cannot be written (a read-only
// or damaged database) is told once and stops neither this torrent nor a command's others.
void TTorrentTracker::StorePaused(bool aPaused) {
  try {
    ExecTor(Data(), cUpdatePausedSQL,
            {{QStringLiteral("T_FlagPaused"), aPaused}, {QStringLiteral("T_ID"), fBaseID}});
  } catch (const ESqlError& e) {
    TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
  }
}

void TTorrentTracker::PauseOrResume(bool aPause) {
  for (;;) {
    if (IsRemoved()) return;
    const bool done = aPause ? Client().Pause(fHandle) : Client().Resume(fHandle);
    const bool paused = aPause ? done : !done;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fValues.IsPaused = paused;
      if (!aPause && done) {
        // The engine has cleared the error; the next refresh tells if it comes back.
        fValues.HasError = false;
        fValues.ErrorText.clear();
        ++fErrorResumes;
      }
    }
    StorePaused(paused);
    if (done) return;

    TMyTorrent info{};
    Client().TorrentInfo(fHandle, info);
    const QString text = (aPause ? kPauseFailed : kResumeFailed).arg(RecordText(info.Name));
    if (!Prompt().ShowTorrRetryMessage(TMessageKind::Attention2, QString(), text)) return;
  }
}

void TTorrentTracker::PauseTorrent() {
  PauseOrResume(true);
}

void TTorrentTracker::ResumeTorrent() {
  PauseOrResume(false);
}

void TTorrentTracker::ReinitSpeedometers() {
  std::lock_guard<std::mutex> lock(fMutex);
  fValues.DownSpeed = 0;
  fValues.DownSize = 0;
  fValues.UpSpeed = 0;
  fValues.UpSize = 0;
}

TMyFile TTorrentTracker::GetFileInfo(std::uint32_t Num) {
  TMyFile file{};
  if (!IsRemoved()) Client().FileInfo(fHandle, Num, file);
  return file;
}

bool TTorrentTracker::GetFileLaunched(std::int32_t Index) {
  return GetFileInfo(static_cast<std::uint32_t>(Index)).priority > 0;
}

void TTorrentTracker::SetFileLaunch(std::int32_t Index, bool Value) {
  if (!fCollection) throw std::logic_error("TTorrentTracker has no collection");
  fCollection->SetFileStasus(*this, Index, Value, true);
}

QString TTorrentTracker::Name() const {
  return fName;
}

QStringList TTorrentTracker::ListOfFiles() {
  if (const auto built = Locked([this] { return fListOfFiles; })) return *built;
  RefreshInfo();
  QStringList files;
  if (!IsRemoved()) {
    const std::uint32_t count = TorrentInfo().NumFiles;
    for (std::uint32_t i = 0; i < count; ++i) files << RecordPath(GetFileInfo(i).path);
  }
  std::lock_guard<std::mutex> lock(fMutex);
  if (!fListOfFiles) fListOfFiles = files;
  return *fListOfFiles;
}

void TTorrentTracker::SetPriority(std::int32_t aValue) {
  if (aValue == -1 || IsRemoved()) return;
  const std::uint32_t count = TorrentInfo().NumFiles;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A file the user switched off stays off: only chosen files change their priority.
    if (GetFileInfo(i).priority > 0) Client().FilePriority(fHandle, i, aValue);
  }
  fFilesStale = true;
}

// ---------------------------------------------------------------- TTorrentCollection

TTorrentCollection::TTorrentCollection() : TTorrentCollection(GlobalTorrentData()) {}

TTorrentCollection::TTorrentCollection(TTorrentData& aData)
    : TTorrentCollection(aData, RimeflowLibrary(), &TTorrentClient::DefaultTerminator) {}

TTorrentCollection::TTorrentCollection(TTorrentData& aData, const TRimeflowTable& aTable,
                                       TTorrentClient::TTerminator aTerminator)
    : fData(aData) {
  fTorrentClient = std::make_unique<TTorrentClient>(kPortA, kPortB, aTable, std::move(aTerminator));
  if (fTorrentClient->handle() != 0) LoadFromBase();
}

TTorrentCollection::~TTorrentCollection() {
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
      if (t->fScratchFolder.isEmpty()) {
        kept.insert(t->fHandle);
      } else {
        fTorrentClient->deleteTorrent(t->fHandle);
        if (IsInside(PreviewRootPath(), t->fScratchFolder)) QDir(t->fScratchFolder).removeRecursively();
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
  fEngineIds.insert(aTracker->fHandle);
}

void TTorrentCollection::Remove(const TTorrentTracker* aTracker) {
  std::lock_guard<std::mutex> lock(fMutex);
  const auto from = std::remove_if(fList.begin(), fList.end(),
                                   [aTracker](const TTorrentTrackerPtr& t) { return t.get() == aTracker; });
  if (from == fList.end()) return;
  fList.erase(from, fList.end());
  // Another tracker never shares an id with a listed one, so the id goes with it.
  fEngineIds.erase(aTracker->fHandle);
}

bool TTorrentCollection::IsNewEngineId(std::uint32_t aId) const {
  if (aId == 0 || aId == kRimeflowBadId) return false;
  std::lock_guard<std::mutex> lock(fMutex);
  return fEngineIds.count(aId) == 0;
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
    t->fScratchFolder = folder;
    id = Client().addTorrent(folder, PathToTorrent, &refusal);
    if (!IsNewEngineId(id)) ThrowRefused(refusal);
    added = true;
    t->fHandle = id;
    Client().Pause(id);
    TMyTorrent info{};
    Client().TorrentInfo(id, info);
    t->fValues.TorrentInfo = info;
    t->fName = RecordText(info.Name);
    Append(t);
    return t;
  } catch (const std::exception& e) {
    error = ErrorText(e);
  } catch (...) {
    error = QStringLiteral("внутренняя ошибка программы");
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
    t->fValues.TorrentInfo = info;
    t->fName = RecordText(info.Name);
    for (std::size_t i = 0; i < aChosen.size(); ++i) {
      Client().FilePriority(id, static_cast<std::uint32_t>(i), aChosen[i] ? 1 : 0);
      if (aProgress) aProgress(static_cast<int>(i));
    }

    QFile file(PathToTorrent);
    if (!file.open(QIODevice::ReadOnly)) throw TUserError(kTorrentFileUnreadable);
    const QByteArray blob = file.readAll();
    file.close();

    TSqlConnection& conn = fData.TorrConnection;
    TDbLock lock(fData);
    conn.StartTransaction();
    try {
      TSqlQuery& q = fData.TorrQuery;
      q.SetSQL(QString::fromUtf8(cInsertTorrentSQL));
      q.ParamByName(QStringLiteral("T_Name"), t->fName);
      q.ParamByName(QStringLiteral("T_FlagCompleted"), false);
      q.ParamByName(QStringLiteral("T_FlagPaused"), false);
      q.ParamByName(QStringLiteral("T_TorrentFile"), blob);
      q.ParamByName(QStringLiteral("T_DestPath"), DestPath);
      q.ParamByName(QStringLiteral("T_AddDate"), AddDateNow());
      q.ExecSQL();
      {
        fData.ExecTorQuery(QString::fromUtf8(cLastInsertRowIdSQL));
        TQueryCloser closer{q};
        if (q.Eof()) throw TUserError(kNoRowId);
        rowId = q.Fields(0).AsLargeInt();
      }
      // Choices left behind by an earlier torrent with the same row id are not this one's.
      ExecFiles(fData, cDeleteTorrentFilesSQL, {{QStringLiteral("F_Torrent"), rowId}});
      InsertFileChoices(fData, rowId, aChosen);
      conn.Commit();
    } catch (...) {
      rowId = 0;
      try {
        conn.Rollback();
      } catch (...) {
      }
      throw;
    }
    lock.unlock();
    t->fBaseID = static_cast<std::int32_t>(rowId);
    t->RefreshInfo();
    Append(t);
    return t;
  } catch (const std::exception& e) {
    error = ErrorText(e);
  } catch (...) {
    error = QStringLiteral("внутренняя ошибка программы");
  }
  if (rowId != 0) {
    try {
      DeleteRows(fData, static_cast<std::int32_t>(rowId));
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

bool TTorrentCollection::DeleteTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode) {
  if (!Torrent) return false;
  TTorrentTracker& t = *Torrent;
  try {
    if (t.IsRemoved()) {
      Remove(&t);
      return true;
    }
    if (t.fBaseID != 0) DeleteRows(fData, t.fBaseID);

    // The files to delete by name; a preview's go with its own folder.
    QStringList files;
    TMyTorrent info{};
    Client().TorrentInfo(t.fHandle, info);
    for (std::uint32_t i = 0; t.fScratchFolder.isEmpty() && i < info.NumFiles; ++i) {
      TMyFile file{};
      Client().FileInfo(t.fHandle, i, file);
      files << RecordPath(file.path);
    }
    const QString folder = WithoutTrailingSlash(t.PathToFile());

    {
      // Waits for a refresh of this torrent to end; no refresh starts on it afterwards.
      std::lock_guard<std::mutex> refreshing(t.fRefreshMutex);
      std::lock_guard<std::mutex> lock(t.fMutex);
      t.fRemoved = true;
    }
    Client().deleteTorrent(t.fHandle);

    if (!t.fScratchFolder.isEmpty()) {
      // A preview's folder was made empty for it alone: everything in it goes, links
      // removed and never followed, and nothing outside it is looked at.
      if (DeleteMode == TTorrentDeleteMode::tdmTorrentAndFiles &&
          IsInside(PreviewRootPath(), t.fScratchFolder)) {
        // Removed at once: the add dialog waits for this. The engine lets go of the torrent
        // a moment after its removal, so whatever it still put there goes with a second
        // sweep from the event loop, which nobody waits for.
        const QString scratch = t.fScratchFolder;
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

void TTorrentCollection::SetFileStasus(TTorrentTracker& Torrent, std::int32_t FileIndex, bool IsEnabled,
                                       bool WriteToDB) {
  if (Torrent.IsRemoved()) return;
  Client().FilePriority(Torrent.fHandle, static_cast<std::uint32_t>(FileIndex), IsEnabled ? 1 : 0);
  Torrent.fFilesStale = true;
  if (WriteToDB) {
    try {
      ExecFiles(fData, cInsertFileSQL,
                {{QStringLiteral("F_Torrent"), Torrent.fBaseID},
                 {QStringLiteral("F_Index"), FileIndex},
                 {QStringLiteral("F_Selected"), IsEnabled}});
    } catch (const ESqlError& e) {
      TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
    }
  }
}

namespace {

// One stored torrent as the restore needs it.
struct TStoredTorrent {
  std::int32_t id = 0;
  qint64 addDate = 0;
  QString destPath;
  bool paused = false;
  bool completed = false;
  QByteArray torrentFile;
};

// Highest row id looked for one by one past a damaged part of the table's list.
constexpr qint64 kMaxProbedRowIds = 100000;

void ReadRow(TSqlQuery& q, TStoredTorrent& aRow) {
  aRow.id = q.FieldByName(QStringLiteral("T_ID")).AsInteger();
  aRow.addDate = q.FieldByName(QStringLiteral("T_AddDate")).AsLargeInt();
  aRow.destPath = q.FieldByName(QStringLiteral("T_DestPath")).AsString();
  aRow.paused = q.FieldByName(QStringLiteral("T_FlagPaused")).AsBoolean();
  aRow.completed = q.FieldByName(QStringLiteral("T_FlagCompleted")).AsBoolean();
  aRow.torrentFile = q.FieldByName(QStringLiteral("T_TorrentFile")).AsBytes();
}

// Reads one row; false when there is no such row. Failures pass to the caller.
bool ReadStoredTorrent(TTorrentData& aData, qint64 aId, TStoredTorrent& aRow) {
  TDbLock lock(aData);
  aData.ExecTorQuery(QString::fromUtf8(cSelectTorrentByIdSQL), {{QStringLiteral("T_ID"), aId}});
  TSqlQuery& q = aData.TorrQuery;
  TQueryCloser closer{q};
  if (q.Eof()) return false;
  ReadRow(q, aRow);
  return true;
}

// Every stored torrent in one read, in the order of cSelectTorrentsSQL; false (and nothing in
// aRows) when the table cannot be read whole.
bool ReadAllStoredTorrents(TTorrentData& aData, std::vector<TStoredTorrent>& aRows) {
  TDbLock lock(aData);
  try {
    aData.ExecTorQuery(QString::fromUtf8(cSelectTorrentsSQL));
    TSqlQuery& q = aData.TorrQuery;
    TQueryCloser closer{q};
    for (; !q.Eof(); q.Next()) {
      TStoredTorrent row;
      ReadRow(q, row);
      aRows.push_back(std::move(row));
    }
    return true;
  } catch (const ESqlError&) {
    aRows.clear();
    return false;
  }
}

// Every stored torrent that can be read, oldest first, in one read of the table. A damaged
// table costs its damaged rows only: the row ids come from a walk of the table that needs
// none of the rows' contents, each row is then read on its own, and when the walk itself
// breaks off the ids past it are tried one by one. aUnreadable counts the rows that could not
// be read (at least 1 after a broken walk). Fails only when not even the table's highest id
// can be read.
std::vector<TStoredTorrent> ReadStoredTorrents(TTorrentData& aData, int& aUnreadable) {
  aUnreadable = 0;
  std::vector<TStoredTorrent> whole;
  if (ReadAllStoredTorrents(aData, whole)) return whole;
  std::vector<qint64> ids;
  bool walkBroken = false;
  {
    TDbLock lock(aData);
    try {
      aData.ExecTorQuery(QString::fromUtf8(cSelectTorrentIdsSQL));
      TQueryCloser closer{aData.TorrQuery};
      for (; !aData.TorrQuery.Eof(); aData.TorrQuery.Next())
        ids.push_back(aData.TorrQuery.Fields(0).AsLargeInt());
    } catch (const ESqlError&) {
      walkBroken = true;
    }
  }
  if (walkBroken) {
    qint64 highest = 0;
    {
      TDbLock lock(aData);
      aData.ExecTorQuery(QStringLiteral("SELECT max(T_ID) FROM Torrents"));
      TQueryCloser closer{aData.TorrQuery};
      if (!aData.TorrQuery.Eof()) highest = aData.TorrQuery.Fields(0).AsLargeInt();
    }
    const qint64 from = ids.empty() ? 1 : ids.back() + 1;
    for (qint64 id = from; id <= highest && id < from + kMaxProbedRowIds; ++id) ids.push_back(id);
  }

  std::vector<TStoredTorrent> rows;
  for (qint64 id : ids) {
    TStoredTorrent row;
    try {
      if (ReadStoredTorrent(aData, id, row)) rows.push_back(std::move(row));
    } catch (const ESqlError&) {
      ++aUnreadable;
    }
  }
  if (walkBroken && aUnreadable == 0) aUnreadable = 1;
  // The order of cSelectTorrentsSQL.
  std::stable_sort(rows.begin(), rows.end(), [](const TStoredTorrent& a, const TStoredTorrent& b) {
    return a.addDate != b.addDate ? a.addDate < b.addDate : a.id < b.id;
  });
  return rows;
}

// The chosen files' indexes of every stored torrent, by row id, sorted by row id.
using TStoredChoices = std::vector<std::pair<std::int32_t, std::int64_t>>;

std::optional<TStoredChoices> ReadAllChoices(TTorrentData& aData) {
  TStoredChoices choices;
  TDbLock lock(aData);
  try {
    aData.ExecFilesQuery(QString::fromUtf8(cSelectAllChosenFilesSQL));
    TSqlQuery& q = aData.FilesQuery;
    TQueryCloser closer{q};
    for (; !q.Eof(); q.Next()) {
      const TSqlField torrent = q.Fields(0);
      const TSqlField index = q.Fields(1);
      if (!torrent.IsNull() && !index.IsNull()) choices.emplace_back(torrent.AsInteger(), index.AsLargeInt());
    }
  } catch (const ESqlError&) {
    return std::nullopt;
  }
  std::sort(choices.begin(), choices.end());
  return choices;
}

std::vector<std::int64_t> ChoicesOf(const TStoredChoices& aAll, std::int32_t aId) {
  std::vector<std::int64_t> indexes;
  auto it = std::lower_bound(aAll.begin(), aAll.end(),
                             std::make_pair(aId, std::numeric_limits<std::int64_t>::min()));
  for (; it != aAll.end() && it->first == aId; ++it) indexes.push_back(it->second);
  return indexes;
}

// One torrent's chosen files; failures pass to the caller.
std::vector<std::int64_t> ReadChoices(TTorrentData& aData, std::int32_t aId) {
  std::vector<std::int64_t> indexes;
  TDbLock lock(aData);
  aData.ExecFilesQuery(QString::fromUtf8(cSelectChosenFilesSQL), {{QStringLiteral("F_Torrent"), aId}});
  TSqlQuery& q = aData.FilesQuery;
  TQueryCloser closer{q};
  for (; !q.Eof(); q.Next()) {
    const TSqlField index = q.FieldByName(QStringLiteral("F_Index"));
    if (!index.IsNull()) indexes.push_back(index.AsLargeInt());
  }
  return indexes;
}

}  // namespace

namespace {

bool WriteWhole(const QString& aPath, const QByteArray& aBytes) {
  QFile::remove(aPath);
  QFile file(aPath);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(aBytes) == aBytes.size() &&
         file.flush();
}

// The engine takes a .torrent only as a file: the restore hands each stored one over
// through a scratch file, the usual one in the data folder or, when that cannot be written
// (a read-only folder), a file of this run in the system's temporary folder.
class TScratchFile {
 public:
  explicit TScratchFile(QString aUsual) : fUsual(std::move(aUsual)) {}
  ~TScratchFile() {
    if (!fFallback.isEmpty()) QFile::remove(fFallback);
  }
  // The path holding aBytes; empty when no place could be written.
  QString Write(const QByteArray& aBytes) {
    if (!fUsualFailed) {
      if (WriteWhole(fUsual, aBytes)) return fUsual;
      fUsualFailed = true;
    }
    if (fFallback.isEmpty()) {
      QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/MorvaneTorrent-XXXXXX.torrent"));
      temp.setAutoRemove(false);
      if (!temp.open()) return QString();
      fFallback = temp.fileName();
    }
    return WriteWhole(fFallback, aBytes) ? fFallback : QString();
  }

 private:
  QString fUsual;
  QString fFallback;
  bool fUsualFailed = false;
};

}  // namespace

void TTorrentCollection::LoadFromBase() {
  try {
    TScratchFile scratchFile(ScratchFilePath());
    int unreadable = 0;
    int notRestored = 0;
    const std::vector<TStoredTorrent> rows = ReadStoredTorrents(fData, unreadable);
    // The file choices of all torrents in one read; per torrent only when that fails.
    const std::optional<TStoredChoices> allChoices = ReadAllChoices(fData);

    for (const TStoredTorrent& row : rows) {
      // One torrent that cannot be handed over costs that torrent only.
      const QString scratch = scratchFile.Write(row.torrentFile);
      if (scratch.isEmpty()) {
        ++notRestored;
        continue;
      }

      auto t = std::make_shared<TTorrentTracker>();
      t->fCollection = this;
      t->fPathToTorrent = scratch;
      t->fPathToFile = row.destPath;
      t->fValues.IsPaused = row.paused;
      t->fValues.IsCompleted = row.completed;
      t->fBaseID = row.id;
      const std::uint32_t id = Client().addTorrent(row.destPath, scratch);
      if (!IsNewEngineId(id)) continue;
      try {
        t->fHandle = id;
        TMyTorrent info{};
        Client().TorrentInfo(id, info);
        t->fValues.TorrentInfo = info;
        t->fName = RecordText(info.Name);
        t->fDownSizeAtStart = info.DownSize;
        if (row.paused) Client().Pause(id);

        // The stored choice holds for paused torrents too, so a later resume fetches only
        // what the user chose. Each file gets its final priority in one step: a chosen file
        // never passes through "switched off", which would move its data around. A file
        // whose engine priority already says the same is left as it is (a raised priority
        // kept in the resume data stays raised).
        std::vector<bool> chosen(info.NumFiles, false);
        const auto choices = allChoices ? ChoicesOf(*allChoices, row.id) : ReadChoices(fData, row.id);
        for (const std::int64_t index : choices)
          if (index >= 0 && static_cast<std::uint64_t>(index) < info.NumFiles)
            chosen[static_cast<std::size_t>(index)] = true;
        for (std::uint32_t i = 0; i < info.NumFiles; ++i) {
          TMyFile file{};
          Client().FileInfo(id, i, file);
          if ((file.priority > 0) != chosen[i])
            SetFileStasus(*t, static_cast<std::int32_t>(i), chosen[i], false);
        }
        Append(t);
      } catch (...) {
        // Not left running in the engine where nothing could pause or delete it.
        try {
          Client().deleteTorrent(id);
        } catch (...) {
        }
      }
    }
    if (unreadable > 0) {
      Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(),
                               kLoadFailed.arg(kRowsUnreadable.arg(unreadable)));
    }
    if (notRestored > 0) {
      Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(),
                               kLoadFailed.arg(kRowsNotRestored.arg(notRestored).arg(kScratchFailed)));
    }
  } catch (const std::exception& e) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kLoadFailed.arg(ErrorText(e)));
  } catch (...) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(),
                             kLoadFailed.arg(QStringLiteral("внутренняя ошибка программы")));
  }
}
