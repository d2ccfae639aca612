// A file that lives in memory only (TMemoryFile): its contents are replaced at will and any
// code of this process opens it by a path, as it would open a file on disk.
#pragma once

#include <cstddef>

#include <QString>

// An anonymous file in memory (memfd), closed on exec. Nothing of it reaches the disk: a
// caller hands bytes to code that only takes a path, without writing a file for each.
class TMemoryFile {
 public:
  TMemoryFile();
  ~TMemoryFile();
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  // False when the system gave no such file, or its path does not open it.
  bool IsOpen() const { return fFd >= 0; }
  // Replaces the whole contents; false when they could not be written.
  bool Write(const char* aData, std::size_t aSize);
  // The path that opens the file while it lives ("/proc/self/fd/N").
  QString Path() const { return fPath; }

 private:
  int fFd = -1;
  QString fPath;
};
