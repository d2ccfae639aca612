// TRimeflowEngine: the alert thread. It asks for the changed statuses at each tick and takes
// them into the snapshot, reads the file progress of torrents that verified pieces, holds a
// file complete until its data is on disk (the flushes of a torrent's cache), and looks at
// the running torrents' folders.
#include "TRimeflowEngine.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/torrent_status.hpp>

#include "EngineSync.h"
#include "TRimeflowEngine_Slot.h"

namespace rimeflow {

namespace {

std::uint32_t Rate(int rate) {
  return rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
}

// A torrent that starts to download gets libtorrent's ban of peers that send bad data.
void UseSmartBan(lt::torrent_handle handle) {
  Quietly([&] { handle.add_extension(&lt::create_smart_ban_plugin); });
}

// The errors of a failed write for which libtorrent stops downloading a torrent but leaves it
// running in upload mode (a full disk, a read-only file system, no permission, too large).
bool StopsWrites(const lt::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::no_space_on_device || error == errc::read_only_file_system ||
         error == errc::permission_denied || error == errc::operation_not_permitted ||
         error == errc::file_too_large;
}

}  // namespace

void TRimeflowEngine::AlertLoop() {
  ::pthread_setname_np(::pthread_self(), "rimeflow-alerts");
  std::vector<lt::alert*> alerts;
  auto nextTick = Clock::now();
  auto lastNews = Clock::now();
  while (!fStopping) {
    // An alert wakes the thread at once; otherwise it sleeps until the next tick.
    const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
    fSession->wait_for_alert(std::clamp(untilTick, std::chrono::milliseconds(1),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(kQuietTick)));
    fSession->pop_alerts(&alerts);
    const auto now = Clock::now();
    for (lt::alert* a : alerts) {
      // The answers to the tick's own questions are no news.
      const auto* update = lt::alert_cast<lt::state_update_alert>(a);
      if (update && update->status.empty()) continue;
      if (lt::alert_cast<lt::session_stats_alert>(a) || lt::alert_cast<lt::session_stats_header_alert>(a))
        continue;
      lastNews = now;
      nextTick = std::min(nextTick, now + kTick);
      break;
    }
    HandleAlerts(alerts);
    try {
      Tick(nextTick, now - lastNews >= kQuietAfter);
    } catch (...) {
      // A torrent removed between the lookup and the call; the next tick sees it gone.
    }
  }
}

void TRimeflowEngine::Tick(Clock::time_point& nextTick, bool quiet) {
  const auto now = Clock::now();
  if (now < nextTick) return;
  nextTick = now + (quiet ? kQuietTick : kTick);
  ReadPeersMoved();
  // Only the torrents whose status changed since the last call come back (state_update_alert).
  fSession->post_torrent_updates({});
  fSession->post_session_stats();
  SaveDue(now);
  if (now >= fNextWatch) {
    fLastWatch = now;
    fNextWatch = now + kWatchInterval;
    fWatchSoon.clear();
    WatchPlaces(nullptr);
  } else if (!fWatchSoon.empty() && now - fLastWatch >= kWatchAfterPieces) {
    fLastWatch = now;
    WatchPlaces(&fWatchSoon);
    fWatchSoon.clear();
  }
}

void TRimeflowEngine::HandleAlerts(const std::vector<lt::alert*>& alerts) {
  // Handles first: a torrent's later alerts then find it.
  std::vector<lt::add_torrent_alert*> added;
  for (lt::alert* a : alerts) {
    if (auto* add = lt::alert_cast<lt::add_torrent_alert>(a)) added.push_back(add);
  }
  if (!added.empty()) Quietly([&] { BindAdded(added); });
  // Torrents past the check of their resume data leave the check gate.
  std::vector<lt::torrent_handle> checked;
  for (lt::alert* a : alerts) {
    const auto* change = lt::alert_cast<lt::state_changed_alert>(a);
    if (change && change->state != lt::torrent_status::checking_resume_data)
      checked.push_back(change->handle);
  }
  if (!checked.empty()) {
    std::vector<std::uint32_t> ids;
    {
      std::shared_lock lock(fLock);
      for (const lt::torrent_handle& handle : checked) {
        const auto it = fIds.find(handle);
        if (it != fIds.end()) ids.push_back(it->second);
      }
    }
    CheckEnded(ids);
  }
  for (lt::alert* a : alerts) {
    Quietly([&] { HandleAlert(a); });
  }
  // A peer that came or went: the torrent's status is read at the next tick.
  for (lt::alert* a : alerts) {
    switch (a->type()) {
      case lt::peer_connect_alert::alert_type:
      case lt::peer_disconnected_alert::alert_type:
      case lt::peer_error_alert::alert_type: {
        const auto* peer = static_cast<const lt::peer_alert*>(a);
        if (peer->handle.is_valid()) fPeersMoved.insert(peer->handle);
        break;
      }
      default:
        break;
    }
  }
}

void TRimeflowEngine::HandleAlert(lt::alert* a) {
  if (auto* update = lt::alert_cast<lt::state_update_alert>(a)) {
    ApplyStatus(update->status);
  } else if (auto* stats = lt::alert_cast<lt::session_stats_alert>(a)) {
    CountPayload(*stats);
  } else if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
    ResumeArrived(saved->handle, std::move(saved->params));
  } else if (auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
    SaveFailed(failed->handle);
  } else if (auto* flushed = lt::alert_cast<lt::cache_flushed_alert>(a)) {
    CacheFlushed(flushed->handle);
  } else if (auto* fileError = lt::alert_cast<lt::file_error_alert>(a)) {
    NoteError(fileError->handle, fileError->error, fileError->filename());
  } else if (auto* torrentError = lt::alert_cast<lt::torrent_error_alert>(a)) {
    NoteError(torrentError->handle, torrentError->error, torrentError->filename());
  }
}

void TRimeflowEngine::NoteError(const lt::torrent_handle& handle, const lt::error_code& error,
                                const std::string& path) {
  std::unique_lock lock(fLock);
  const auto it = fIds.find(handle);
  if (it == fIds.end() || !fSlots[it->second] || !error) return;
  // Whether the torrent stopped is for its status to say; the alert names the file.
  TSlot::TFault& fault = fSlots[it->second]->Fault();
  fault.awaitingError = false;
  // The first failed write is the cause: what fails after it (reading back what could not be
  // written) names no other.
  if (fault.written) return;
  fault.errorPath = path;
  if (StopsWrites(error)) fault.written = error;
  NoteChanged(it->second, *fSlots[it->second]);
}

void TRimeflowEngine::ApplyStatus(const std::vector<lt::torrent_status>& statuses) {
  std::vector<std::pair<lt::torrent_handle, int>> verified;
  std::vector<std::uint32_t> checked;       // past the check of their resume data
  std::vector<lt::torrent_handle> banning;  // downloads and has no ban of bad peers yet
  std::vector<lt::torrent_handle> stopping;
  {
    std::unique_lock lock(fLock);
    const auto now = Clock::now();
    for (const lt::torrent_status& st : statuses) {
      const auto it = fIds.find(st.handle);
      if (it == fIds.end() || !fSlots[it->second]) {
        // Reported before the add thread noted the handle: that add takes it up.
        fStray[st.handle] = {st, now};
        continue;
      }
      TSlot& slot = *fSlots[it->second];
      const TMyTorrentHead before = slot.info;
      const bool errorBefore = slot.HasError();
      if (ApplyOne(it->second, slot, st, now)) {
        verified.emplace_back(st.handle, slot.pieces);
        fWatchSoon.insert(it->second);  // a folder deleted while it writes is told soon
      }
      if (!SameHead(before, slot.info) || errorBefore != slot.HasError()) NoteChanged(it->second, slot);
      // Stopped by a failed write, libtorrent's torrent still runs in upload mode.
      if (!errorBefore && slot.HasError() && !st.errc && !(st.flags & lt::torrent_flags::paused))
        stopping.push_back(st.handle);
      if (!slot.smartBan && st.state == lt::torrent_status::downloading) {
        slot.smartBan = true;
        banning.push_back(st.handle);
      }
      if (st.state != lt::torrent_status::checking_resume_data) checked.push_back(it->second);
    }
  }
  for (const lt::torrent_handle& handle : banning) UseSmartBan(handle);
  for (const lt::torrent_handle& handle : stopping) Quietly([&] { handle.pause(); });
  // The state change says so first; this is in case its alert was lost.
  CheckEnded(checked);
  // libtorrent 2.0.8 has no posted file progress: ask for it here, on the engine's own thread,
  // only for the torrents that verified pieces.
  std::vector<std::int64_t> progress;
  for (const auto& [handle, pieces] : verified) {
    try {
      handle.file_progress(progress, lt::torrent_handle::piece_granularity);
    } catch (...) {
      continue;  // removed meanwhile
    }
    ApplyFileProgress(handle, progress, pieces);
  }
}

bool TRimeflowEngine::ApplyOne(std::uint32_t id, TSlot& slot, const lt::torrent_status& st,
                               Clock::time_point now) {
  TTorrentFigures& info = slot.info;
  bool progress = true;
  if (slot.showsStored && st.state == lt::torrent_status::checking_resume_data) {
    // libtorrent reads 0 until it has the resume data back: keep what it says instead.
    progress = false;
  } else {
    slot.showsStored = false;
    slot.wantedDone = st.total_wanted_done;
    info.DownSize = ShownDownSize(slot);
  }
  info.Seeds = Rate(st.num_seeds);
  info.Peers = Rate(st.num_peers);
  const bool quiet = slot.paused || (st.flags & lt::torrent_flags::paused);
  info.download_rate = quiet ? 0 : Rate(st.download_rate);
  info.upload_rate = quiet ? 0 : Rate(st.upload_rate);
  info.download_payload_rate = quiet ? 0 : Rate(st.download_payload_rate);
  info.upload_payload_rate = quiet ? 0 : Rate(st.upload_payload_rate);

  // libtorrent stops a torrent whose write failed (a full disk) by putting it in upload mode:
  // it stops here as for any other error, and waits for a resume.
  const bool writeStopped = (st.flags & lt::torrent_flags::upload_mode) && slot.fault && slot.fault->written;
  const lt::error_code errc = writeStopped ? slot.fault->written : st.errc;
  if (errc || slot.fault) {
    TSlot::TFault& fault = slot.Fault();
    if (fault.awaitingError && !errc) fault.awaitingError = false;
    if (!fault.awaitingError && !fault.vanished) {
      fault.error = errc;
      fault.errorFile = writeStopped ? lt::file_index_t(-1) : st.error_file;
      if (!errc) slot.fault.reset();  // nothing of it is needed any more
    }
  }

  slot.pieces = st.num_pieces;
  slot.done = st.total_done;
  slot.settled = st.has_metadata && st.state != lt::torrent_status::checking_resume_data &&
                 st.state != lt::torrent_status::checking_files;
  if (slot.settled && slot.savedDone < 0 && slot.pieces == slot.savedPieces) slot.savedDone = slot.done;
  if (slot.settled && !slot.saving && slot.pieces != slot.savedPieces) {
    const std::int64_t bytes =
        static_cast<std::int64_t>(std::abs(slot.pieces - slot.savedPieces)) * slot.pieceLength;
    if (st.is_finished) {
      AskSave(slot, now, true);  // the download is complete: keep that across a crash at once
    } else if (bytes >= kResumeBytes || now - slot.lastSave >= fResumeInterval) {
      AskSave(slot, now, false);
    } else {
      fUnsaved.insert(id);
    }
  }
  return progress && slot.pieces != slot.progressPieces;
}

void TRimeflowEngine::ApplyFileProgress(const lt::torrent_handle& handle,
                                        const std::vector<std::int64_t>& progress, int pieces) {
  {
    std::unique_lock lock(fLock);
    const auto it = fIds.find(handle);
    if (it == fIds.end() || !fSlots[it->second]) return;
    TSlot& slot = *fSlots[it->second];
    for (std::size_t i = 0; i < slot.files.size(); ++i) {
      const std::size_t index = slot.EngineIndex(i);
      if (index >= progress.size()) continue;
      TFileFigures& file = slot.files[i];
      const std::uint64_t done = Bytes(progress[index]);
      slot.SetHeld(i, file.size > 0 && done >= file.size && !slot.OnDisk(i));
      file.Downloaded = slot.Held(i) ? file.size - 1 : done;
    }
    slot.progressPieces = pieces;
    slot.info.DownSize = ShownDownSize(slot);
    NoteChanged(it->second, slot);
    if (AskFlush(slot)) slot.heldFlush = FlushNow(slot);
  }
}

std::uint64_t TRimeflowEngine::ShownDownSize(const TSlot& slot) {
  // Never more than the wanted files show: their progress comes a little after the torrent's
  // status, and a held file shows one byte short.
  std::uint64_t files = 0;
  for (const TFileFigures& file : slot.files) {
    if (file.priority != static_cast<std::uint32_t>(TFilePriority::Skip)) files += file.Downloaded;
  }
  return std::min(Bytes(slot.wantedDone), files);
}

void TRimeflowEngine::ReadPeersMoved() {
  if (fPeersMoved.empty()) return;
  // One call to the session for all of them. A status that stays without its info-hashes was
  // not read: its torrent is gone.
  std::vector<lt::torrent_status> statuses;
  statuses.reserve(fPeersMoved.size());
  for (const lt::torrent_handle& handle : fPeersMoved) {
    statuses.emplace_back();
    statuses.back().handle = handle;
  }
  fPeersMoved.clear();
  fSession->refresh_torrent_status(&statuses, {});
  std::erase_if(statuses, [](const lt::torrent_status& st) {
    return !st.info_hashes.has_v1() && !st.info_hashes.has_v2();
  });
  ApplyStatus(statuses);
  // A peer that came and went between two reads may have left every figure as it was: the
  // torrent moved all the same.
  std::unique_lock lock(fLock);
  for (const lt::torrent_status& st : statuses) {
    const auto it = fIds.find(st.handle);
    if (it != fIds.end() && fSlots[it->second]) NoteChanged(it->second, *fSlots[it->second]);
  }
}

bool TRimeflowEngine::AskFlush(TSlot& slot) {
  if (slot.flushAsked || !slot.handle.is_valid()) return false;
  for (TFileFigures& file : slot.files) {
    if (file.state & TSlot::kHeld) {
      file.state |= TSlot::kFlushing;
      slot.flushAsked = true;
    }
  }
  return slot.flushAsked;
}

void TRimeflowEngine::CacheFlushed(const lt::torrent_handle& handle) {
  std::vector<std::string> files;
  std::shared_ptr<lt::add_torrent_params> resume;
  std::uint32_t held = 0;
  {
    std::unique_lock lock(fLock);
    const auto it = fIds.find(handle);
    if (it == fIds.end() || !fSlots[it->second]) return;
    TSlot& slot = *fSlots[it->second];
    const std::uint32_t answered = ++slot.flushesAnswered;
    if (slot.flushAsked && slot.heldFlush != 0 && answered >= slot.heldFlush &&
        slot.heldSyncing != slot.heldFlush)
      held = slot.heldSyncing = slot.heldFlush;
    if (slot.resumeWaiting && answered >= slot.resumeFlush) resume = std::move(slot.resumeWaiting);
    if (held == 0 && !resume) return;
    files = DataFiles(slot);
  }
  // Everything libtorrent had when the flush was asked is in the files: once they are synced,
  // the resume data asked before it may be written and the files held then are complete on disk.
  fSync.Post([this, handle, files = std::move(files), resume = std::move(resume), held] {
    SyncFiles(files);
    if (resume) WriteResume(handle, *resume);
    if (held != 0) FilesOnDisk(handle, held);
  });
}

void TRimeflowEngine::FilesOnDisk(const lt::torrent_handle& handle, std::uint32_t flush) {
  {
    std::unique_lock lock(fLock);
    const auto it = fIds.find(handle);
    if (it == fIds.end() || !fSlots[it->second]) return;
    TSlot& slot = *fSlots[it->second];
    if (!slot.flushAsked || slot.heldFlush != flush) return;
    // The files held when the flush was asked are complete on disk. Files found complete
    // since wait for the next flush.
    for (TFileFigures& file : slot.files) {
      if ((file.state & (TSlot::kFlushing | TSlot::kHeld)) == (TSlot::kFlushing | TSlot::kHeld)) {
        file.state = TSlot::kOnDisk;
        file.Downloaded = file.size;
      }
      file.state &= static_cast<std::uint8_t>(~TSlot::kFlushing);
    }
    slot.flushAsked = false;
    slot.info.DownSize = ShownDownSize(slot);
    NoteChanged(it->second, slot);
    if (AskFlush(slot)) slot.heldFlush = FlushNow(slot);
  }
}

std::uint32_t TRimeflowEngine::FlushNow(TSlot& slot) {
  // Asked under the lock, so the numbers follow the order in which libtorrent gets the flushes.
  const std::uint32_t flush = ++slot.flushesAsked;
  Quietly([&] { slot.handle.flush_cache(); });
  return flush;
}

void TRimeflowEngine::WatchPlaces(const std::unordered_set<std::uint32_t>* only) {
  struct TLook {
    std::uint32_t id;
    const std::string* folder;
    std::string top;
    TSlot::TWatch watch;
    std::string gone;  // the path found gone, empty while all is well
  };
  std::vector<TLook> looks;
  std::unordered_map<const std::string*, TPlaceNow> allFolders;
  // Called under fLock.
  const auto consider = [&](std::uint32_t id) {
    const TSlot* slot = id < fSlots.size() ? fSlots[id].get() : nullptr;
    if (!slot || !slot->handle.is_valid() || slot->paused || slot->fault || !slot->settled ||
        !slot->torrent || !slot->folder)
      return;
    const lt::file_storage& storage = slot->torrent->files();
    std::string top;
    for (const lt::file_index_t f : storage.file_range()) {
      if (storage.pad_file_at(f)) continue;
      top = storage.file_path(f);
      break;
    }
    top = top.substr(0, top.find('/'));
    if (top.empty()) return;
    looks.push_back(
        {id, slot->folder, *slot->folder + "/" + top, slot->watch ? *slot->watch : TSlot::TWatch{}, {}});
  };
  if (only) {
    std::shared_lock lock(fLock);
    for (const std::uint32_t id : *only) consider(id);
  } else {
    // With many torrents a round looks at the top entries of a share of them, so a round
    // costs about the same at 500 and at 50,000 torrents, and each is looked at every `rounds`
    // rounds. Every save folder is looked at each round (the folders are the engine's own
    // strings, kept for its life), and all the torrents of one that is not there are looked
    // at at once.
    std::size_t rounds = 1;
    std::size_t turn = 0;
    {
      std::shared_lock lock(fLock);
      rounds = std::max<std::size_t>(1, (fIds.size() + kLooksPerRound - 1) / kLooksPerRound);
      turn = fWatchTurn++ % rounds;
      for (const auto& entry : fIds) {
        const TSlot* slot = entry.second < fSlots.size() ? fSlots[entry.second].get() : nullptr;
        if (slot && slot->folder) allFolders.emplace(slot->folder, TPlaceNow{});
        if (entry.second % rounds == turn) consider(entry.second);
      }
    }
    std::unordered_set<const std::string*> missing;
    for (auto& [folder, now] : allFolders) {
      now = LookNow(*folder);
      if (!now.there) missing.insert(folder);
    }
    if (rounds > 1 && !missing.empty()) {
      std::shared_lock lock(fLock);
      for (const auto& entry : fIds) {
        const TSlot* slot = entry.second < fSlots.size() ? fSlots[entry.second].get() : nullptr;
        if (slot && entry.second % rounds != turn && missing.count(slot->folder)) consider(entry.second);
      }
    }
  }
  if (looks.empty()) return;
  // One stat a folder, however many torrents share it; one for each torrent's top entry.
  std::unordered_map<const std::string*, TPlaceNow> folders(allFolders.begin(), allFolders.end());
  for (TLook& look : looks) {
    auto it = folders.find(look.folder);
    if (it == folders.end()) it = folders.emplace(look.folder, LookNow(*look.folder)).first;
    const TPlaceLook folder = Compare(it->second, look.watch.folder);
    if (folder == TPlaceLook::Gone || folder == TPlaceLook::Other) {
      look.gone = *look.folder;
    } else if (folder == TPlaceLook::Same) {
      const TPlaceLook top = Compare(LookNow(look.top), look.watch.top);
      if (top == TPlaceLook::Gone || top == TPlaceLook::Other) look.gone = look.top;
    }
  }
  std::vector<lt::torrent_handle> stopping;
  {
    std::unique_lock lock(fLock);
    for (const TLook& look : looks) {
      TSlot* slot = look.id < fSlots.size() ? fSlots[look.id].get() : nullptr;
      if (!slot || slot->paused || slot->fault) continue;  // changed meanwhile: the next look sees it
      if (!slot->watch) slot->watch = std::make_unique<TSlot::TWatch>();
      *slot->watch = look.watch;
      if (look.gone.empty()) continue;
      TSlot::TFault& fault = slot->Fault();
      fault.error = lt::error_code(ENOENT, boost::system::generic_category());
      fault.errorFile = lt::file_index_t(-1);
      fault.errorPath = look.gone;
      fault.awaitingError = false;
      fault.vanished = true;
      slot->info.download_rate = slot->info.upload_rate = 0;
      slot->info.download_payload_rate = slot->info.upload_payload_rate = 0;
      NoteChanged(look.id, *slot);
      stopping.push_back(slot->handle);
    }
  }
  for (const lt::torrent_handle& handle : stopping) {
    Quietly([&] {
      handle.unset_flags(lt::torrent_flags::auto_managed);
      handle.pause();
    });
  }
}

}  // namespace rimeflow
