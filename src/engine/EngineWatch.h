// Telling that a torrent's folder or files are gone (TPlace, LookAt).
#pragma once

// libtorrent keeps writing into files whose folder was deleted (the open files live on) and
// into a folder whose disk was pulled and replaced, all without an error. The engine looks at
// each running torrent's save folder and at the top entry of its files (the file of a one-file
// torrent, the torrent's folder otherwise) at a slow interval and soon after the torrent
// verified pieces: each is known by its device and inode once seen, and one that is gone, or
// that is another entry under the same name (a folder made again, another disk mounted), has
// lost what the torrent wrote there. A look is one stat; one folder shared by many torrents
// is looked at once a round.

#include <sys/types.h>

#include <string>

namespace rimeflow {

// An entry of the file system as first seen.
struct TPlace {
  dev_t device = 0;
  ino_t inode = 0;
  bool seen = false;
};

enum class TPlaceLook {
  Same,     // as seen before, or seen now for the first time
  Missing,  // never seen yet and not there (a file not created yet)
  Gone,     // seen before and not there now
  Other,    // another entry under the same name
};

// What one stat found at a path.
struct TPlaceNow {
  dev_t device = 0;
  ino_t inode = 0;
  bool there = false;
};
TPlaceNow LookNow(const std::string& path);

// Compares what is at a path now with `place`, noting it there the first time it is there.
TPlaceLook Compare(const TPlaceNow& now, TPlace& place);

// Whether `path` is a folder now.
bool IsFolder(const std::string& path);

}  // namespace rimeflow
