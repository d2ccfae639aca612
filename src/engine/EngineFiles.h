// Reading a whole small file for the engine: a torrent file or a resume file (ReadWholeFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rimeflow {

enum class TWholeRead { Read, Unreadable, Empty, TooLarge };

// The whole file in one read: open, fstat, read, close and nothing else (a start reads one or
// two files per torrent). O_NONBLOCK keeps a named pipe from holding the call; fstat then
// refuses everything but a regular file. A file over maxBytes is not read.
TWholeRead ReadWholeFile(const std::string& path, std::uintmax_t maxBytes, std::vector<char>& data);

}  // namespace rimeflow
