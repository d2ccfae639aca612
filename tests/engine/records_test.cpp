/*
 * Loads the engine's shared library at run time and checks that each of the thirteen names the
 * binding calls resolves through dlsym.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "rimeflow.h"

// The library must export exactly the names the binding looks up.
TEST(EngineExports, AllThirteenNamesResolve) {
  // RTLD_NOW binds every undefined symbol at load, so an unresolved dependency fails here.
  void* lib = ::dlopen("librimeflow.so", RTLD_NOW);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  for (const char* name : {"InitTrack", "CloseTrack", "AddTorrent", "DeleteTorrent", "GetTorrentsCount",
                           "torrentIsOK", "GetTorrentInfo", "GetFileInfo", "SetFilePriority", "TorrentPause",
                           "TorrentResume", "TorrentSaveResumeData", "GetAlert"}) {
    // EXPECT rather than ASSERT, so every missing name is reported in one run.
    EXPECT_NE(::dlsym(lib, name), nullptr) << name;
  }
  ::dlclose(lib);
}
