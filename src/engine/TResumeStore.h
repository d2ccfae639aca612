#pragma once

// The engine's own resume data: one file per torrent, named after its info-hash, in
// "$XDG_DATA_HOME/rimeflow/resume" (or "~/.local/share/rimeflow/resume").
//
//   0123...cdef.resume   bencoded libtorrent resume data
//
// Files are replaced atomically (written beside, then renamed), so a crash leaves either the
// old or the new data, never half of it.

#include <filesystem>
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

  std::optional<std::vector<char>> Load(const std::string& key) const;
  bool Save(const std::string& key, const std::vector<char>& data) const;
  void Remove(const std::string& key) const;

 private:
  std::filesystem::path FileOf(const std::string& key) const;

  std::filesystem::path fFolder;
};

}  // namespace rimeflow
