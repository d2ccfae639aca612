#include "TRimeflowEngine.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "EngineFiles.h"
#include "EngineText.h"

namespace rimeflow {

namespace {

// How often libtorrent is asked for the torrents whose status changed: kTick while anything
// happens, kQuietTick once nothing has for kQuietAfter (no status changed, no other alert).
// Any alert brings the short tick back at once.
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr auto kQuietTick = std::chrono::milliseconds(1000);
constexpr auto kQuietAfter = std::chrono::seconds(2);
// Pieces verified since a torrent's last save are saved once that save is kResumeInterval
// old (RIMEFLOW_RESUME_INTERVAL_MS, in milliseconds, replaces it) or once they make
// kResumeBytes: what a crash can cost a download.
constexpr auto kResumeInterval = std::chrono::seconds(30);
constexpr std::int64_t kResumeBytes = 64 * 1024 * 1024;
// Adds handed to the session whose answer has not been taken yet: bounds the burst of
// add_torrent_alerts (well inside the alert queue) and what waits in the session's queue.
constexpr int kAddsInFlight = 1000;
// The check gate (see the header): at most kChecksAtOnce torrents handed over and not past the
// check of their resume data; one that has not got past it kCheckLimit after it was handed
// over no longer counts.
constexpr std::size_t kChecksAtOnce = 100;
constexpr auto kCheckLimit = std::chrono::seconds(5);
// Running torrents' folders and files are looked at this often, and this soon after they
// verified pieces (see WatchPlaces).
constexpr auto kWatchInterval = std::chrono::seconds(5);
constexpr auto kWatchAfterPieces = std::chrono::seconds(1);
// After an add, the add thread waits this long for the next one before it sleeps until woken.
constexpr auto kAddLinger = std::chrono::milliseconds(2);
// A status that came before its torrent's handle was noted is kept this long for it.
constexpr auto kStrayLife = std::chrono::seconds(10);
// Close takes at most kCloseLimit; the resume data round ends kCloseReserve before it, which
// is left for the session's end.
constexpr auto kCloseLimit = std::chrono::seconds(3);
constexpr auto kCloseReserve = std::chrono::milliseconds(500);
// The most the close waits for the session's own end once the resume data is written.
constexpr auto kSessionEndLimit = std::chrono::seconds(1);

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

// The system's error number behind a libtorrent error, 0 when it is not one.
std::uint32_t SystemErrorNumber(const lt::error_code& error) {
  if (error.category() == boost::system::generic_category() ||
      error.category() == boost::system::system_category())
    return error.value() > 0 ? static_cast<std::uint32_t>(error.value()) : 0;
  return 0;
}

// The errors of a failed write for which libtorrent stops downloading a torrent but leaves it
// running in upload mode (a full disk, a read-only file system, no permission, too large).
bool StopsWrites(const lt::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::no_space_on_device || error == errc::read_only_file_system ||
         error == errc::permission_denied || error == errc::operation_not_permitted ||
         error == errc::file_too_large;
}

// Limits for loading a .torrent file: larger or deeper input is refused, not parsed.
constexpr std::uintmax_t kMaxTorrentFileBytes = 32u * 1024 * 1024;
lt::load_torrent_limits TorrentLimits() {
  lt::load_torrent_limits limits;
  limits.max_buffer_size = static_cast<int>(kMaxTorrentFileBytes);
  limits.max_decode_depth = 100;
  return limits;
}

std::uint32_t Rate(int rate) {
  return rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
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

// Calls on a handle throw once libtorrent has dropped the torrent; that is never an error here.
template <typename Fn>
void Quietly(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// A torrent that starts to download gets libtorrent's ban of peers that send bad data.
void UseSmartBan(lt::torrent_handle handle) {
  Quietly([&] { handle.add_extension(&lt::create_smart_ban_plugin); });
}

std::uint64_t Bytes(std::int64_t bytes) {
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

lt::download_priority_t EnginePriority(std::uint32_t priority) {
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
std::uint32_t ProgramPriority(lt::download_priority_t priority) {
  if (priority == lt::dont_download) return static_cast<std::uint32_t>(TFilePriority::Skip);
  if (priority <= lt::default_priority) return static_cast<std::uint32_t>(TFilePriority::Normal);
  return static_cast<std::uint32_t>(TFilePriority::Raised);
}

// The name of a torrent's resume data: its best info-hash (the v2 one cut to 20 bytes when it
// has one) in hex.
std::string HexKey(const lt::sha1_hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t byte : hash) {
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 15]);
  }
  return key;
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

void PutFieldText(const std::u16string& text, char16_t* field) {
  std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
  std::fill(field + text.size(), field + kRimeflowNameUnits, u'\0');
}

// A torrent's record without its name and a file's record without its path: most texts are
// far shorter than a record's 255 units, so they are kept at their own length and put into
// the record at each read.
struct TTorrentFigures {
  std::uint64_t TotalSize = 0;
  std::uint64_t DownSize = 0;
  std::uint32_t Seeds = 0;
  std::uint32_t Peers = 0;
  std::uint32_t NumFiles = 0;
  std::uint32_t download_rate = 0;
  std::uint32_t upload_rate = 0;
  std::uint32_t download_payload_rate = 0;
  std::uint32_t upload_payload_rate = 0;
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

// The numbers of a torrent's record, without its name: what a status may change.
struct TRecordNumbers {
  std::uint64_t TotalSize, DownSize;
  std::uint32_t Seeds, Peers, NumFiles, download_rate, upload_rate, download_payload_rate,
      upload_payload_rate;
  bool operator==(const TRecordNumbers&) const = default;
};

TRecordNumbers NumbersOf(const TTorrentFigures& f) {
  return {f.TotalSize,          f.DownSize,      f.Seeds,       f.Peers,
          f.NumFiles,           f.download_rate, f.upload_rate, f.download_payload_rate,
          f.upload_payload_rate};
}

}  // namespace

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
  // libtorrent's payload counters at the last status (they count from 0 after a pause).
  std::int64_t payloadDown = 0;
  std::int64_t payloadUp = 0;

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
  std::int64_t askedDone = 0;  // `done` when the save in flight was asked for
  bool changed = false;        // file priorities changed since the last save
  bool saveSoon = false;       // paused: unsaved progress goes at the next tick
  bool saving = false;         // a save is asked for and not answered yet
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
  // the last save (saves in flight asked again). Anything still missing at the deadline keeps
  // its earlier resume file.
  fSession->pause();
  std::set<lt::torrent_handle> pending;
  {
    std::unique_lock lock(fLock);
    const auto now = Clock::now();
    for (const auto& [handle, id] : fIds) {
      TSlot& slot = *fSlots[id];
      if (!slot.saving && !(slot.settled && slot.Unsaved())) continue;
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
        if (pending.erase(saved->handle)) {
          Quietly([&] { ResumeArrived(saved->handle, std::move(saved->params)); });
          waitFlush(saved->handle);
        }
      } else if (auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
        pending.erase(failed->handle);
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
  std::vector<lt::torrent_handle> orphans;  // deleted while on their way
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
      if (!slot) {
        if (taken) orphans.push_back(a->handle);
      } else if (slot->adding) {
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
  for (const lt::torrent_handle& handle : orphans) {
    Quietly([&] { fSession->remove_torrent(handle, lt::session::delete_partfile); });
  }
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
      CountPayload(slot, stray->second.first);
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

std::uint32_t TRimeflowEngine::SlotCount() const {
  std::shared_lock lock(fLock);
  return fSlots.size() > 1 ? static_cast<std::uint32_t>(fSlots.size()) : 0;
}

bool TRimeflowEngine::IsLive(std::uint32_t id) const {
  std::shared_lock lock(fLock);
  return id < fSlots.size() && fSlots[id];
}

bool TRimeflowEngine::TorrentInfo(std::uint32_t id, TMyTorrent* info) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return false;
  // Straight into the caller's record: a list reads every torrent's record again and again.
  const TTorrentFigures& from = fSlots[id]->info;
  info->TotalSize = from.TotalSize;
  info->DownSize = from.DownSize;
  info->Seeds = from.Seeds;
  info->Peers = from.Peers;
  info->NumFiles = from.NumFiles;
  info->download_rate = from.download_rate;
  info->upload_rate = from.upload_rate;
  info->download_payload_rate = from.download_payload_rate;
  info->upload_payload_rate = from.upload_payload_rate;
  PutFieldText(from.Name, info->Name);
  return true;
}

bool TRimeflowEngine::FileInfo(std::uint32_t id, std::uint32_t file, TMyFile* info) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id] || file >= fSlots[id]->files.size()) return false;
  const TFileFigures& from = fSlots[id]->files[file];
  TMyFile record;
  record.offset = from.offset;
  record.size = from.size;
  record.file_base = from.file_base;
  record.mtime = from.mtime;
  PutFieldText(from.path, record.path);
  record.priority = from.priority;
  record.Downloaded = from.Downloaded;
  std::memcpy(info, &record, sizeof(TMyFile));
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

bool TRimeflowEngine::SaveResumeData(std::uint32_t id) {
  std::unique_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return false;
  TSlot& slot = *fSlots[id];
  if (slot.handle.is_valid()) AskSave(slot, Clock::now(), true);  // pending: nothing to save yet
  return true;
}

bool TRimeflowEngine::TorrentError(std::uint32_t id, TMyAlert* alert) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return false;
  const TSlot& slot = *fSlots[id];
  if (!slot.HasError()) return false;
  const TSlot::TFault& fault = *slot.fault;
  std::uint32_t file = kRimeflowBadId;
  for (std::size_t i = 0; i < slot.files.size(); ++i) {
    if (slot.EngineFile(i) == fault.errorFile) file = static_cast<std::uint32_t>(i);
  }
  // The path libtorrent named, else the file's (or the folder's), with "\\" separators.
  std::u16string text = Utf8ToUtf16(fault.errorPath.empty() ? *slot.folder : fault.errorPath);
  if (fault.errorPath.empty() && file != kRimeflowBadId) {
    const std::u16string& units = slot.files[file].path;
    text += u'/';
    for (std::size_t i = 0; i < units.size() && units[i]; ++i) text += units[i];
  }
  std::replace(text.begin(), text.end(), u'/', u'\\');
  alert->atype = kRimeflowAlertTorrentError;
  alert->torrent = id;
  alert->FileID = file;
  alert->Piece = kRimeflowBadId;
  alert->Error = SystemErrorNumber(fault.error);
  constexpr std::size_t kUnits = sizeof(alert->text) / sizeof(char16_t);
  if (text.size() >= kUnits) text.resize(kUnits - 1);
  std::memcpy(alert->text, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

lt::torrent_handle TRimeflowEngine::HandleOf(std::uint32_t id) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return {};
  return fSlots[id]->handle;
}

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
      const auto* update = lt::alert_cast<lt::state_update_alert>(a);
      if (update && update->status.empty()) continue;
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
  // Only the torrents whose status changed since the last call come back (state_update_alert).
  fSession->post_torrent_updates({});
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

void TRimeflowEngine::WatchPlaces(const std::unordered_set<std::uint32_t>* only) {
  struct TLook {
    std::uint32_t id;
    const std::string* folder;
    std::string top;
    TSlot::TWatch watch;
    std::string gone;  // the path found gone, empty while all is well
  };
  std::vector<TLook> looks;
  {
    std::shared_lock lock(fLock);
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
      for (const std::uint32_t id : *only) consider(id);
    } else {
      for (const auto& entry : fIds) consider(entry.second);
    }
  }
  if (looks.empty()) return;
  // One stat a folder, however many torrents share it; one for each torrent's top entry.
  std::unordered_map<const std::string*, TPlaceNow> folders;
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
  slot.changed = false;
  slot.saveSoon = false;
  slot.askedDone = slot.done;
  slot.lastSave = now;
  const lt::torrent_handle handle = slot.handle;
  Quietly([&] {
    handle.save_resume_data(flush ? lt::torrent_handle::flush_disk_cache : lt::resume_data_flags_t{});
  });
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
}

void TRimeflowEngine::HandleAlert(lt::alert* a) {
  if (auto* update = lt::alert_cast<lt::state_update_alert>(a)) {
    ApplyStatus(update->status);
  } else if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
    ResumeArrived(saved->handle, std::move(saved->params));
  } else if (auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
    SaveAnswered(failed->handle, nullptr);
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
      const TRecordNumbers before = NumbersOf(slot.info);
      const bool errorBefore = slot.HasError();
      CountPayload(slot, st);
      if (ApplyOne(it->second, slot, st, now)) {
        verified.emplace_back(st.handle, slot.pieces);
        fWatchSoon.insert(it->second);  // a folder deleted while it writes is told soon
      }
      if (!(before == NumbersOf(slot.info)) || errorBefore != slot.HasError()) NoteChanged(it->second, slot);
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

void TRimeflowEngine::ResumeArrived(const lt::torrent_handle& handle, lt::add_torrent_params&& params) {
  std::unique_lock lock(fLock);
  const auto it = fIds.find(handle);
  if (it == fIds.end() || !fSlots[it->second]) return;
  TSlot& slot = *fSlots[it->second];
  // Newer data stands for older that still waits.
  slot.resumeWaiting = std::make_unique<lt::add_torrent_params>(std::move(params));
  slot.resumeFlush = FlushNow(slot);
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

// ---- what the program reads beside the records ----

void TRimeflowEngine::NoteChanged(std::uint32_t id, TSlot& slot) {
  if (slot.listedChanged) return;
  slot.listedChanged = true;
  fChanged.push_back(id);
}

void TRimeflowEngine::CountPayload(TSlot& slot, const lt::torrent_status& st) {
  // A counter below its last value has started again (a pause): all of it is new.
  auto grown = [](std::int64_t now, std::int64_t& last) {
    const std::int64_t by = now >= last ? now - last : now;
    last = now;
    return by > 0 ? static_cast<std::uint64_t>(by) : 0;
  };
  fPayloadDown += grown(st.total_payload_download, slot.payloadDown);
  fPayloadUp += grown(st.total_payload_upload, slot.payloadUp);
}

std::uint32_t TRimeflowEngine::TakeChanged(std::uint32_t* ids, std::uint32_t room) {
  std::unique_lock lock(fLock);
  std::uint32_t written = 0;
  std::size_t taken = 0;
  for (; taken < fChanged.size() && written < room; ++taken) {
    const std::uint32_t id = fChanged[taken];
    if (id >= fSlots.size() || !fSlots[id]) continue;  // deleted meanwhile
    fSlots[id]->listedChanged = false;
    ids[written++] = id;
  }
  fChanged.erase(fChanged.begin(), fChanged.begin() + static_cast<std::ptrdiff_t>(taken));
  // A list that grew large once gives its room back when empty.
  if (fChanged.empty() && fChanged.capacity() > 4096) std::vector<std::uint32_t>().swap(fChanged);
  return written;
}

void TRimeflowEngine::PayloadTotals(std::uint64_t* down, std::uint64_t* up) const {
  std::shared_lock lock(fLock);
  *down = fPayloadDown;
  *up = fPayloadUp;
}

}  // namespace rimeflow
