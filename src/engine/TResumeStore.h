// The engine's own resume data, one checked file per torrent (TResumeStore).
#pragma once

// The engine's own resume data: one file per torrent, named after its info-hash, in
// "$XDG_DATA_HOME/rimeflow/resume" (or "~/.local/share/rimeflow/resume").
//
//   0123...cdef.resume   "RFRESUM1" (8 bytes), SHA-1 of the data (20 bytes), then the
//                        bencoded libtorrent resume data
//
// Files are replaced atomically (written beside as "<key>.tmp<pid>-<n>", then renamed), so a
// crash leaves either the old or the new data, never half of it; Open clears what
// such a crash left beside. A file whose checksum does not match its data (a flipped bit, a
// file of an older format) is never handed out: Load removes it, and the torrent's data is
// then checked for real.
//
// Once Open has listed the folder, the store keeps a 64-bit print of each key that has a file
// there (8 bytes a torrent) and Load answers a key without one straight away, with no call to
// the file system: a start with many torrents and few resume files looks for each of them at
// no cost. Two keys with one print (a chance in 10^10 at 50,000 torrents) cost a look on
// disk, or a check of one torrent's data once the other's file is removed. Save and Remove
// keep that list in step; files put there by hand while the engine runs are not seen.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rimeflow {

class TResumeStore {
 public:
  // Uses the local data folder of the current environment; an empty store when it has none.
  TResumeStore();
  explicit TResumeStore(std::filesystem::path folder);

  bool Enabled() const { return !fFolder.empty(); }
  const std::filesystem::path& Folder() const { return fFolder; }

  // The stored data, or nothing when there is none or it fails its checksum (that file is
  // removed).
  std::optional<std::vector<char>> Load(const std::string& key) const;
  bool Save(const std::string& key, const std::vector<char>& data) const;
  void Remove(const std::string& key) const;
  // Removes the temporary files of writes that never finished and notes the keys that have
  // data, so that Load looks on disk only for those.
  void Open();

 private:
  std::filesystem::path FileOf(const std::string& key) const;
  bool MayHave(const std::string& key) const;
  void Note(const std::string& key, bool present) const;

  std::filesystem::path fFolder;
  mutable std::mutex fKeysLock;  // guards the two below
  bool fListed = false;
  mutable std::vector<std::uint64_t> fKeys;  // the prints of the keys with a file, sorted
};

}  // namespace rimeflow
