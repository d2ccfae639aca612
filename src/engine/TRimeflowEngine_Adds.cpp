// TRimeflowEngine: the add queue and its check gate. Add reads the .torrent file and fills the
// records at once; the add thread hands the torrents to the session in order, as the gate lets
// it, and the answers bind each session handle to its slot.
#include "TRimeflowEngine.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/read_resume_data.hpp>

#include "EngineFiles.h"
#include "EngineText.h"
#include "TRimeflowEngine_Slot.h"

namespace rimeflow {

namespace {

// Limits for loading a .torrent file: larger or deeper input is refused, not parsed.
constexpr std::uintmax_t kMaxTorrentFileBytes = 32u * 1024 * 1024;
lt::load_torrent_limits TorrentLimits() {
  lt::load_torrent_limits limits;
  limits.max_buffer_size = static_cast<int>(kMaxTorrentFileBytes);
  limits.max_decode_depth = 100;
  return limits;
}

// The id of an async add travels in its add_torrent_params' userdata as the value of a pointer
// that is never followed, and comes back in the add_torrent_alert.
struct TAddTag;
lt::client_data_t AddTag(std::uint32_t id) {
  return lt::client_data_t(reinterpret_cast<TAddTag*>(static_cast<std::uintptr_t>(id)));
}
std::uint32_t TaggedId(const lt::client_data_t& data) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data.get<TAddTag>()));
}

std::string NormalFolder(const std::string& folder) {
  // Adds come in runs into one folder: the last answer of this thread is kept.
  thread_local std::string lastFolder;
  thread_local std::string lastText;
  if (!lastFolder.empty() && folder == lastFolder) return lastText;
  std::string text = std::filesystem::path(folder).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  lastFolder = folder;
  lastText = text;
  return text;
}

bool ReadTorrentFile(const std::string& file, std::vector<char>& data, std::uint32_t& refusal) {
  switch (ReadWholeFile(file, kMaxTorrentFileBytes, data)) {
    case TWholeRead::Read:
      return true;
    case TWholeRead::Empty:
      refusal = kRimeflowRefusedMalformed;
      return false;
    case TWholeRead::TooLarge:
      refusal = kRimeflowRefusedTooLarge;
      return false;
    case TWholeRead::Unreadable:
      break;
  }
  refusal = kRimeflowRefusedUnreadable;
  return false;
}

// A file that libtorrent refuses for its size (bytes, pieces, bencoded items) is too large, not
// damaged; nesting beyond the limit counts as damage.
bool BeyondLimits(const lt::error_code& ec) {
  return ec == lt::errors::metadata_too_large || ec == lt::errors::too_many_pieces_in_torrent ||
         ec == lt::bdecode_errors::limit_exceeded;
}

std::shared_ptr<lt::torrent_info> LoadTorrentFile(const std::string& file, std::uint32_t& refusal) {
  std::vector<char> data;
  if (!ReadTorrentFile(file, data, refusal)) return nullptr;
  refusal = kRimeflowRefusedMalformed;
  try {
    auto info =
        std::make_shared<lt::torrent_info>(lt::span<const char>(data), TorrentLimits(), lt::from_span);
    if (!info->is_valid() || info->num_files() <= 0) return nullptr;
    return info;
  } catch (const lt::system_error& e) {
    if (BeyondLimits(e.code())) refusal = kRimeflowRefusedTooLarge;
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

// What resume data says is there, counted as libtorrent counts it: the bytes of each file
// (libtorrent's index) in the pieces present, and the bytes of the present pieces that touch a
// file with a priority above 0 (libtorrent's total_wanted_done).
struct TStoredProgress {
  std::vector<std::int64_t> files;
  std::int64_t wantedDone = 0;
};

TStoredProgress StoredProgress(const lt::file_storage& storage,
                               const lt::typed_bitfield<lt::piece_index_t>& have,
                               const std::vector<lt::download_priority_t>& priorities) {
  TStoredProgress progress;
  progress.files.assign(static_cast<std::size_t>(storage.num_files()), 0);
  const int pieces = std::min(have.size(), storage.num_pieces());
  for (lt::piece_index_t p(0); p < lt::piece_index_t(pieces); ++p) {
    if (!have.get_bit(p)) continue;
    bool wanted = false;
    for (const lt::file_slice& slice : storage.map_block(p, 0, storage.piece_size(p))) {
      const auto index = static_cast<std::size_t>(static_cast<int>(slice.file_index));
      progress.files[index] += slice.size;
      wanted = wanted || index >= priorities.size() || priorities[index] != lt::dont_download;
    }
    if (wanted) progress.wantedDone += storage.piece_size(p);
  }
  return progress;
}

std::size_t Units(const std::string& utf8) {
  // Plain ASCII, by far the common case, is one unit a byte.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return utf8.size();
  return Utf8ToUtf16(utf8).size();
}

// The first `units` UTF-16 units of a text at most, never half a surrogate pair.
std::string CutToUnits(const std::string& utf8, std::size_t units) {
  std::u16string text = Utf8ToUtf16(utf8);
  if (text.size() <= units) return utf8;
  if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
  text.resize(units);
  std::string out;
  Utf16ToUtf8(text.c_str(), out);
  return out;
}

// A stable tag of the original path (FNV-1a), so the same torrent gets the same names at
// every add and its resume data keeps matching.
std::string PathTag(const std::string& path, int serial) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
  char text[24];
  std::snprintf(text, sizeof text, "~%08x", hash);
  std::string tag = text;
  if (serial > 0) tag += "-" + std::to_string(serial);
  return tag;
}

// A path of at most kRimeflowNameUnits UTF-16 units for a file whose own is longer: its
// folders, the start of its name, a tag and its extension.
//   "Сборник/<300 units of folders and name>/track.flac" -> "Сборник/.../tra~1a2b3c4d.flac"
// When the folders alone do not fit, the file goes straight into the (cut) top folder.
std::string ShortenedPath(const std::string& path, int serial) {
  const std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0 && Units(name.substr(dot)) <= 16;
  const std::string stem = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : std::string();
  const std::string tag = PathTag(path, serial);
  constexpr std::size_t kMinStem = 8;
  const std::size_t fixed = Units(tag) + Units(ext);
  if (Units(folder) + fixed + kMinStem > kRimeflowNameUnits) {
    const std::size_t top = folder.find('/');
    folder = top == std::string::npos ? std::string() : CutToUnits(folder.substr(0, top), 64) + "/";
  }
  const std::size_t room = kRimeflowNameUnits - Units(folder) - fixed;
  return folder + CutToUnits(stem, room) + tag + ext;
}

// The program finds a torrent's files, and deletes them, by the paths of the records, so each
// record path must name the very file libtorrent writes:
//   - a root that reads as a drive ("C:") would be left out of the record: it is stored as "C_";
//   - a path longer than a record holds would be cut, naming another file: the file is stored
//     under a shortened name that fits (ShortenedPath), unique within the torrent.
// A torrent whose paths would still differ from their records is refused.
bool MatchRecordPaths(lt::torrent_info& info) {
  const lt::file_storage& storage = info.files();
  std::set<std::string> taken;  // every path of the torrent, listed once a path needs shortening
  for (const lt::file_index_t f : storage.file_range()) {
    if (storage.pad_file_at(f)) continue;
    std::string path = storage.file_path(f);
    if (path.size() >= 2 && path[1] == ':' && (path.size() == 2 || path[2] == '/')) {
      path[1] = '_';
      info.rename_file(f, path);
      path = storage.file_path(f);
    }
    if (Units(path) > kRimeflowNameUnits) {
      if (taken.empty()) {
        for (const lt::file_index_t g : storage.file_range()) taken.insert(storage.file_path(g));
      }
      std::string shorter = ShortenedPath(path, 0);
      for (int serial = 1; taken.count(shorter); ++serial) shorter = ShortenedPath(path, serial);
      taken.insert(shorter);
      info.rename_file(f, shorter);
      path = storage.file_path(f);
    }
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    if (RecordPath(path) != shown || Units(shown) > kRimeflowNameUnits) return false;
  }
  return true;
}

// What a record's text field holds, kept at its own length: the units CopyToField writes, up
// to the last one that is not NUL (the rest of the field is NUL).
std::u16string FieldText(const std::u16string& text) {
  char16_t field[kRimeflowNameUnits];
  CopyToField(text, field, kRimeflowNameUnits);
  std::size_t n = kRimeflowNameUnits;
  while (n > 0 && field[n - 1] == u'\0') --n;
  return std::u16string(field, n);
}

}  // namespace

std::uint32_t TRimeflowEngine::Add(const std::string& savePath, const std::string& torrentFile,
                                   std::uint32_t* refusal) {
  std::uint32_t reason = kRimeflowRefusedOther;
  const auto refuse = [&](std::uint32_t why) -> std::uint32_t {
    if (refusal) *refusal = why;
    return 0;
  };
  if (savePath.empty() || fClosed) return refuse(kRimeflowRefusedOther);
  std::shared_ptr<lt::torrent_info> info = LoadTorrentFile(torrentFile, reason);
  if (!info) return refuse(reason);
  RestrictTorrent(fNetwork, *info);
  if (!MatchRecordPaths(*info)) return refuse(kRimeflowRefusedMalformed);
  const lt::sha1_hash key = info->info_hashes().get_best();
  {
    std::shared_lock lock(fLock);
    if (fKeys.count(key)) return refuse(kRimeflowRefusedDuplicate);
  }

  const std::string folder = NormalFolder(savePath);
  auto params = std::make_unique<lt::add_torrent_params>();
  bool resumed = false;
  if (std::optional<std::vector<char>> stored = fResume.Load(HexKey(key))) {
    lt::error_code ec;
    lt::add_torrent_params saved = lt::read_resume_data(*stored, ec, TorrentLimits());
    if (!ec && saved.info_hashes == info->info_hashes() && NormalFolder(saved.save_path) == folder) {
      *params = std::move(saved);
      // The torrent file is the authority for trackers, seeds and names. The file priorities
      // stay as they were saved: the data of a piece shared with a switched-off file lies in
      // the part file, where only those priorities find it again.
      params->trackers.clear();
      params->tracker_tiers.clear();
      params->url_seeds.clear();
      params->http_seeds.clear();
      params->piece_priorities.clear();
      params->renamed_files.clear();
      resumed = true;
    }
  }
  if (!resumed) params->file_priorities.clear();
  const std::vector<lt::download_priority_t> priorities = params->file_priorities;
  // What the resume data says is there; shown until libtorrent has read it back.
  TStoredProgress stored;
  if (resumed) stored = StoredProgress(info->files(), params->have_pieces, priorities);
  params->save_path = folder;
  params->name.clear();

  auto slot = std::make_unique<TSlot>();
  slot->key = key;
  slot->pieceLength = info->piece_length();
  if (resumed) slot->savedPieces = slot->progressPieces = params->have_pieces.count();
  const lt::file_storage& storage = info->files();
  std::uint64_t total = 0;
  slot->files.reserve(static_cast<std::size_t>(storage.num_files()));
  std::vector<lt::file_index_t> engineFiles;
  for (const lt::file_index_t f : storage.file_range()) {
    if (storage.pad_file_at(f)) continue;
    TFileFigures file;
    file.offset = Bytes(storage.file_offset(f));
    file.size = Bytes(storage.file_size(f));
    file.mtime = static_cast<std::uint64_t>(std::max<std::time_t>(storage.mtime(f), 0));
    file.path = FieldText(Utf8ToUtf16(RecordPath(storage.file_path(f))));
    const auto index = static_cast<std::size_t>(static_cast<int>(f));
    file.priority = index < priorities.size() ? ProgramPriority(priorities[index])
                                              : static_cast<std::uint32_t>(TFilePriority::Normal);
    if (index < stored.files.size()) file.Downloaded = Bytes(stored.files[index]);
    // What the resume data has is on disk since an earlier run.
    if (file.size > 0 && file.Downloaded >= file.size) file.state = TSlot::kOnDisk;
    total += file.size;
    slot->files.push_back(std::move(file));
    engineFiles.push_back(f);
  }
  if (engineFiles.size() != static_cast<std::size_t>(storage.num_files())) {
    engineFiles.shrink_to_fit();
    slot->engineFiles = std::move(engineFiles);
  }
  // A torrent whose resume data has every piece seeds; any other may download.
  const bool seeds =
      resumed && params->have_pieces.size() == info->num_pieces() && params->have_pieces.all_set();
  if (!seeds) {
    params->extensions.emplace_back(&lt::create_smart_ban_plugin);
    slot->smartBan = true;
  }
  slot->showsStored = resumed;
  slot->info.DownSize = Bytes(stored.wantedDone);
  slot->info.TotalSize = total;
  slot->info.NumFiles = static_cast<std::uint32_t>(slot->files.size());
  slot->info.Name = FieldText(Utf8ToUtf16(info->name()));
  slot->torrent = info;
  params->ti = std::move(info);
  slot->pending = std::move(params);

  // The session gets the torrent on the add thread, in the order of the calls.
  std::uint32_t id = 0;
  {
    std::unique_lock lock(fLock);
    if (fKeys.count(key)) return refuse(kRimeflowRefusedDuplicate);  // added by another thread meanwhile
    id = static_cast<std::uint32_t>(fSlots.size());
    fKeys[key] = id;
    slot->folder = &*fFolders.insert(folder).first;
    fSlots.push_back(std::move(slot));
  }
  bool wake = false;
  {
    std::lock_guard queue(fQueueLock);
    // The add thread empties the queue before it sleeps: wake it only when it sleeps.
    wake = fAddThreadAsleep && fAddQueue.empty();
    fAddQueue.push_back(id);
  }
  if (wake) fQueueWake.notify_one();
  return id;
}

void TRimeflowEngine::AddLoop() {
  ::pthread_setname_np(::pthread_self(), "rimeflow-adds");
  std::unique_lock queue(fQueueLock);
  bool lingering = false;  // an add was handed over since the last wait
  for (;;) {
    // Torrents counted out of the gate, and the ones past its time limit, leave the front.
    const auto now = Clock::now();
    while (!fCheckingSince.empty()) {
      const auto [since, id] = fCheckingSince.front();
      if (fChecking.count(id) && now - since < fCheckLimit) break;
      fChecking.erase(id);
      fCheckingSince.pop_front();
    }
    if (fAddsStopping) return;
    if (fAddQueue.empty() && lingering) {
      // A run of adds (a restart) comes faster than a wake-up each: the next ones are taken
      // after a short wait that they need not end.
      lingering = false;
      fQueueWake.wait_for(queue, kAddLinger);
      continue;
    }
    if (fAddQueue.empty() || fAddsInFlight >= kAddsInFlight) {
      fAddThreadAsleep = true;
      fQueueWake.wait(queue);
      fAddThreadAsleep = false;
      continue;
    }
    if (fChecking.size() >= fChecksAtOnce) {
      fQueueWake.wait_until(queue, fCheckingSince.front().first + fCheckLimit);
      continue;
    }
    const std::uint32_t id = fAddQueue.front();
    fAddQueue.pop_front();
    ++fAddsInFlight;
    fChecking.insert(id);
    fCheckingSince.emplace_back(now, id);
    queue.unlock();
    const bool handed = CompleteAdd(id);
    queue.lock();
    lingering = true;
    if (!handed) {
      --fAddsInFlight;
      fChecking.erase(id);
    }
  }
}

void TRimeflowEngine::CheckEnded(const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return;
  bool wake = false;
  {
    std::lock_guard queue(fQueueLock);
    for (const std::uint32_t id : ids) wake = fChecking.erase(id) > 0 || wake;
  }
  if (wake) fQueueWake.notify_one();
}

void TRimeflowEngine::StopAdding() {
  {
    std::lock_guard queue(fQueueLock);
    fAddsStopping = true;
    fAddQueue.clear();
    fChecking.clear();
    fCheckingSince.clear();
  }
  fQueueWake.notify_one();
  if (fAddThread.joinable()) fAddThread.join();
}

// Hands a pending torrent to the session with what was asked for it meanwhile: paused or not,
// its file priorities; the session's answer comes as an add_torrent_alert (BindAdded). A
// torrent deleted before its turn is never added. True when the torrent was handed over.
bool TRimeflowEngine::CompleteAdd(std::uint32_t id) {
  std::lock_guard command(fCommandLock);
  lt::add_torrent_params params;
  bool paused = false;
  {
    std::unique_lock lock(fLock);
    if (id >= fSlots.size() || !fSlots[id] || !fSlots[id]->pending) return false;
    TSlot& slot = *fSlots[id];
    params = std::move(*slot.pending);
    slot.pending.reset();
    // The records hold the priorities asked for since AddTorrent. Where a record still says
    // what the resume data said, libtorrent gets the saved value itself.
    const lt::file_storage& storage = params.ti->files();
    std::vector<lt::download_priority_t> wanted = params.file_priorities;
    if (wanted.size() < static_cast<std::size_t>(storage.num_files())) {
      wanted.resize(static_cast<std::size_t>(storage.num_files()), lt::default_priority);
      for (const lt::file_index_t f : storage.file_range()) {
        if (storage.pad_file_at(f)) wanted[static_cast<std::size_t>(static_cast<int>(f))] = lt::dont_download;
      }
    }
    bool changed = false;
    for (std::size_t i = 0; i < slot.files.size(); ++i) {
      lt::download_priority_t& engine = wanted[slot.EngineIndex(i)];
      const lt::download_priority_t asked = EnginePriority(slot.files[i].priority);
      if (EnginePriority(ProgramPriority(engine)) != asked) {
        engine = asked;
        changed = true;
      }
    }
    if (changed) {
      params.file_priorities = std::move(wanted);
      // The stored data holds other priorities: it is saved again once checked back.
      slot.changed = true;
      fUnsaved.insert(id);
    }
    paused = slot.paused;
    slot.adding = true;
  }
  // Not auto-managed: libtorrent's queue never pauses or resumes a torrent on its own.
  params.flags = lt::torrent_flags::update_subscribe | lt::torrent_flags::apply_ip_filter |
                 lt::torrent_flags::duplicate_is_error;
  if (paused) params.flags |= lt::torrent_flags::paused;
  params.userdata = AddTag(id);
  try {
    fSession->async_add_torrent(std::move(params));
    return true;
  } catch (...) {
    // Not handed over: the torrent stays in the list with its records and never moves.
    std::unique_lock lock(fLock);
    if (id < fSlots.size() && fSlots[id]) fSlots[id]->adding = false;
    return false;
  }
}

void TRimeflowEngine::BindAdded(const std::vector<lt::add_torrent_alert*>& added) {
  std::vector<std::pair<std::uint32_t, lt::torrent_handle>> bound;
  std::vector<std::uint32_t> refused;
  int answered = 0;
  std::lock_guard command(fCommandLock);
  {
    std::unique_lock lock(fLock);
    for (const lt::add_torrent_alert* a : added) {
      const std::uint32_t id = TaggedId(a->params.userdata);
      if (id == 0) continue;  // not one of the add thread's
      ++answered;
      TSlot* slot = id < fSlots.size() ? fSlots[id].get() : nullptr;
      // A torrent the session refused stays in the list with its records and never moves.
      const bool taken = !a->error && a->handle.is_valid();
      if (!taken) refused.push_back(id);
      // A torrent deleted on its way was taken out of the session by the delete (which finds
      // it there): its handle is not used again. libtorrent removes a torrent by its
      // info-hash, so a second removal would take out the same torrent added again since.
      if (slot && slot->adding) {
        slot->adding = false;
        if (taken) bound.emplace_back(id, a->handle);
      }
      // Otherwise a command has bound it already (BindEarly).
    }
  }
  if (answered > 0) {
    {
      std::lock_guard queue(fQueueLock);
      fAddsInFlight -= answered;
    }
    fQueueWake.notify_one();
  }
  CheckEnded(refused);
  for (const auto& [id, handle] : bound) Bind(id, handle);
}

void TRimeflowEngine::BindEarly(std::uint32_t id) {
  lt::sha1_hash key;
  {
    std::shared_lock lock(fLock);
    if (id >= fSlots.size() || !fSlots[id] || !fSlots[id]->adding) return;
    key = fSlots[id]->key;
  }
  // The session takes the add before this question: a torrent it accepted is found.
  lt::torrent_handle handle;
  Quietly([&] { handle = fSession->find_torrent(key); });
  if (!handle.is_valid()) return;  // refused: the answer says so
  {
    std::unique_lock lock(fLock);
    if (!fSlots[id] || !fSlots[id]->adding) return;
    fSlots[id]->adding = false;
  }
  Bind(id, handle);
}

void TRimeflowEngine::Bind(std::uint32_t id, const lt::torrent_handle& handle) {
  bool readProgress = false;
  bool checked = false;  // the status taken up says the check of its resume data is over
  int pieces = 0;
  {
    std::unique_lock lock(fLock);
    if (id >= fSlots.size() || !fSlots[id]) return;
    TSlot& slot = *fSlots[id];
    slot.handle = handle;
    slot.lastSave = Clock::now();
    fIds[handle] = id;
    // The session may have reported the torrent before it was noted here.
    const auto stray = fStray.find(handle);
    if (stray != fStray.end()) {
      readProgress = ApplyOne(id, slot, stray->second.first, Clock::now());
      NoteChanged(id, slot);
      pieces = slot.pieces;
      checked = stray->second.first.state != lt::torrent_status::checking_resume_data;
      fStray.erase(stray);
    }
  }
  if (checked) CheckEnded({id});
  if (readProgress) {
    std::vector<std::int64_t> progress;
    Quietly([&] {
      handle.file_progress(progress, lt::torrent_handle::piece_granularity);
      ApplyFileProgress(handle, progress, pieces);
    });
  }
}

}  // namespace rimeflow
