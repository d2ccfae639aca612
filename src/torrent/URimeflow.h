// The engine binding: the table of the engine library's 13 functions (TRimeflowTable), loaded
// from librimeflow.so or faked, and the client over it (TTorrentClient).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "engine/rimeflow.h"

// The 13 entry points of the engine library. Filled from librimeflow.so at start
// (RimeflowLibrary), or by a fake in tests.
struct TRimeflowTable {
  std::uint32_t (*InitTrack)(std::uint32_t PortA, std::uint32_t PortB) = nullptr;
  std::uint32_t (*CloseTrack)(std::uint32_t Handle) = nullptr;
  std::uint32_t (*AddTorrent)(std::uint32_t Handle, const char16_t* SavePath, const char16_t* TorrentFile,
                              std::uint32_t Reserved) = nullptr;
  std::uint32_t (*DeleteTorrent)(std::uint32_t Handle, std::uint32_t Torrent) = nullptr;
  std::uint32_t (*GetTorrentsCount)() = nullptr;
  std::uint32_t (*torrentIsOK)(std::uint32_t Index) = nullptr;
  std::uint32_t (*GetTorrentInfo)(std::uint32_t Torrent, TMyTorrent* Info) = nullptr;
  std::uint32_t (*GetFileInfo)(std::uint32_t Torrent, std::uint32_t FileIndex, TMyFile* Info) = nullptr;
  std::uint32_t (*SetFilePriority)(std::uint32_t Torrent, std::uint32_t FileIndex,
                                   std::uint32_t Priority) = nullptr;
  std::uint32_t (*TorrentPause)(std::uint32_t Torrent) = nullptr;
  std::uint32_t (*TorrentResume)(std::uint32_t Torrent) = nullptr;
  std::uint32_t (*TorrentSaveResumeData)(std::uint32_t Torrent) = nullptr;
  std::uint32_t (*GetAlert)(TMyAlert* Alert) = nullptr;

  // The library's two readers of the program's own, beside the 13 (see rimeflow.h). Null when
  // the library has none: the refresh then reads quiet torrents in turns and counts bytes from
  // speeds. IsComplete does not ask for them.
  std::uint32_t (*TakeChangedTorrents)(std::uint32_t* Ids, std::uint32_t Room) = nullptr;
  std::uint32_t (*GetPayloadTotals)(std::uint64_t* Down, std::uint64_t* Up) = nullptr;

  bool IsComplete() const;
};

// The table of the real library, loaded once: first librimeflow.so beside the program,
// then the system's library path. When the library or one of its names is missing, every
// entry is a stand-in that answers 0 (the engine "did not start") and RimeflowLoadError()
// says why.
const TRimeflowTable& RimeflowLibrary();
QString RimeflowLoadError();

using TTorrents = std::vector<std::uint32_t>;

// The only gateway to the engine: one method per export, one engine handle for the run.
//
// Ids: the engine's ids are the indexes i below GetTorrentsCount() with torrentIsOK(i) != 0.
// 0xFFFFFFFF (kRimeflowBadId) is what addTorrent gives when the call itself fails;
// TorrentInfo and SaveResumeData never pass it to the engine, the others pass it on.
//
// Destroying the client closes the engine and then ends the process with exit code 0:
// it is the last act of a run. The terminator is injectable so tests can watch it instead.
class TTorrentClient {
 public:
  using TTerminator = std::function<void(int aExitCode)>;

  TTorrentClient(std::uint32_t PortA, std::uint32_t PortB);
  TTorrentClient(std::uint32_t PortA, std::uint32_t PortB, const TRimeflowTable& aTable,
                 TTerminator aTerminator);
  virtual ~TTorrentClient();

  TTorrentClient(const TTorrentClient&) = delete;
  TTorrentClient& operator=(const TTorrentClient&) = delete;

  std::uint32_t handle() const { return fHandle; }

  // On a refusal (0 or kRimeflowBadId) *aRefusal, when given, gets the engine's reason, one of
  // the kRimeflowRefused* values (kRimeflowRefusedOther when the engine gave none).
  std::uint32_t addTorrent(const QString& SavePath, const QString& FileName,
                           std::uint32_t* aRefusal = nullptr);
  bool deleteTorrent(std::uint32_t torrnt);
  TTorrents GetTorrents();
  // Clears aInfo and lets the engine fill it; for kRimeflowBadId aInfo stays as given.
  void TorrentInfo(std::uint32_t torrent, TMyTorrent& aInfo);
  // Lets the engine fill aInfo; the record is not cleared first.
  void FileInfo(std::uint32_t torrent, std::uint32_t fnum, TMyFile& aInfo);
  // -1 leaves the priority as it is and makes no call.
  void FilePriority(std::uint32_t torrent, std::uint32_t fnum, std::int32_t prio);
  bool Pause(std::uint32_t torrent);
  bool Resume(std::uint32_t torrent);
  bool SaveResumeData(std::uint32_t torrent);
  bool GetAlert(TMyAlert& Alert);
  // The engine tells which torrents changed (TakeChanged) and what the torrents received and
  // sent (PayloadTotals).
  bool TellsChanges() const { return fTable.TakeChangedTorrents != nullptr; }
  bool TellsPayload() const { return fTable.GetPayloadTotals != nullptr; }
  // Appends the ids of the torrents whose records or error changed since the last call, each
  // once; nothing without TellsChanges.
  void TakeChanged(std::vector<std::uint32_t>& aIds);
  // Bytes received from and sent to peers this run; false (both left alone) when the engine
  // cannot tell.
  bool PayloadTotals(std::uint64_t& aDown, std::uint64_t& aUp);

  // Exits the process at once, skipping every further clean-up.
  static void DefaultTerminator(int aExitCode);

 private:
  std::uint32_t fHandle = 0;
  const TRimeflowTable& fTable;
  TTerminator fTerminator;
};

// Text of a record field: the code units up to the first NUL, at most 255.
QString RecordText(const char16_t* aUnits);
// A file's path inside its torrent with the program's "/" separators ("a\b.txt" -> "a/b.txt").
QString RecordPath(const char16_t* aUnits);
