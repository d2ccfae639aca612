/*
 * Backs TMemoryFile with an anonymous in-memory file whose /proc/self/fd path is proved to open it
 * at construction; Write rewrites it from offset 0 and then cuts it to the new length.
 */
#include "platform/TMemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Writes at explicit offsets, so the file position never matters; it retries on EINTR and fails on
// an error or on a write of zero bytes.
bool WriteAll(int aFd, const char* aData, std::size_t aSize) {
  std::size_t done = 0;
  while (done < aSize) {
    const ssize_t n = ::pwrite(aFd, aData + done, aSize - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TMemoryFile::TMemoryFile() {
  fFd = ::memfd_create("MorvaneTorrent", MFD_CLOEXEC);
  if (fFd < 0) return;
  fPath = QStringLiteral("/proc/self/fd/%1").arg(fFd);
  // The path must open this very file (/proc may be missing): a byte written here is read
  // back through it.
  char byte = 0;
  bool ok = WriteAll(fFd, "x", 1);
  const int check = ok ? ::open(fPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC) : -1;
  ok = check >= 0 && ::read(check, &byte, 1) == 1 && byte == 'x';
  if (check >= 0) ::close(check);
  if (!ok) {
    ::close(fFd);
    fFd = -1;
    fPath.clear();
  }
}

TMemoryFile::~TMemoryFile() {
  if (fFd >= 0) ::close(fFd);
}

bool TMemoryFile::Write(const char* aData, std::size_t aSize) {
  if (fFd < 0) return false;
  // Truncating after the write drops an older, longer tail, so writing 0 bytes leaves the file
  // empty.
  return WriteAll(fFd, aData, aSize) && ::ftruncate(fFd, static_cast<off_t>(aSize)) == 0;
}
