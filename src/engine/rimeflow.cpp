// The 13 exports and the program's own two: argument checks, the engine's life, and no exception ever leaves.
#include "rimeflow.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "EngineText.h"
#include "TRimeflowEngine.h"

namespace {

// The open engine and its handle. Every export holds gLock shared while it uses the engine;
// InitTrack and CloseTrack take it exclusively only to swap the engine in or out, so a
// closing engine is never reached by a late call.
std::shared_mutex gLock;
// Null whenever no engine is open; CloseTrack moves it out so Close runs after the exclusive lock
// is released and any export arriving later sees null and returns 0.
std::unique_ptr<rimeflow::TRimeflowEngine> gEngine;
std::uint32_t gHandle = 0;
// Keeps counting across CloseTrack, so a handle of an earlier engine never equals the new one's
// until the 32-bit counter wraps.
std::uint32_t gLastHandle = 0;

// The refusal of the calling thread's last AddTorrent; atype 0 when there is none.
thread_local TMyAlert tLastRefusal{};

// For exports without a handle: 0 when no engine is open or when anything throws, the same 0 as an
// engine call that fails, so a caller cannot tell these cases apart.
template <typename Fn>
std::uint32_t WithEngine(Fn&& fn) noexcept {
  try {
    std::shared_lock lock(gLock);
    if (!gEngine) return 0;
    return fn(*gEngine);
  } catch (...) {
    return 0;
  }
}

// Also refuses handle 0 and any handle but the open engine's, for example a handle kept from
// before a CloseTrack.
template <typename Fn>
std::uint32_t WithEngine(std::uint32_t handle, Fn&& fn) noexcept {
  try {
    std::shared_lock lock(gLock);
    if (!gEngine || handle == 0 || handle != gHandle) return 0;
    return fn(*gEngine);
  } catch (...) {
    return 0;
  }
}

}  // namespace

RIMEFLOW_API std::uint32_t InitTrack(std::uint32_t /*PortA*/, std::uint32_t PortB) {
  try {
    std::unique_lock lock(gLock);
    // Repeated calls while open return the same handle and start no second engine; PortB is then
    // ignored.
    if (gEngine) return gHandle;
    gEngine = rimeflow::TRimeflowEngine::Start(PortB);
    if (!gEngine) return 0;
    // Skips 0 on wrap: gLastHandle 0xFFFFFFFF increments to 0 and becomes 1, so 0 keeps meaning
    // "no engine".
    if (++gLastHandle == 0) gLastHandle = 1;
    gHandle = gLastHandle;
    return gHandle;
  } catch (...) {
    return 0;
  }
}

RIMEFLOW_API std::uint32_t CloseTrack(std::uint32_t Handle) {
  try {
    std::unique_ptr<rimeflow::TRimeflowEngine> engine;
    {
      std::unique_lock lock(gLock);
      if (!gEngine || Handle == 0 || Handle != gHandle) return 0;
      // From here gEngine is null, so exports waiting on the shared lock return 0 instead of
      // reaching the closing engine; the moved-out engine is destroyed when the try block ends.
      engine = std::move(gEngine);
      gHandle = 0;
    }
    engine->Close();
    return 1;
  } catch (...) {
    return 0;
  }
}

RIMEFLOW_API std::uint32_t AddTorrent(std::uint32_t Handle, const char16_t* SavePath,
                                      const char16_t* TorrentFile, std::uint32_t /*Reserved*/) {
  // Starts as Other so a failed conversion, no open engine or a wrong handle report
  // kRimeflowRefusedOther; e.Add replaces it when the engine itself refuses.
  std::uint32_t reason = kRimeflowRefusedOther;
  std::string folder;
  std::string file;
  std::uint32_t id = 0;
  try {
    // Both paths are converted before the lock is taken; if either conversion fails the engine is
    // not asked.
    if (rimeflow::Utf16ToUtf8(SavePath, folder) && rimeflow::Utf16ToUtf8(TorrentFile, file)) {
      id = WithEngine(Handle, [&](rimeflow::TRimeflowEngine& e) { return e.Add(folder, file, &reason); });
    }
  } catch (...) {
    id = 0;
  }
  // Every call resets this thread's refusal, so a success clears an earlier one that was never
  // read.
  tLastRefusal = {};
  if (id == 0) {
    tLastRefusal.atype = kRimeflowAlertAddRefused;
    tLastRefusal.Error = reason;
    try {
      // The name is cut to kMaxInputUnits units and at most 1024 of the 1025 units are offered, so
      // the last unit keeps the zero from the reset above; if building it throws, the refusal is
      // still reported with an empty text.
      if (TorrentFile) {
        std::u16string name(
            TorrentFile,
            std::min<std::size_t>(std::char_traits<char16_t>::length(TorrentFile), rimeflow::kMaxInputUnits));
        rimeflow::CopyToField(name, tLastRefusal.text, std::size(tLastRefusal.text) - 1);
      }
    } catch (...) {
    }
  }
  return id;
}

RIMEFLOW_API std::uint32_t DeleteTorrent(std::uint32_t Handle, std::uint32_t Torrent) {
  return WithEngine(Handle, [&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.Delete(Torrent); });
}

RIMEFLOW_API std::uint32_t GetTorrentsCount() {
  return WithEngine([](rimeflow::TRimeflowEngine& e) { return e.SlotCount(); });
}

RIMEFLOW_API std::uint32_t torrentIsOK(std::uint32_t Index) {
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.IsLive(Index); });
}

RIMEFLOW_API std::uint32_t GetTorrentInfo(std::uint32_t Torrent, TMyTorrent* Info) {
  // A null record is refused before the lock is taken.
  if (!Info) return 0;
  return WithEngine(
      [&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.TorrentInfo(Torrent, Info); });
}

RIMEFLOW_API std::uint32_t GetFileInfo(std::uint32_t Torrent, std::uint32_t FileIndex, TMyFile* Info) {
  if (!Info) return 0;
  return WithEngine(
      [&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.FileInfo(Torrent, FileIndex, Info); });
}

RIMEFLOW_API std::uint32_t SetFilePriority(std::uint32_t Torrent, std::uint32_t FileIndex,
                                           std::uint32_t Priority) {
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t {
    return e.SetFilePriority(Torrent, FileIndex, Priority);
  });
}

RIMEFLOW_API std::uint32_t TorrentPause(std::uint32_t Torrent) {
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.Pause(Torrent); });
}

RIMEFLOW_API std::uint32_t TorrentResume(std::uint32_t Torrent) {
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.Resume(Torrent); });
}

RIMEFLOW_API std::uint32_t TorrentSaveResumeData(std::uint32_t Torrent) {
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t { return e.SaveResumeData(Torrent); });
}

RIMEFLOW_API std::uint32_t GetAlert(TMyAlert* Alert) {
  if (!Alert) return 0;
  // Answered from thread-local storage without the lock or the engine, so it works even after
  // CloseTrack; reading it clears it, so it is reported once.
  if (tLastRefusal.atype != 0) {
    std::memcpy(Alert, &tLastRefusal, sizeof(TMyAlert));
    tLastRefusal = {};
    return 1;
  }
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t {
    TMyAlert found{};
    // Alert->torrent is read as input before anything is written; found is staged so the caller's
    // record stays untouched when the torrent has no error.
    if (!e.TorrentError(Alert->torrent, &found)) return 0;
    std::memcpy(Alert, &found, sizeof(TMyAlert));
    return 1;
  });
}

RIMEFLOW_API std::uint32_t TakeChangedTorrents(std::uint32_t* Ids, std::uint32_t Room) {
  // A null buffer or Room 0 returns 0 without asking the engine, so nothing pending is consumed.
  if (!Ids || Room == 0) return 0;
  return WithEngine([&](rimeflow::TRimeflowEngine& e) { return e.TakeChanged(Ids, Room); });
}

RIMEFLOW_API std::uint32_t GetPayloadTotals(std::uint64_t* Down, std::uint64_t* Up) {
  if (!Down || !Up) return 0;
  return WithEngine([&](rimeflow::TRimeflowEngine& e) -> std::uint32_t {
    e.PayloadTotals(Down, Up);
    return 1;
  });
}
