// TRimeflowEngine: the session's life (start, close) and the commands on its torrents
// (delete, pause, resume, file priority). The other jobs: _Adds.cpp, _Alerts.cpp, _Snapshot.cpp,
// _Resume.cpp.
#include "TRimeflowEngine.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>

#include "TRimeflowEngine_Slot.h"

namespace rimeflow {

namespace {

// A whole number above 0 from the environment; `otherwise` when unset or anything else.
long long Setting(const char* name, long long otherwise) {
  const char* text = std::getenv(name);
  if (!text || !*text) return otherwise;
  const char* end = text + std::strlen(text);
  long long value = 0;
  const auto [rest, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || rest != end || value <= 0) return otherwise;
  return value;
}

std::chrono::steady_clock::duration ResumeInterval() {
  const long long ms = Setting("RIMEFLOW_RESUME_INTERVAL_MS", 0);
  if (ms == 0) return kResumeInterval;
  return std::chrono::milliseconds(ms);
}

std::chrono::steady_clock::duration CheckLimit() {
  const long long ms = Setting("RIMEFLOW_CHECK_LIMIT_MS", 0);
  if (ms == 0) return kCheckLimit;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::unique_ptr<TRimeflowEngine> TRimeflowEngine::Start(std::uint32_t port) {
  std::optional<TNetworkConfig> config = ReadNetworkConfig(port);
  if (!config) return nullptr;
  try {
    // Peer exchange and metadata serve every torrent. The ban of peers that sent bad data is
    // only of use to a torrent that downloads: each torrent gets it on its own (UseSmartBan).
    lt::session_params params(NetworkSettings(*config), {});
    auto session = std::make_unique<lt::session>(std::move(params));
    session->add_extension(&lt::create_ut_pex_plugin);
    session->add_extension(&lt::create_ut_metadata_plugin);
    session->set_ip_filter(NetworkFilter(*config));
    return std::unique_ptr<TRimeflowEngine>(new TRimeflowEngine(std::move(*config), std::move(session)));
  } catch (...) {
    return nullptr;
  }
}

TRimeflowEngine::TRimeflowEngine(TNetworkConfig config, std::unique_ptr<lt::session> session)
    : fNetwork(std::move(config)),
      fSession(std::move(session)),
      fResumeInterval(ResumeInterval()),
      fChecksAtOnce(static_cast<std::size_t>(
          Setting("RIMEFLOW_CHECKS_AT_ONCE", static_cast<long long>(kChecksAtOnce)))),
      fCheckLimit(CheckLimit()) {
  fReceivedMetric = lt::find_metric_idx("net.recv_payload_bytes");
  fSentMetric = lt::find_metric_idx("net.sent_payload_bytes");
  fSlots.emplace_back();  // id 0 is never used
  fResume.Open();
  fAlertThread = std::thread([this] { AlertLoop(); });
  fAddThread = std::thread([this] { AddLoop(); });
}

TRimeflowEngine::~TRimeflowEngine() {
  Close();
}

void TRimeflowEngine::Close() {
  if (fClosed) return;
  fClosed = true;
  const auto closeDeadline = Clock::now() + kCloseLimit;
  const auto resumeDeadline = closeDeadline - kCloseReserve;
  // Torrents still waiting for their add are left out: their stored data is what it was.
  StopAdding();
  fStopping = true;
  // The alert thread may sleep up to a quiet tick: an alert (an answer to this question) wakes it.
  Quietly([&] { fSession->post_torrent_updates({}); });
  if (fAlertThread.joinable()) fAlertThread.join();

  // Stop transfers first so the saved state is the final one, then write what changed since
  // the last save (saves in flight asked again, and their older answers not waited for alone).
  // Anything still missing at the deadline keeps its earlier resume file.
  fSession->pause();
  std::set<lt::torrent_handle> pending;
  {
    std::unique_lock lock(fLock);
    const auto now = Clock::now();
    for (const auto& [handle, id] : fIds) {
      TSlot& slot = *fSlots[id];
      if (!slot.saving && slot.savesAsked == 0 && !(slot.settled && slot.Unsaved())) continue;
      AskSave(slot, now, true);
      pending.insert(handle);
    }
  }
  // Resume data waits for a flush of its torrent's cache and goes to the sync thread, which
  // syncs the torrent's files and writes it.
  std::set<lt::torrent_handle> flushing;
  const auto waitFlush = [&](const lt::torrent_handle& handle) {
    if (ResumeWaits(handle))
      flushing.insert(handle);
    else
      flushing.erase(handle);
  };
  for (const lt::torrent_handle& handle : std::set<lt::torrent_handle>(pending)) waitFlush(handle);
  std::vector<lt::alert*> alerts;
  while ((!pending.empty() || !flushing.empty()) && Clock::now() < resumeDeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resumeDeadline - Clock::now());
    fSession->wait_for_alert(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(100)));
    fSession->pop_alerts(&alerts);
    for (lt::alert* a : alerts) {
      if (Clock::now() >= resumeDeadline) break;
      if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
        if (pending.count(saved->handle)) {
          bool last = true;
          Quietly([&] { last = ResumeArrived(saved->handle, std::move(saved->params)); });
          if (last) pending.erase(saved->handle);
          waitFlush(saved->handle);
        }
      } else if (auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
        bool last = true;
        Quietly([&] { last = SaveFailed(failed->handle); });
        if (last) pending.erase(failed->handle);
      } else if (auto* flushed = lt::alert_cast<lt::cache_flushed_alert>(a)) {
        Quietly([&] { CacheFlushed(flushed->handle); });
        waitFlush(flushed->handle);
      }
    }
  }
  fSync.WaitIdle(resumeDeadline);
  fSync.Stop();
  {
    std::unique_lock lock(fLock);
    fIds.clear();
    fKeys.clear();
    fSlots.clear();
    fFolders.clear();
    fUnsaved.clear();
    fStray.clear();
  }
  // The proxy's destructor waits for the network thread; trackers get at most
  // stop_tracker_timeout for their "stopped" announces. The wait is bounded by the close's
  // time: libtorrent 2.0.8 returns each finished disk job to its pool in address order,
  // walking the pool's free list, so ending tens of thousands of torrents at once takes
  // seconds (50,000: 5 s and more). Past the deadline the session ends on its own thread
  // and the caller goes on; the resume data is written by then, and the program ends right
  // after the close.
  //
  // The session goes first: its destructor and the proxy's each join the network thread only
  // when they hold its last reference, so the two must not let go of it at the same time
  // (neither would join, and the thread's last owner would end the process). With the session
  // gone, the proxy holds the last reference and joins.
  lt::session_proxy proxy = fSession->abort();
  fSession.reset();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> end = ended->get_future();
  std::thread ender([proxy = std::move(proxy), ended]() mutable {
    pthread_setname_np(pthread_self(), "rimeflow-end");
    { lt::session_proxy last = std::move(proxy); }
    ended->set_value();
  });
  // A second is what the trackers' "stopped" announces get; a round of saves that ran long
  // leaves the end at least kCloseReserve.
  const auto endBy =
      std::max(std::min(closeDeadline, Clock::now() + kSessionEndLimit), Clock::now() + kCloseReserve);
  if (end.wait_until(endBy) == std::future_status::ready) {
    ender.join();
  } else {
    ender.detach();
  }
}

bool TRimeflowEngine::Delete(std::uint32_t id) {
  std::lock_guard command(fCommandLock);
  lt::torrent_handle handle;
  lt::sha1_hash key;
  std::filesystem::path partFile;
  bool adding = false;
  {
    std::unique_lock lock(fLock);
    if (id == 0 || id >= fSlots.size() || !fSlots[id]) return false;
    handle = fSlots[id]->handle;
    key = fSlots[id]->key;
    adding = fSlots[id]->adding;
    if (fSlots[id]->pending)
      partFile = std::filesystem::path(fSlots[id]->pending->save_path) / ("." + HexKey(key) + ".parts");
    fIds.erase(handle);
    fKeys.erase(key);
    fUnsaved.erase(id);
    fSlots[id].reset();
  }
  CheckEnded({id});
  // On its way into the session: the session takes the add before this question, so the
  // torrent is found and goes now (a later add of the same torrent must not meet it).
  if (adding) Quietly([&] { handle = fSession->find_torrent(key); });
  if (handle.is_valid()) {
    try {
      // The part file (".<info-hash>.parts" in the save folder) holds pieces of switched-off
      // files; it is the engine's own and goes with the torrent. The user's files stay.
      fSession->remove_torrent(handle, lt::session::delete_partfile);
    } catch (...) {
    }
  } else if (!partFile.empty()) {
    // Never handed to the session: a part file of an earlier run goes all the same.
    std::error_code ec;
    std::filesystem::remove(partFile, ec);
  }
  std::lock_guard resumeLock(fResumeLock);
  fResume.Remove(HexKey(key));
  return true;
}

bool TRimeflowEngine::SetFilePriority(std::uint32_t id, std::uint32_t file, std::uint32_t priority) {
  std::lock_guard command(fCommandLock);
  BindEarly(id);
  lt::torrent_handle handle;
  lt::file_index_t engineFile{};
  bool unchanged = false;
  {
    std::unique_lock lock(fLock);
    if (id >= fSlots.size() || !fSlots[id] || file >= fSlots[id]->files.size()) return false;
    TFileFigures& record = fSlots[id]->files[file];
    const std::uint32_t current = record.priority;
    unchanged = EnginePriority(current) == EnginePriority(priority);
    record.priority = priority;
    NoteChanged(id, *fSlots[id]);
    handle = fSlots[id]->handle;
    engineFile = fSlots[id]->EngineFile(file);
    if (!unchanged && handle.is_valid()) {
      fSlots[id]->changed = true;
      fUnsaved.insert(id);
    }
  }
  // Only a real change reaches libtorrent; a pending torrent takes it from the records.
  if (!unchanged && handle.is_valid()) {
    Quietly([&] { handle.file_priority(engineFile, EnginePriority(priority)); });
  }
  return true;
}

bool TRimeflowEngine::Pause(std::uint32_t id) {
  std::lock_guard command(fCommandLock);
  BindEarly(id);
  lt::torrent_handle handle;
  {
    std::unique_lock lock(fLock);
    if (id >= fSlots.size() || !fSlots[id]) return false;
    TSlot& slot = *fSlots[id];
    slot.paused = true;
    NoteChanged(id, slot);
    slot.info.download_rate = slot.info.upload_rate = 0;
    slot.info.download_payload_rate = slot.info.upload_payload_rate = 0;
    handle = slot.handle;
    if (handle.is_valid()) {
      // Progress not saved yet goes at the next tick, once the pause has taken effect.
      slot.saveSoon = true;
      fUnsaved.insert(id);
    }
  }
  if (!handle.is_valid()) return true;  // pending: it is added paused
  Quietly([&] {
    handle.unset_flags(lt::torrent_flags::auto_managed);
    handle.pause();
  });
  return true;
}

bool TRimeflowEngine::Resume(std::uint32_t id) {
  std::lock_guard command(fCommandLock);
  BindEarly(id);
  lt::torrent_handle handle;
  bool recheck = false;
  {
    std::unique_lock lock(fLock);
    if (id >= fSlots.size() || !fSlots[id]) return false;
    TSlot& slot = *fSlots[id];
    if (slot.fault && slot.fault->vanished) {
      // Stopped because its folder or files were gone: it goes on once the folder is there
      // again, and checks what is on disk first, so what was lost is fetched again.
      if (!IsFolder(*slot.folder)) return true;
      slot.fault.reset();
      slot.watch.reset();
      recheck = true;
    }
    slot.paused = false;
    NoteChanged(id, slot);
    handle = slot.handle;
    if (slot.fault) {
      slot.fault->written.clear();
      if (slot.fault->error) {
        slot.fault->error.clear();
        slot.fault->errorPath.clear();
        slot.fault->awaitingError = true;
      }
    }
  }
  if (!handle.is_valid()) return true;  // pending: it is added running
  // A torrent stopped by an error starts again from where it was: the cause may be gone. A
  // failed write (a full disk) left it in upload mode, which libtorrent leaves on its own only
  // for auto-managed torrents.
  Quietly([&] {
    handle.clear_error();
    handle.unset_flags(lt::torrent_flags::auto_managed | lt::torrent_flags::upload_mode);
    if (recheck) handle.force_recheck();
    handle.resume();
  });
  return true;
}

lt::torrent_handle TRimeflowEngine::HandleOf(std::uint32_t id) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return {};
  return fSlots[id]->handle;
}

}  // namespace rimeflow
