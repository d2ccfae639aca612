/*
 * Identifies a filesystem entry by the device and inode from one stat. Compare checks a fresh look
 * against the identity recorded the first time the entry was there.
 */
#include "EngineWatch.h"

#include <sys/stat.h>

namespace rimeflow {

TPlaceNow LookNow(const std::string& path) {
  struct stat st {};
  TPlaceNow now;
  // Any stat failure, not only a missing path, reads as not there.
  if (::stat(path.c_str(), &st) != 0) return now;
  now.device = st.st_dev;
  now.inode = st.st_ino;
  now.there = true;
  return now;
}

TPlaceLook Compare(const TPlaceNow& now, TPlace& place) {
  if (!now.there) return place.seen ? TPlaceLook::Gone : TPlaceLook::Missing;
  if (!place.seen) {
    place.device = now.device;
    place.inode = now.inode;
    place.seen = true;
    return TPlaceLook::Same;
  }
  // Both numbers must match; the same inode on another device counts as Other.
  return place.device == now.device && place.inode == now.inode ? TPlaceLook::Same : TPlaceLook::Other;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace rimeflow
