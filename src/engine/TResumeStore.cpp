/*
 * Keeps per-key resume blobs as "<key>.resume" files in one folder. Each file is framed by a magic
 * and a SHA-1 of its payload, so Load can reject and delete a torn or altered file. Save writes a
 * temp file, fsyncs it and renames it over the target. Open scans the folder once, deletes
 * leftover temp files and records a sorted list of 64-bit prints of the keys found. MayHave then
 * lets Load skip the disk for unlisted keys, and Save and Remove keep the list current through
 * Note. While no listing is held, every key counts as possibly present.
 */
#include "TResumeStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <libtorrent/hasher.hpp>

#include "EngineFiles.h"

namespace rimeflow {

namespace {

// Largest resume file read back; real ones are a few KiB plus one bit per piece.
constexpr std::uintmax_t kMaxResumeBytes = 64u * 1024 * 1024;

// XDG_DATA_HOME if it is absolute, else $HOME/.local/share. When neither is absolute the path is
// empty, and the default constructor then sets no folder.
std::filesystem::path LocalDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share";
  return {};
}

bool IsKey(const std::string& key) {
  // Keys are 1 to 128 lowercase hex digits. Since '.', '/' and other characters are refused, a key
  // always names a plain file inside the folder.
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What the key list keeps of a key.
std::uint64_t KeyPrint(const std::string& key) {
  // Only this 64-bit print is kept, not the key itself, so the list costs eight bytes per file.
  std::uint64_t print = 14695981039346656037ull;  // FNV-1a
  for (const char c : key) {
    print ^= static_cast<unsigned char>(c);
    print *= 1099511628211ull;
  }
  return print;
}

// File layout: 8 magic bytes, the 20-byte SHA-1 of the payload, then the payload. A 1,000-byte
// payload gives a 1,028-byte file.
constexpr char kMagic[] = {'R', 'F', 'R', 'E', 'S', 'U', 'M', '1'};
constexpr std::size_t kMagicBytes = sizeof(kMagic);
constexpr std::size_t kDigestBytes = 20;
constexpr std::size_t kHeaderBytes = kMagicBytes + kDigestBytes;

lt::sha1_hash Digest(const char* data, std::size_t size) {
  lt::hasher h;
  h.update(data, static_cast<int>(size));
  return h.final();
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked. The loop advances past what was written and retries
    // interrupted calls.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TResumeStore::TResumeStore() {
  const std::filesystem::path base = LocalDataFolder();
  if (!base.empty()) fFolder = base / "rimeflow" / "resume";
}

TResumeStore::TResumeStore(std::filesystem::path folder) : fFolder(std::move(folder)) {}

std::filesystem::path TResumeStore::FileOf(const std::string& key) const {
  // Joined as text: a start asks for one name per torrent.
  std::string file = fFolder.native();
  file.reserve(file.size() + key.size() + 8);
  // Example: folder "/r" and key "ab" give "/r/ab.resume"; a folder ending in '/' gets no second
  // slash.
  if (file.empty() || file.back() != '/') file += '/';
  file += key;
  file += ".resume";
  return std::filesystem::path(std::move(file));
}

bool TResumeStore::MayHave(const std::string& key) const {
  std::lock_guard lock(fKeysLock);
  // With a listing, a key whose print is absent is known not to be on disk, and Load returns
  // without touching it.
  return !fListed || std::binary_search(fKeys.begin(), fKeys.end(), KeyPrint(key));
}

void TResumeStore::Note(const std::string& key, bool present) const {
  std::lock_guard lock(fKeysLock);
  if (!fListed) return;
  const std::uint64_t print = KeyPrint(key);
  // lower_bound keeps fKeys sorted and free of duplicates, which MayHave's binary_search relies
  // on.
  const auto at = std::lower_bound(fKeys.begin(), fKeys.end(), print);
  const bool listed = at != fKeys.end() && *at == print;
  if (present && !listed) {
    fKeys.insert(at, print);
  } else if (!present && listed) {
    fKeys.erase(at);
  }
}

std::optional<std::vector<char>> TResumeStore::Load(const std::string& key) const {
  // IsKey is checked before FileOf, so only a hex key ever forms a path.
  if (!Enabled() || !IsKey(key) || !MayHave(key)) return std::nullopt;
  const std::filesystem::path file = FileOf(key);
  std::vector<char> bytes;
  if (ReadWholeFile(file.native(), kMaxResumeBytes, bytes) != TWholeRead::Read) return std::nullopt;
  // A file is sound only with more than 28 bytes, the right magic, and a SHA-1 of the rest equal
  // to the 20 bytes after the magic. A file with an empty payload fails this test.
  const bool sound = bytes.size() > kHeaderBytes && std::equal(kMagic, kMagic + kMagicBytes, bytes.begin()) &&
                     Digest(bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes) ==
                         lt::sha1_hash(bytes.data() + kMagicBytes);
  // A file that fails the check is deleted and unlisted, so no later Load reads it again. A read
  // failure leaves the file in place.
  if (!sound) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    Note(key, false);
    return std::nullopt;
  }
  // Only the header is cut off, so the caller gets the payload as it was passed to Save.
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes));
  return bytes;
}

bool TResumeStore::Save(const std::string& key, const std::vector<char>& data) const {
  if (!Enabled() || !IsKey(key)) return false;
  // Temp names carry the process id and a per-process counter, so concurrent saves, even of one
  // key, get distinct temp files.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  // An error here is not checked: if the folder is still missing, the open below fails and Save
  // returns false.
  std::filesystem::create_directories(fFolder, ec);
  const std::filesystem::path target = FileOf(key);
  const std::filesystem::path temp =
      fFolder / (key + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const lt::sha1_hash digest = Digest(data.data(), data.size());
  bool ok = WriteAll(fd, kMagic, kMagicBytes) && WriteAll(fd, digest.data(), kDigestBytes) &&
            WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  // close always runs, even after a failed write, and its own failure also fails the save.
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::filesystem::rename(temp, target, ec);
    ok = !ec;
  }
  // The list learns of the key only after the rename has succeeded.
  if (ok) Note(key, true);
  // On any failure the temp file is removed, and an earlier target file is left as it was.
  if (!ok) std::filesystem::remove(temp, ec);
  return ok;
}

void TResumeStore::Remove(const std::string& key) const {
  if (!Enabled() || !IsKey(key)) return;
  std::error_code ec;
  // Removal errors are ignored; the key is unlisted either way.
  std::filesystem::remove(FileOf(key), ec);
  Note(key, false);
}

void TResumeStore::Open() {
  if (!Enabled()) return;
  std::error_code ec;
  std::vector<std::filesystem::path> leftovers;
  std::vector<std::uint64_t> keys;
  std::filesystem::directory_iterator it(fFolder, ec);
  // A folder that cannot be read through (other than a missing one) leaves Load looking on disk.
  bool listed = !ec || ec == std::errc::no_such_file_or_directory;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.find(".tmp");
    // A name with ".tmp" after a valid key is a temp file left by an unfinished Save, and it is
    // deleted below.
    if (dot != std::string::npos && IsKey(name.substr(0, dot))) {
      leftovers.push_back(it->path());
    } else if (name.size() > 7 && name.compare(name.size() - 7, 7, ".resume") == 0 &&
               IsKey(name.substr(0, name.size() - 7))) {
      keys.push_back(KeyPrint(name.substr(0, name.size() - 7)));
    }
  }
  // An error during iteration, not only at opening, also drops the listing.
  if (ec && ec != std::errc::no_such_file_or_directory) listed = false;
  std::sort(keys.begin(), keys.end());
  // Duplicate prints are merged, so the list stays strictly sorted for Note and MayHave.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  keys.shrink_to_fit();
  for (const auto& file : leftovers) std::filesystem::remove(file, ec);
  // The scan and the deletions run without the lock; only installing the result is guarded.
  std::lock_guard lock(fKeysLock);
  fListed = listed;
  if (fListed) fKeys = std::move(keys);
}

}  // namespace rimeflow
