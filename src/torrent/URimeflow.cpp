/*
 * Binds the engine library at run time and wraps it in TTorrentClient. Loaded() builds the
 * function table once, on first use. It tries librimeflow.so beside the executable, then by bare
 * name. If loading fails, or any of the 13 required names is missing, every entry becomes a
 * function answering 0, and the reason is kept for RimeflowLoadError. The two optional readers are
 * resolved separately and may stay null. TTorrentClient keeps a reference to a table and the
 * handle from InitTrack, and forwards each call. Its destructor closes the handle, then calls the
 * terminator, which by default ends the process.
 */
#include "torrent/URimeflow.h"

#include <unistd.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace {

// Stand-ins used when the library cannot be loaded: the engine simply "did not start".
std::uint32_t NoInitTrack(std::uint32_t, std::uint32_t) {
  return 0;
}
std::uint32_t NoHandleCall(std::uint32_t) {
  return 0;
}
std::uint32_t NoAddTorrent(std::uint32_t, const char16_t*, const char16_t*, std::uint32_t) {
  return 0;
}
std::uint32_t NoDeleteTorrent(std::uint32_t, std::uint32_t) {
  return 0;
}
std::uint32_t NoCount() {
  return 0;
}
std::uint32_t NoTorrentInfo(std::uint32_t, TMyTorrent*) {
  return 0;
}
std::uint32_t NoFileInfo(std::uint32_t, std::uint32_t, TMyFile*) {
  return 0;
}
std::uint32_t NoSetPriority(std::uint32_t, std::uint32_t, std::uint32_t) {
  return 0;
}
std::uint32_t NoAlert(TMyAlert*) {
  return 0;
}

// Every required entry gets a function, so IsComplete holds and no caller meets a null required
// pointer. The two optional readers stay null.
TRimeflowTable StandInTable() {
  TRimeflowTable t;
  t.InitTrack = NoInitTrack;
  t.CloseTrack = NoHandleCall;
  t.AddTorrent = NoAddTorrent;
  t.DeleteTorrent = NoDeleteTorrent;
  t.GetTorrentsCount = NoCount;
  t.torrentIsOK = NoHandleCall;
  t.GetTorrentInfo = NoTorrentInfo;
  t.GetFileInfo = NoFileInfo;
  t.SetFilePriority = NoSetPriority;
  t.TorrentPause = NoHandleCall;
  t.TorrentResume = NoHandleCall;
  t.TorrentSaveResumeData = NoHandleCall;
  t.GetAlert = NoAlert;
  return t;
}

struct TLoadedLibrary {
  TRimeflowTable table;
  QString error;
};

// Puts the address found under aName into aEntry, cast to its pointer type. On a miss it
// overwrites aError with that name, so the && chain below stops at the first missing name and
// reports it.
template <typename F>
bool Resolve(QLibrary& aLib, const char* aName, F& aEntry, QString& aError) {
  aEntry = reinterpret_cast<F>(aLib.resolve(aName));
  if (!aEntry) aError = QStringLiteral("librimeflow.so has no entry point %1").arg(QLatin1String(aName));
  return aEntry != nullptr;
}

TLoadedLibrary LoadLibrary() {
  TLoadedLibrary loaded;
  QStringList candidates;
  // Without an application object there is no program folder, so only the library search path is
  // tried.
  if (QCoreApplication::instance())
    candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("librimeflow.so"));
  candidates << QStringLiteral("librimeflow.so");

  // Kept loaded for the whole run: the table points into it.
  static QLibrary lib;
  QString error;
  for (const QString& name : candidates) {
    // Candidates are tried in order. error keeps the message of the last failed attempt, which is
    // what is reported when none loads.
    lib.setFileName(name);
    if (lib.load()) break;
    error = lib.errorString();
  }
  if (!lib.isLoaded()) {
    loaded.table = StandInTable();
    loaded.error = error;
    return loaded;
  }

  TRimeflowTable t;
  // All or nothing: one missing required name switches the whole table to the zero-answering
  // functions, so real and fallback entries are never mixed.
  const bool ok = Resolve(lib, "InitTrack", t.InitTrack, error) &&
                  Resolve(lib, "CloseTrack", t.CloseTrack, error) &&
                  Resolve(lib, "AddTorrent", t.AddTorrent, error) &&
                  Resolve(lib, "DeleteTorrent", t.DeleteTorrent, error) &&
                  Resolve(lib, "GetTorrentsCount", t.GetTorrentsCount, error) &&
                  Resolve(lib, "torrentIsOK", t.torrentIsOK, error) &&
                  Resolve(lib, "GetTorrentInfo", t.GetTorrentInfo, error) &&
                  Resolve(lib, "GetFileInfo", t.GetFileInfo, error) &&
                  Resolve(lib, "SetFilePriority", t.SetFilePriority, error) &&
                  Resolve(lib, "TorrentPause", t.TorrentPause, error) &&
                  Resolve(lib, "TorrentResume", t.TorrentResume, error) &&
                  Resolve(lib, "TorrentSaveResumeData", t.TorrentSaveResumeData, error) &&
                  Resolve(lib, "GetAlert", t.GetAlert, error);
  if (ok) {
    // The program's own readers are optional: an older library has none.
    t.TakeChangedTorrents =
        reinterpret_cast<decltype(t.TakeChangedTorrents)>(lib.resolve("TakeChangedTorrents"));
    t.GetPayloadTotals = reinterpret_cast<decltype(t.GetPayloadTotals)>(lib.resolve("GetPayloadTotals"));
    loaded.table = t;
  } else {
    loaded.table = StandInTable();
    loaded.error = error;
  }
  return loaded;
}

// A function-local static, so loading happens on the first call and only once. The language runs
// this initialisation once even when first calls come at the same time.
const TLoadedLibrary& Loaded() {
  static const TLoadedLibrary loaded = LoadLibrary();
  return loaded;
}

}  // namespace

bool TRimeflowTable::IsComplete() const {
  // Only the 13 required entries are checked; TakeChangedTorrents and GetPayloadTotals may be
  // null.
  return InitTrack && CloseTrack && AddTorrent && DeleteTorrent && GetTorrentsCount && torrentIsOK &&
         GetTorrentInfo && GetFileInfo && SetFilePriority && TorrentPause && TorrentResume &&
         TorrentSaveResumeData && GetAlert;
}

const TRimeflowTable& RimeflowLibrary() {
  return Loaded().table;
}

QString RimeflowLoadError() {
  return Loaded().error;
}

TTorrentClient::TTorrentClient(std::uint32_t PortA, std::uint32_t PortB)
    : TTorrentClient(PortA, PortB, RimeflowLibrary(), &TTorrentClient::DefaultTerminator) {}

TTorrentClient::TTorrentClient(std::uint32_t PortA, std::uint32_t PortB, const TRimeflowTable& aTable,
                               TTerminator aTerminator)
    : fTable(aTable), fTerminator(std::move(aTerminator)) {
  // The handle is passed to the calls that take one; with the zero-answering table it is 0.
  fHandle = fTable.InitTrack(PortA, PortB);
}

TTorrentClient::~TTorrentClient() {
  try {
    // The handle is closed before the terminator, because the default terminator ends the process
    // and nothing after it runs.
    fTable.CloseTrack(fHandle);
  } catch (...) {
    // Closing is best effort: the process ends either way.
  }
  // An empty terminator lets the destructor return normally.
  if (fTerminator) fTerminator(0);
}

void TTorrentClient::DefaultTerminator(int aExitCode) {
  ::_exit(aExitCode);
}

std::uint32_t TTorrentClient::addTorrent(const QString& SavePath, const QString& FileName,
                                         std::uint32_t* aRefusal) {
  // Set before anything else, so the caller has a reason even when the engine gives none or the
  // call throws.
  if (aRefusal) *aRefusal = kRimeflowRefusedOther;
  try {
    // The UTF-16 copies must outlive the AddTorrent call, which receives pointers into them.
    const std::u16string save = SavePath.toStdU16String();
    const std::u16string file = FileName.toStdU16String();
    const std::uint32_t id = fTable.AddTorrent(fHandle, save.c_str(), file.c_str(), 0);
    if (id == 0) {
      // The engine keeps the reason for this thread until its next GetAlert.
      TMyAlert alert{};
      // The alert counts as the reason only when it is of the add-refused kind; otherwise the
      // preset value stays.
      if (fTable.GetAlert(&alert) != 0 && alert.atype == kRimeflowAlertAddRefused && aRefusal)
        *aRefusal = alert.Error;
    }
    return id;
  } catch (...) {
    // An exception gives kRimeflowBadId, which is distinct from the engine's own refusal 0.
    return kRimeflowBadId;
  }
}

bool TTorrentClient::deleteTorrent(std::uint32_t torrnt) {
  return fTable.DeleteTorrent(fHandle, torrnt) != 0;
}

TTorrents TTorrentClient::GetTorrents() {
  TTorrents ids;
  const std::uint32_t count = fTable.GetTorrentsCount();
  // Indexes 0 to count−1 are probed and kept only where torrentIsOK is nonzero. For count 4 with
  // index 2 not OK, the result is {0,1,3}.
  for (std::uint32_t i = 0; i < count; ++i)
    if (fTable.torrentIsOK(i) != 0) ids.push_back(i);
  return ids;
}

void TTorrentClient::TorrentInfo(std::uint32_t torrent, TMyTorrent& aInfo) {
  if (torrent == kRimeflowBadId) return;
  // Cleared first, so fields the engine leaves unset read as zero rather than as old values.
  aInfo = TMyTorrent{};
  fTable.GetTorrentInfo(torrent, &aInfo);
}

void TTorrentClient::FileInfo(std::uint32_t torrent, std::uint32_t fnum, TMyFile& aInfo) {
  fTable.GetFileInfo(torrent, fnum, &aInfo);
}

void TTorrentClient::FilePriority(std::uint32_t torrent, std::uint32_t fnum, std::int32_t prio) {
  // -1 is the only negative value skipped; any other negative is converted to a large unsigned
  // priority.
  if (prio == -1) return;
  fTable.SetFilePriority(torrent, fnum, static_cast<std::uint32_t>(prio));
}

bool TTorrentClient::Pause(std::uint32_t torrent) {
  return fTable.TorrentPause(torrent) != 0;
}

bool TTorrentClient::Resume(std::uint32_t torrent) {
  return fTable.TorrentResume(torrent) != 0;
}

bool TTorrentClient::SaveResumeData(std::uint32_t torrent) {
  if (torrent == kRimeflowBadId) return false;
  return fTable.TorrentSaveResumeData(torrent) != 0;
}

bool TTorrentClient::GetAlert(TMyAlert& Alert) {
  return fTable.GetAlert(&Alert) != 0;
}

QString RecordText(const char16_t* aUnits) {
  qsizetype n = 0;
  while (n < static_cast<qsizetype>(kRimeflowNameUnits) && aUnits[n] != u'\0') ++n;
  return QString::fromUtf16(aUnits, n);
}

QString RecordPath(const char16_t* aUnits) {
  return RecordText(aUnits).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void TTorrentClient::TakeChanged(std::vector<std::uint32_t>& aIds) {
  if (!fTable.TakeChangedTorrents) return;
  // Reads in chunks of 1024 appended to aIds. The vector grows by the chunk size, the engine
  // writes into the new tail, and the tail is cut to what it reported; min caps a report larger
  // than the chunk.
  constexpr std::uint32_t kRoom = 1024;
  for (;;) {
    const std::size_t at = aIds.size();
    aIds.resize(at + kRoom);
    const std::uint32_t got = std::min(fTable.TakeChangedTorrents(aIds.data() + at, kRoom), kRoom);
    aIds.resize(at + got);
    // Only a full chunk means more may wait. With 1500 pending, the calls give 1024, then 476, and
    // the loop stops.
    if (got < kRoom) return;
  }
}

bool TTorrentClient::PayloadTotals(std::uint64_t& aDown, std::uint64_t& aUp) {
  if (!fTable.GetPayloadTotals) return false;
  std::uint64_t down = 0, up = 0;
  // Outputs are written only on success, so on failure the caller's values stay as they were.
  if (fTable.GetPayloadTotals(&down, &up) == 0) return false;
  aDown = down;
  aUp = up;
  return true;
}
