/*
 * Reads a whole regular file into the caller's buffer with one open, one fstat and a read loop;
 * only the Read outcome leaves `data` holding the file's bytes.
 */
#include "EngineFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rimeflow {

TWholeRead ReadWholeFile(const std::string& path, std::uintmax_t maxBytes, std::vector<char>& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TWholeRead::Unreadable;
  struct stat st {};
  TWholeRead outcome = TWholeRead::Read;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    outcome = TWholeRead::Unreadable;
  } else if (st.st_size <= 0) {
    outcome = TWholeRead::Empty;
  } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    outcome = TWholeRead::TooLarge;
  } else {
    // Sized once from fstat, so the loop reads exactly st_size bytes and ignores anything appended
    // after the fstat.
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      // An interrupted read is retried. Any other error, or an end of file before fstat's size,
      // makes the whole read Unreadable.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        outcome = TWholeRead::Unreadable;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return outcome;
}

}  // namespace rimeflow
