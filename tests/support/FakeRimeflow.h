#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "torrent/URimeflow.h"

namespace mttest {

// A scriptable stand-in for the engine library, reached through a TRimeflowTable.
// One fake is live at a time (the table's entries are plain functions that find it).
//
//   FakeRimeflow fake;
//   fake.onAdd = [](const QString&, const QString&) { return FakeTorrent{"a", {{100, "a.bin"}}}; };
//   TTorrentClient client(80, 6881, fake.table(), [](int) {});
struct FakeFile {
  std::uint64_t size = 0;
  QString path;  // with "\" separators, as the engine reports it
  std::uint32_t priority = 1;
  std::uint64_t downloaded = 0;
};

struct FakeTorrent {
  QString name;
  std::vector<FakeFile> files;
  bool paused = false;
  std::uint32_t seeds = 0;
  std::uint32_t downloadRate = 0;
  std::uint32_t uploadRate = 0;
  QString savePath;
  QString torrentFile;
  // Stopped by an error with this system error number (GetAlert) until TorrentResume.
  bool stoppedByError = false;
  std::uint32_t errorNumber = 0;
  // The downloaded bytes the torrent's record gives, when not the sum over its files (the
  // engine updates a record before its files' progress).
  std::optional<std::uint64_t> recordDown;
};

class FakeRimeflow {
 public:
  FakeRimeflow();
  ~FakeRimeflow();
  FakeRimeflow(const FakeRimeflow&) = delete;
  FakeRimeflow& operator=(const FakeRimeflow&) = delete;

  const TRimeflowTable& table() const { return fTable; }

  // Scripting. Guard with lock() when a test changes them while other threads call in.
  std::uint32_t initHandle = 7;
  // What AddTorrent makes of a call: a torrent to hold, or nothing for a refusal (id 0).
  // Default: one file of 1000 bytes named after the .torrent file.
  std::function<std::optional<FakeTorrent>(const QString& aSavePath, const QString& aFile)> onAdd;
  // The reason GetAlert gives for a refused add (once, right after it, like the engine).
  std::uint32_t refusal = kRimeflowRefusedMalformed;
  bool addThrows = false;
  bool closeThrows = false;
  std::uint32_t pauseResult = 1;
  std::uint32_t resumeResult = 1;
  std::uint32_t deleteResult = 1;
  // Ids handed out from here on; a test may set it to leave gaps.
  std::uint32_t nextId = 1;

  // Runs after each GetAlert for a torrent has answered (on the calling thread, the fake's
  // lock let go), so a test can act between a refresh's reading and its use.
  std::function<void(std::uint32_t aTorrent)> afterGetAlert;

  std::map<std::uint32_t, FakeTorrent> torrents;
  // Slots reported by GetTorrentsCount; by default one above the highest id ever given.
  std::optional<std::uint32_t> countOverride;
  std::vector<std::string> calls;

  // The library's readers of the program's own (TakeChangedTorrents, GetPayloadTotals) are
  // missing from the table until TellChanges: then pause, resume and a file priority set note
  // their torrent as changed, and a test that changes `torrents` itself says so with Changed.
  void TellChanges();
  void Changed(std::uint32_t aId);
  bool tellsChanges = false;
  std::vector<std::uint32_t> changed;  // noted, not taken yet (each id once)
  std::uint64_t payloadDown = 0;       // what GetPayloadTotals reports
  std::uint64_t payloadUp = 0;

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(fMutex); }
  // Number of logged calls whose text starts with aPrefix ("AddTorrent", "SetFilePriority(3,").
  int CountCalls(const std::string& aPrefix);

  static FakeRimeflow* Current();

  std::uint32_t highestId = 0;
  // The refusal GetAlert has still to report; atype 0 when none.
  TMyAlert pendingAlert{};

 private:
  std::recursive_mutex fMutex;
  TRimeflowTable fTable;
};

// Writes aText into a record's UTF-16 field (cut at 255 units, no NUL when full).
void FillUnits(char16_t* aUnits, const QString& aText);

}  // namespace mttest
