/*
 * Stands in for the engine's function table. Each table entry is a free function that finds the
 * live FakeRimeflow, takes its lock, logs the call, and answers from the fake's torrent map and
 * its scripted fields. A fake must exist before any entry is called, and the most recently
 * constructed fake is the one used. TellChanges adds the two change-reporting entries, and Changed
 * fills the queue that TakeChangedTorrents drains.
 */
#include "support/FakeRimeflow.h"

#include <algorithm>
#include <stdexcept>

#include <QFileInfo>

namespace mttest {

namespace {

// Plain function pointers carry no object, so every entry reaches the fake through this pointer.
FakeRimeflow* gCurrent = nullptr;

FakeRimeflow& Fake() {
  // A call made after the fake is gone fails the test instead of dereferencing null.
  if (!gCurrent) throw std::logic_error("no FakeRimeflow is live");
  return *gCurrent;
}

// Callers hold the lock, and CountCalls matches these strings by prefix.
void Log(FakeRimeflow& f, std::string aCall) {
  f.calls.push_back(std::move(aCall));
}

std::uint32_t FInitTrack(std::uint32_t a, std::uint32_t b) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "InitTrack(" + std::to_string(a) + "," + std::to_string(b) + ")");
  return f.initHandle;
}

std::uint32_t FCloseTrack(std::uint32_t h) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "CloseTrack(" + std::to_string(h) + ")");
  // The throw comes after logging, so a failed close is still counted.
  if (f.closeThrows) throw std::runtime_error("close failed");
  return 1;
}

std::uint32_t FAddTorrent(std::uint32_t h, const char16_t* save, const char16_t* file,
                          std::uint32_t reserved) {
  auto& f = Fake();
  auto l = f.lock();
  const QString savePath = QString::fromUtf16(save);
  const QString filePath = QString::fromUtf16(file);
  Log(f, "AddTorrent(" + std::to_string(h) + "," + savePath.toStdString() + "," + filePath.toStdString() +
             "," + std::to_string(reserved) + ")");
  // Each add clears the pending alert, so an earlier refusal is not reported again for this add.
  f.pendingAlert = TMyAlert{};
  if (f.addThrows) throw std::runtime_error("add failed");
  std::optional<FakeTorrent> made;
  if (f.onAdd) {
    made = f.onAdd(savePath, filePath);
  } else {
    // Without onAdd, a file such as "/w/Films.torrent" becomes torrent "Films" with one file
    // "Films.bin" of 1000 bytes and nothing downloaded.
    FakeTorrent t;
    t.name = QFileInfo(filePath).completeBaseName();
    t.files.push_back(FakeFile{1000, t.name + QStringLiteral(".bin"), 1, 0});
    made = t;
  }
  // A refusal returns id 0 and leaves an add-refused alert carrying f.refusal for the next
  // GetAlert.
  if (!made) {
    f.pendingAlert.atype = kRimeflowAlertAddRefused;
    f.pendingAlert.Error = f.refusal;
    return 0;
  }
  made->savePath = savePath;
  made->torrentFile = filePath;
  // Ids are never reused, and highestId keeps the largest id ever handed out.
  const std::uint32_t id = f.nextId++;
  f.highestId = std::max(f.highestId, id);
  f.torrents[id] = *made;
  return id;
}

std::uint32_t FDeleteTorrent(std::uint32_t h, std::uint32_t id) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "DeleteTorrent(" + std::to_string(h) + "," + std::to_string(id) + ")");
  // A zero deleteResult fails every delete and keeps the torrent. Otherwise deleteResult is
  // returned only when the id existed.
  if (!f.deleteResult) return 0;
  return f.torrents.erase(id) ? f.deleteResult : 0;
}

std::uint32_t FGetTorrentsCount() {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "GetTorrentsCount");
  // Ids 1 and 2 give a count of 3 even after 2 is deleted, so a scan of 0..count-1 meets every id
  // ever handed out.
  return f.countOverride ? *f.countOverride : f.highestId + 1;
}

std::uint32_t FTorrentIsOK(std::uint32_t i) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "torrentIsOK(" + std::to_string(i) + ")");
  return f.torrents.count(i) ? 1 : 0;
}

std::uint32_t FGetTorrentInfo(std::uint32_t id, TMyTorrent* info) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "GetTorrentInfo(" + std::to_string(id) + ")");
  const auto it = f.torrents.find(id);
  if (it == f.torrents.end()) return 0;
  const FakeTorrent& t = it->second;
  std::uint64_t total = 0, down = 0;
  for (const auto& file : t.files) {
    total += file.size;
    down += file.downloaded;
  }
  info->TotalSize = total;
  // When recordDown is set it replaces the sum of the files' downloaded bytes.
  info->DownSize = t.recordDown.value_or(down);
  info->Seeds = t.seeds;
  info->NumFiles = static_cast<std::uint32_t>(t.files.size());
  // Paused torrents report zero rates, and the raw rates copy the payload rates.
  info->download_payload_rate = t.paused ? 0 : t.downloadRate;
  info->upload_payload_rate = t.paused ? 0 : t.uploadRate;
  info->download_rate = info->download_payload_rate;
  info->upload_rate = info->upload_payload_rate;
  FillUnits(info->Name, t.name);
  return 1;
}

std::uint32_t FGetFileInfo(std::uint32_t id, std::uint32_t index, TMyFile* info) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "GetFileInfo(" + std::to_string(id) + "," + std::to_string(index) + ")");
  const auto it = f.torrents.find(id);
  // An unknown id or an index past the files returns 0 and leaves info untouched.
  if (it == f.torrents.end() || index >= it->second.files.size()) return 0;
  const FakeFile& file = it->second.files[index];
  info->size = file.size;
  info->priority = file.priority;
  info->Downloaded = file.downloaded;
  FillUnits(info->path, file.path);
  return 1;
}

std::uint32_t FSetFilePriority(std::uint32_t id, std::uint32_t index, std::uint32_t prio) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "SetFilePriority(" + std::to_string(id) + "," + std::to_string(index) + "," + std::to_string(prio) +
             ")");
  const auto it = f.torrents.find(id);
  if (it == f.torrents.end() || index >= it->second.files.size()) return 0;
  it->second.files[index].priority = prio;
  // With TellChanges on, a priority change queues the id for TakeChangedTorrents.
  if (f.tellsChanges) f.Changed(id);
  return 1;
}

std::uint32_t FTorrentPause(std::uint32_t id) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "TorrentPause(" + std::to_string(id) + ")");
  const auto it = f.torrents.find(id);
  // The pause flag is set only for a known id with a nonzero pauseResult, but pauseResult is
  // returned either way.
  if (it != f.torrents.end() && f.pauseResult) it->second.paused = true;
  if (f.tellsChanges) f.Changed(id);
  return f.pauseResult;
}

std::uint32_t FTorrentResume(std::uint32_t id) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "TorrentResume(" + std::to_string(id) + ")");
  const auto it = f.torrents.find(id);
  // A successful resume also clears stoppedByError, which ends the error alerts from GetAlert.
  if (it != f.torrents.end() && f.resumeResult) {
    it->second.paused = false;
    it->second.stoppedByError = false;
  }
  if (f.tellsChanges) f.Changed(id);
  return f.resumeResult;
}

std::uint32_t FTorrentSaveResumeData(std::uint32_t id) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "TorrentSaveResumeData(" + std::to_string(id) + ")");
  return f.torrents.count(id) ? 1 : 0;
}

std::uint32_t FGetAlert(TMyAlert* alert) {
  auto& f = Fake();
  auto l = f.lock();
  if (!alert) return 0;
  // A pending alert wins over the per-torrent check, is handed out once and is then cleared.
  if (f.pendingAlert.atype != 0) {
    Log(f, "GetAlert");
    *alert = f.pendingAlert;
    f.pendingAlert = TMyAlert{};
    return 1;
  }
  // In this path alert->torrent is an input that names the torrent to ask about.
  Log(f, "GetAlert(" + std::to_string(alert->torrent) + ")");
  const auto it = f.torrents.find(alert->torrent);
  std::uint32_t result = 0;
  // Only a torrent stopped by an error fills *alert. Any other torrent returns 0 and leaves *alert
  // as it was.
  if (it != f.torrents.end() && it->second.stoppedByError) {
    alert->atype = kRimeflowAlertTorrentError;
    alert->FileID = kRimeflowBadId;
    alert->Piece = kRimeflowBadId;
    alert->Error = it->second.errorNumber;
    alert->text[0] = 0;
    result = 1;
  }
  // The hook is copied and then run without the lock held, and the copy is what runs.
  const std::function<void(std::uint32_t)> after = f.afterGetAlert;
  l.unlock();
  if (after) after(alert->torrent);
  return result;
}

std::uint32_t FTakeChangedTorrents(std::uint32_t* ids, std::uint32_t room) {
  auto& f = Fake();
  auto l = f.lock();
  Log(f, "TakeChangedTorrents");
  // Hands out ids oldest first, up to room. For example, with {4,7,9} queued and room 2, it writes
  // 4 and 7, returns 2 and leaves 9 queued.
  const std::size_t n = std::min<std::size_t>(room, f.changed.size());
  std::copy(f.changed.begin(), f.changed.begin() + static_cast<std::ptrdiff_t>(n), ids);
  f.changed.erase(f.changed.begin(), f.changed.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<std::uint32_t>(n);
}

std::uint32_t FGetPayloadTotals(std::uint64_t* down, std::uint64_t* up) {
  auto& f = Fake();
  auto l = f.lock();
  *down = f.payloadDown;
  *up = f.payloadUp;
  return 1;
}

}  // namespace

// The constructor does not set these two entries, so they are filled only after TellChanges.
void FakeRimeflow::TellChanges() {
  auto l = lock();
  tellsChanges = true;
  fTable.TakeChangedTorrents = FTakeChangedTorrents;
  fTable.GetPayloadTotals = FGetPayloadTotals;
}

void FakeRimeflow::Changed(std::uint32_t aId) {
  auto l = lock();
  // An id is queued once until it is taken: two changes to torrent 5 leave one entry.
  if (std::find(changed.begin(), changed.end(), aId) == changed.end()) changed.push_back(aId);
}

FakeRimeflow::FakeRimeflow() {
  fTable.InitTrack = FInitTrack;
  fTable.CloseTrack = FCloseTrack;
  fTable.AddTorrent = FAddTorrent;
  fTable.DeleteTorrent = FDeleteTorrent;
  fTable.GetTorrentsCount = FGetTorrentsCount;
  fTable.torrentIsOK = FTorrentIsOK;
  fTable.GetTorrentInfo = FGetTorrentInfo;
  fTable.GetFileInfo = FGetFileInfo;
  fTable.SetFilePriority = FSetFilePriority;
  fTable.TorrentPause = FTorrentPause;
  fTable.TorrentResume = FTorrentResume;
  fTable.TorrentSaveResumeData = FTorrentSaveResumeData;
  fTable.GetAlert = FGetAlert;
  // A newer fake replaces any earlier one as the target of the table.
  gCurrent = this;
}

FakeRimeflow::~FakeRimeflow() {
  // Destroying an older fake after a newer one took over leaves the newer one current.
  if (gCurrent == this) gCurrent = nullptr;
}

FakeRimeflow* FakeRimeflow::Current() {
  return gCurrent;
}

// rfind from position 0 is a starts-with test, so "GetAlert" counts both "GetAlert" and
// "GetAlert(3)".
int FakeRimeflow::CountCalls(const std::string& aPrefix) {
  auto l = lock();
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& c) { return c.rfind(aPrefix, 0) == 0; }));
}

// Copies at most kRimeflowNameUnits UTF-16 units. The zero terminator is written only when the
// text is shorter than that.
void FillUnits(char16_t* aUnits, const QString& aText) {
  const qsizetype n = std::min<qsizetype>(aText.size(), kRimeflowNameUnits);
  for (qsizetype i = 0; i < n; ++i) aUnits[i] = aText.at(i).unicode();
  if (n < static_cast<qsizetype>(kRimeflowNameUnits)) aUnits[n] = u'\0';
}

}  // namespace mttest
