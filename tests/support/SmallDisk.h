#pragma once

// A real small disk for the tests of a full disk: a tmpfs of a few MiB mounted on a new
// temporary folder (this needs root or CAP_SYS_ADMIN; a test skips where the mount is not
// permitted), a filler file that takes all but a chosen room, and its removal, which gives
// the room back. The disk is unmounted (lazily: the engine may still hold a file on it) and
// its folder removed at the end. Header-only and without Qt, for engine and window tests.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/Seeder.h"

namespace mtengine {

class TSmallDisk {
 public:
  explicit TSmallDisk(std::uint64_t aMiB) : fRoot(MakeTempDir("mt-small-disk")) {
    const std::string options = "size=" + std::to_string(aMiB) + "m,mode=0700";
    if (::mount("tmpfs", fRoot.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      fMounted = true;
    else
      fWhyNot = std::strerror(errno);
  }
  ~TSmallDisk() {
    if (fMounted) ::umount2(fRoot.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(fRoot, ec);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& WhyNot() const { return fWhyNot; }
  const fs::path& Root() const { return fRoot; }

  std::uint64_t FreeBytes() const {
    struct statvfs st {};
    if (::statvfs(fRoot.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  // Writes a filler that leaves about aRoom bytes free; false when it could not.
  bool LeaveRoom(std::uint64_t aRoom) {
    const std::uint64_t free = FreeBytes();
    if (free <= aRoom) return false;
    std::ofstream out(Filler(), std::ios::binary | std::ios::trunc);
    const std::vector<char> chunk(64 * 1024, 'f');
    for (std::uint64_t left = free - aRoom; left > 0 && out;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out.close();
    return static_cast<bool>(out) && FreeBytes() <= aRoom + 64 * 1024;
  }

  // Gives the filler's room back.
  void FreeRoom() {
    std::error_code ec;
    fs::remove(Filler(), ec);
  }

 private:
  fs::path Filler() const { return fRoot / "filler"; }

  fs::path fRoot;
  bool fMounted = false;
  std::string fWhyNot;
};

}  // namespace mtengine
