// Inside the engine only: a torrent's slot (TRimeflowEngine::TSlot) with the figures it keeps,
// and what the files of TRimeflowEngine share: the figures of its tick, its gate and its
// policies, and small conversions.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "EngineWatch.h"
#include "TRimeflowEngine.h"
#include "rimeflow.h"

namespace rimeflow {

// How often libtorrent is asked for the torrents whose status changed: kTick while anything
// happens, kQuietTick once nothing has for kQuietAfter (no status changed, no other alert).
// Any alert brings the short tick back at once.
inline constexpr auto kTick = std::chrono::milliseconds(250);
inline constexpr auto kQuietTick = std::chrono::milliseconds(1000);
inline constexpr auto kQuietAfter = std::chrono::seconds(2);
// Pieces verified since a torrent's last save are saved once that save is kResumeInterval
// old (RIMEFLOW_RESUME_INTERVAL_MS, in milliseconds, replaces it) or once they make
// kResumeBytes: what a crash can cost a download.
inline constexpr auto kResumeInterval = std::chrono::seconds(30);
inline constexpr std::int64_t kResumeBytes = 64 * 1024 * 1024;
// Adds handed to the session whose answer has not been taken yet: bounds the burst of
// add_torrent_alerts (well inside the alert queue) and what waits in the session's queue.
inline constexpr int kAddsInFlight = 1000;
// The check gate (see the header): at most kChecksAtOnce torrents handed over and not past the
// check of their resume data; one that has not got past it kCheckLimit after it was handed
// over no longer counts.
inline constexpr std::size_t kChecksAtOnce = 100;
inline constexpr auto kCheckLimit = std::chrono::seconds(5);
// Running torrents' folders and files are looked at this often, and this soon after they
// verified pieces (see WatchPlaces).
inline constexpr auto kWatchInterval = std::chrono::seconds(5);
inline constexpr auto kWatchAfterPieces = std::chrono::seconds(1);
// A round of the slow looks takes at most this many torrents' top entries.
inline constexpr std::size_t kLooksPerRound = 500;
// After an add, the add thread waits this long for the next one before it sleeps until woken.
inline constexpr auto kAddLinger = std::chrono::milliseconds(2);
// A status that came before its torrent's handle was noted is kept this long for it.
inline constexpr auto kStrayLife = std::chrono::seconds(10);
// Close takes at most kCloseLimit; the resume data round ends kCloseReserve before it, which
// is left for the session's end.
inline constexpr auto kCloseLimit = std::chrono::seconds(3);
inline constexpr auto kCloseReserve = std::chrono::milliseconds(500);
// The most the close waits for the session's own end once the resume data is written.
inline constexpr auto kSessionEndLimit = std::chrono::seconds(1);

// Calls on a handle throw once libtorrent has dropped the torrent; that is never an error here.
template <typename Fn>
void Quietly(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

inline std::uint64_t Bytes(std::int64_t bytes) {
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

inline lt::download_priority_t EnginePriority(std::uint32_t priority) {
  switch (priority) {
    case static_cast<std::uint32_t>(TFilePriority::Skip):
      return lt::dont_download;
    case static_cast<std::uint32_t>(TFilePriority::Normal):
      return lt::default_priority;
    default:
      return lt::top_priority;
  }
}

// The program's value of a priority that libtorrent holds (resume data keeps libtorrent's).
inline std::uint32_t ProgramPriority(lt::download_priority_t priority) {
  if (priority == lt::dont_download) return static_cast<std::uint32_t>(TFilePriority::Skip);
  if (priority <= lt::default_priority) return static_cast<std::uint32_t>(TFilePriority::Normal);
  return static_cast<std::uint32_t>(TFilePriority::Raised);
}

// The name of a torrent's resume data: its best info-hash (the v2 one cut to 20 bytes when it
// has one) in hex.
inline std::string HexKey(const lt::sha1_hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t byte : hash) {
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 15]);
  }
  return key;
}

// A torrent's record kept as the record's head (rimeflow.h) and its name, and a file's record
// without its path: most texts are far shorter than a record's 255 units, so they are kept at
// their own length and put into the record at each read.
struct TTorrentFigures : TMyTorrentHead {
  std::u16string Name;
};

struct TFileFigures {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t file_base = 0;
  std::uint64_t mtime = 0;
  std::uint32_t priority = 0;
  // Whether the file's completion is on disk (TSlot::kOnDisk, kHeld, kFlushing); not a part
  // of the record.
  std::uint8_t state = 0;
  std::uint64_t Downloaded = 0;
  std::u16string path;
};

// Whether two heads hold the same numbers: what a status may change.
inline bool SameHead(const TMyTorrentHead& a, const TMyTorrentHead& b) {
  return std::memcmp(&a, &b, kRimeflowHeadBytes) == 0;
}

struct TRimeflowEngine::TSlot {
  lt::torrent_handle handle;
  lt::sha1_hash key;                    // the best info-hash, as the session finds the torrent
  const std::string* folder = nullptr;  // the save folder, one of the engine's fFolders
  int pieceLength = 0;
  TTorrentFigures info;
  std::vector<TFileFigures> files;
  // Program file index -> libtorrent's, where pad files lie between; empty when they are the
  // same (EngineFile).
  std::vector<lt::file_index_t> engineFiles;
  bool paused = false;
  // The progress shown is the resume data's, until libtorrent has checked that data.
  bool showsStored = false;
  // What the add thread hands to the session; empty once it has (or the session refused it).
  std::unique_ptr<lt::add_torrent_params> pending;
  // Handed to the session, its handle not bound yet.
  bool adding = false;
  // Has libtorrent's ban of peers that send bad data: a torrent that needs nothing from its
  // peers goes without it until it downloads.
  bool smartBan = false;
  // Its id waits in fChanged for the program.
  bool listedChanged = false;

  // Figures of the last status: verified pieces, bytes done (blocks of unfinished pieces
  // included), and whether libtorrent has its data back (no check running).
  int pieces = 0;
  std::int64_t done = 0;
  bool settled = false;
  int progressPieces = 0;       // the verified pieces that the file records show
  std::int64_t wantedDone = 0;  // total_wanted_done of the last status

  // A file is shown complete only once its data is on disk: libtorrent counts a piece when
  // its hash passes, before its blocks are written into the file. A file found complete is
  // held one byte short until a flush of the torrent's cache asked after that
  // (flush_cache -> cache_flushed_alert) has written everything libtorrent had.
  // Each file's state says kOnDisk once its completion has been flushed, kHeld while it is
  // complete and waits for a flush, kFlushing while the flush in flight was asked for it.
  bool flushAsked = false;
  // The engine's flushes of the torrent's cache, numbered from 1: asked and answered so far,
  // the one that answers the held files, and the last of those handed to the sync thread.
  std::uint32_t flushesAsked = 0;
  std::uint32_t flushesAnswered = 0;
  std::uint32_t heldFlush = 0;
  std::uint32_t heldSyncing = 0;
  // Resume data that waits for flush resumeFlush before it is synced and written.
  std::unique_ptr<lt::add_torrent_params> resumeWaiting;
  std::uint32_t resumeFlush = 0;
  // The torrent's files, to sync their data.
  std::shared_ptr<const lt::torrent_info> torrent;
  // The stored resume data: its verified pieces and the bytes done when it was asked for
  // (-1 until known). A torrent that differs from them has something unsaved.
  int savedPieces = 0;
  std::int64_t savedDone = -1;
  std::int64_t askedDone = 0;    // `done` when the save in flight was asked for
  bool changed = false;          // file priorities changed since the last save
  bool saveSoon = false;         // paused: unsaved progress goes at the next tick
  bool saving = false;           // a save is asked for and not answered yet
  std::uint16_t savesAsked = 0;  // questions for resume data libtorrent has not answered yet
  std::chrono::steady_clock::time_point lastSave{};

  // The error that stopped the torrent (a file that cannot be written, a full disk) and the
  // path libtorrent named with it. After a resume, errors of older statuses are not taken
  // until a status without one or a new error alert comes. Made at the first error: most
  // torrents never have one.
  struct TFault {
    lt::error_code error;
    lt::file_index_t errorFile{-1};
    std::string errorPath;
    // The first failed write since the last resume. libtorrent keeps a torrent whose write
    // failed for want of room or rights running in upload mode, with no error of its own or
    // with one of a later read: this is then the error that stopped it.
    lt::error_code written;
    bool awaitingError = false;
    // The torrent's folder or files are gone: the error stays until a resume finds the
    // folder again.
    bool vanished = false;
  };
  std::unique_ptr<TFault> fault;
  // The save folder and the top entry of the files as first seen; made at the first look.
  struct TWatch {
    TPlace folder;
    TPlace top;
  };
  std::unique_ptr<TWatch> watch;
  bool HasError() const { return fault && fault->error; }
  TFault& Fault() {
    if (!fault) fault = std::make_unique<TFault>();
    return *fault;
  }

  static constexpr std::uint8_t kOnDisk = 1;
  static constexpr std::uint8_t kHeld = 2;
  static constexpr std::uint8_t kFlushing = 4;
  bool OnDisk(std::size_t i) const { return files[i].state & kOnDisk; }
  bool Held(std::size_t i) const { return files[i].state & kHeld; }
  void SetHeld(std::size_t i, bool held) {
    std::uint8_t& state = files[i].state;
    state = static_cast<std::uint8_t>(held ? state | kHeld : state & ~kHeld);
  }
  lt::file_index_t EngineFile(std::size_t i) const {
    return engineFiles.empty() ? lt::file_index_t(static_cast<int>(i)) : engineFiles[i];
  }
  std::size_t EngineIndex(std::size_t i) const {
    return static_cast<std::size_t>(static_cast<int>(EngineFile(i)));
  }

  bool Unsaved() const { return changed || pieces != savedPieces || (savedDone >= 0 && done != savedDone); }
};

}  // namespace rimeflow
