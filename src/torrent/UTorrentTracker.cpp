#include "torrent/UTorrentTracker.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "common/TPrompt.h"
#include "common/u_Utils.h"
#include "torrent/TSqlite.h"
#include "torrent/UStorageTrouble.h"
#include "torrent/UTorrentData.h"

using namespace torrenttexts;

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

namespace {

// A fingerprint of a record's name (FNV-1a over its units up to the first NUL or the 255th):
// a refresh compares it with the name's last one, on data it has just read, instead of
// comparing the names themselves, which would reach for the kept one at every refresh.
std::uint64_t NamePrint(const char16_t* aUnits) {
  std::uint64_t print = 14695981039346656037ull;
  for (std::size_t n = 0; n < kRimeflowNameUnits && aUnits[n] != u'\0'; ++n) {
    print ^= static_cast<std::uint64_t>(aUnits[n]);
    print *= 1099511628211ull;
  }
  return print;
}

}  // namespace

void TTorrentTracker::SetRecord(const TMyTorrent& aInfo) {
  fName = RecordText(aInfo.Name);
  fNamePrint = NamePrint(aInfo.Name);
  std::lock_guard<std::mutex> lock(fMutex);
  std::memcpy(static_cast<void*>(&fValues.TorrentInfo), &aInfo, kRimeflowHeadBytes);
}

TMyTorrent TTorrentTracker::TorrentInfo() const {
  TMyTorrent record{};
  Locked([&] {
    std::memcpy(&record, &fValues.TorrentInfo, kRimeflowHeadBytes);
    const QString& name = fRenamed ? *fRenamed : fName;
    const qsizetype units = std::min<qsizetype>(name.size(), kRimeflowNameUnits);
    std::memcpy(record.Name, name.utf16(), sizeof(char16_t) * static_cast<std::size_t>(units));
  });
  return record;
}

void TTorrentTracker::RefreshInfo() {
  Refresh();
}

TTrackerFigures TTorrentTracker::Refresh(QString* aErrorText) {
  std::lock_guard<std::mutex> refreshing(fRefreshMutex);
  bool removed = false;
  std::uint32_t resumesBefore = 0;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    removed = fRemoved;
    // A resume that clears an error while this refresh reads the engine wins over its reading.
    resumesBefore = fErrorResumes;
  }
  if (removed) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (aErrorText && fValues.HasError) *aErrorText = fValues.ErrorText;
    return fValues;
  }
  TTorrentClient& client = Client();

  TMyTorrent info{};
  client.TorrentInfo(fHandle, info);
  // The engine reads the torrent's id of the record and writes the whole record when it answers.
  TMyAlert error;
  error.atype = 0;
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

  // The engine names a torrent when it is added; a name it gives later is kept beside it.
  const std::uint64_t namePrint = NamePrint(info.Name);
  const bool renamed = namePrint != fNamePrint;
  fNamePrint = namePrint;

  bool changed = false;
  TTrackerFigures published;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    std::memcpy(static_cast<void*>(&fValues.TorrentInfo), &info, kRimeflowHeadBytes);
    if (renamed) fRenamed = std::make_unique<QString>(RecordText(info.Name));
    fValues.SeedsCount = info.Seeds;
    fValues.DownSpeed = info.download_payload_rate;
    fValues.UpSpeed = info.upload_payload_rate;
    fValues.DownSize = downSize;
    fValues.UpSize = 0;
    fValues.TotalSize = total;
    fValues.Priority = priority;
    if (fErrorResumes == resumesBefore) {
      fValues.HasError = stopped;
      if (stopped || !fValues.ErrorText.isEmpty()) fValues.ErrorText = errorText;
    }
    changed = completed != fValues.IsCompleted;
    fValues.IsCompleted = completed;
    published = fValues;
    if (aErrorText && fValues.HasError) *aErrorText = fValues.ErrorText;
  }
  if (changed || fCompletedUnsaved) {
    // The run goes by the engine: a row that cannot be written (a full disk) is told once and
    // stops neither this refresh nor the completion; the next refresh writes it again.
    try {
      Data().SetCompleted(fBaseID, completed);
      fCompletedUnsaved = false;
    } catch (const ESqlError& e) {
      fCompletedUnsaved = true;
      TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
    }
  }
  return published;
}

// The engine's state is what counts for the run: a row that cannot be written (a read-only
// or damaged database) is told once and stops neither this torrent nor a command's others.
void TTorrentTracker::StorePaused(bool aPaused) {
  try {
    Data().SetPaused(fBaseID, aPaused);
  } catch (const ESqlError& e) {
    TellStoreWriteFailed(TStore::Torrents, UserErrorText(e));
  }
}

bool TTorrentTracker::ApplyPause(bool aPause) {
  if (IsRemoved()) return true;
  const bool done = aPause ? Client().Pause(fHandle) : Client().Resume(fHandle);
  const bool paused = aPause ? done : !done;
  std::lock_guard<std::mutex> lock(fMutex);
  fValues.IsPaused = paused;
  if (!aPause && done) {
    // The engine has cleared the error; the next refresh tells if it comes back.
    fValues.HasError = false;
    fValues.ErrorText.clear();
    ++fErrorResumes;
  }
  return done;
}

void TTorrentTracker::PauseOrResume(bool aPause) {
  for (;;) {
    if (IsRemoved()) return;
    const bool done = ApplyPause(aPause);
    StorePaused(aPause ? done : !done);
    if (fCollection) fCollection->TorrentTouched(*this);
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
  if (const auto built =
          Locked([this] { return fListOfFiles ? std::optional(*fListOfFiles) : std::nullopt; }))
    return *built;
  RefreshInfo();
  QStringList files;
  if (!IsRemoved()) {
    const std::uint32_t count = TorrentInfo().NumFiles;
    for (std::uint32_t i = 0; i < count; ++i) files << RecordPath(GetFileInfo(i).path);
  }
  std::lock_guard<std::mutex> lock(fMutex);
  if (!fListOfFiles) fListOfFiles = std::make_unique<const QStringList>(files);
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
