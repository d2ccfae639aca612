// TRimeflowEngine: the resume-save policy. Resume data is asked for only when it would say
// something new, waits for a flush of the torrent's cache, and is written by the sync thread
// once the torrent's files are synced.
#include "TRimeflowEngine.h"

#include <filesystem>

#include <libtorrent/write_resume_data.hpp>

#include "EngineFiles.h"
#include "EngineSync.h"
#include "TRimeflowEngine_Slot.h"

namespace rimeflow {

bool TRimeflowEngine::SaveResumeData(std::uint32_t id) {
  std::unique_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return false;
  TSlot& slot = *fSlots[id];
  if (slot.handle.is_valid()) AskSave(slot, Clock::now(), true);  // pending: nothing to save yet
  return true;
}

void TRimeflowEngine::SaveDue(Clock::time_point now) {
  std::unique_lock lock(fLock);
  for (auto it = fStray.begin(); it != fStray.end();) {
    if (now - it->second.second > kStrayLife || !it->first.is_valid())
      it = fStray.erase(it);
    else
      ++it;
  }
  for (auto it = fUnsaved.begin(); it != fUnsaved.end();) {
    const std::uint32_t id = *it;
    TSlot* slot = id < fSlots.size() ? fSlots[id].get() : nullptr;
    if (!slot || !slot->handle.is_valid()) {
      it = fUnsaved.erase(it);
      continue;
    }
    if (slot->saving || !slot->settled) {
      ++it;  // after the answer, or once the check has ended
      continue;
    }
    const bool verified = slot->pieces != slot->savedPieces;
    const bool soon = slot->changed || (slot->saveSoon && slot->Unsaved());
    if (soon || (verified && now - slot->lastSave >= fResumeInterval)) {
      AskSave(*slot, now, false);
    } else if (verified) {
      ++it;
      continue;
    }
    slot->saveSoon = false;
    it = fUnsaved.erase(it);
  }
}

void TRimeflowEngine::AskSave(TSlot& slot, Clock::time_point now, bool flush) {
  slot.saving = true;
  ++slot.savesAsked;
  slot.changed = false;
  slot.saveSoon = false;
  slot.askedDone = slot.done;
  slot.lastSave = now;
  try {
    slot.handle.save_resume_data(flush ? lt::torrent_handle::flush_disk_cache : lt::resume_data_flags_t{});
  } catch (...) {
    --slot.savesAsked;  // the torrent is gone: no answer comes
  }
}

bool TRimeflowEngine::ResumeArrived(const lt::torrent_handle& handle, lt::add_torrent_params&& params) {
  std::unique_lock lock(fLock);
  const auto it = fIds.find(handle);
  if (it == fIds.end() || !fSlots[it->second]) return true;
  TSlot& slot = *fSlots[it->second];
  // libtorrent answers a torrent's questions in the order they were asked.
  if (slot.savesAsked > 0) --slot.savesAsked;
  // Newer data stands for older that still waits.
  slot.resumeWaiting = std::make_unique<lt::add_torrent_params>(std::move(params));
  slot.resumeFlush = FlushNow(slot);
  return slot.savesAsked == 0;
}

bool TRimeflowEngine::SaveFailed(const lt::torrent_handle& handle) {
  bool last = true;
  {
    std::unique_lock lock(fLock);
    const auto it = fIds.find(handle);
    if (it != fIds.end() && fSlots[it->second]) {
      TSlot& slot = *fSlots[it->second];
      if (slot.savesAsked > 0) --slot.savesAsked;
      last = slot.savesAsked == 0;
    }
  }
  SaveAnswered(handle, nullptr);
  return last;
}

bool TRimeflowEngine::ResumeWaits(const lt::torrent_handle& handle) const {
  std::shared_lock lock(fLock);
  const auto it = fIds.find(handle);
  return it != fIds.end() && fSlots[it->second] && fSlots[it->second]->resumeWaiting;
}

std::vector<std::string> TRimeflowEngine::DataFiles(const TSlot& slot) {
  std::vector<std::string> paths;
  if (!slot.torrent || !slot.folder) return paths;
  const lt::file_storage& storage = slot.torrent->files();
  paths.reserve(static_cast<std::size_t>(storage.num_files()) + 1);
  for (const lt::file_index_t f : storage.file_range()) {
    if (!storage.pad_file_at(f)) paths.push_back(storage.file_path(f, *slot.folder));
  }
  // Pieces shared with switched-off files lie in the part file.
  paths.push_back(*slot.folder + "/." + HexKey(slot.key) + ".parts");
  return paths;
}

void TRimeflowEngine::WriteResume(const lt::torrent_handle& handle, const lt::add_torrent_params& params) {
  bool written = false;
  {
    std::lock_guard resumeLock(fResumeLock);
    lt::sha1_hash key;
    lt::add_torrent_params stored = params;
    {
      std::shared_lock lock(fLock);
      const auto it = fIds.find(handle);
      if (it == fIds.end() || !fSlots[it->second]) return;  // deleted meanwhile: leave nothing behind
      const TSlot& slot = *fSlots[it->second];
      key = slot.key;
      // libtorrent takes a file priority on its disk thread, and a save asked meanwhile
      // still carries the one before: the priorities stored are the ones last asked for.
      auto& priorities = stored.file_priorities;
      for (std::size_t i = 0; i < slot.files.size(); ++i) {
        const std::size_t at = slot.EngineIndex(i);
        const lt::download_priority_t asked = EnginePriority(slot.files[i].priority);
        if (at >= priorities.size()) {
          if (asked == lt::default_priority) continue;
          priorities.resize(at + 1, lt::default_priority);
        }
        priorities[at] = asked;
      }
    }
    try {
      written = fResume.Save(HexKey(key), lt::write_resume_data_buf(stored));
      if (written) KeepInDiskImage((fResume.Folder() / (HexKey(key) + ".resume")).string());
    } catch (...) {
    }
  }
  SaveAnswered(handle, written ? &params : nullptr);
}

// Notes the answer to a save: what the stored data now holds, when it was written. Progress
// made meanwhile waits for its own save.
void TRimeflowEngine::SaveAnswered(const lt::torrent_handle& handle, const lt::add_torrent_params* params) {
  std::unique_lock lock(fLock);
  const auto it = fIds.find(handle);
  if (it == fIds.end() || !fSlots[it->second]) return;
  TSlot& slot = *fSlots[it->second];
  slot.saving = false;
  if (params) {
    slot.savedPieces = params->have_pieces.count();
    slot.savedDone = slot.askedDone;
  }
  if (slot.pieces != slot.savedPieces || slot.changed || slot.saveSoon) fUnsaved.insert(it->second);
}

}  // namespace rimeflow
