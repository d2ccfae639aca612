#pragma once

// A fixture that opens the engine on a free loopback port for each test and closes it after.
// Tests compare fields of the packed records as values (+record.field): a reference to a packed
// member, as the comparison macros would take, may be misaligned.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "rimeflow.h"
#include "support/Seeder.h"

namespace mtengine {

// The engine's resume folder under the test's XDG_DATA_HOME, and the resume files in it.
inline fs::path ResumeFolder() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "rimeflow" / "resume";
}

inline std::size_t ResumeFiles() {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(ResumeFolder(), ec)) {
    if (entry.path().extension() == ".resume") ++n;
  }
  return n;
}

class TEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = MakeTempDir();
    OpenEngine();
  }

  void TearDown() override {
    CloseEngine();
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }

  void OpenEngine() {
    fPort = FreeLoopbackPort();
    const std::string listen = "127.0.0.1:" + std::to_string(fPort);
    ::setenv("RIMEFLOW_LISTEN", listen.c_str(), 1);
    fHandle = InitTrack(80, 6881);
    ASSERT_NE(fHandle, 0u);
  }

  void CloseEngine() {
    if (fHandle) CloseTrack(fHandle);
    fHandle = 0;
    ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  }

  std::uint32_t Add(const fs::path& savePath, const fs::path& torrentFile) {
    const std::u16string folder = U16(savePath.string());
    const std::u16string file = U16(torrentFile.string());
    return AddTorrent(fHandle, folder.c_str(), file.c_str(), 0);
  }

  static TMyTorrent Info(std::uint32_t id) {
    TMyTorrent info{};
    GetTorrentInfo(id, &info);
    return info;
  }

  static TMyFile File(std::uint32_t id, std::uint32_t index) {
    TMyFile file{};
    GetFileInfo(id, index, &file);
    return file;
  }

  static bool FileComplete(std::uint32_t id, std::uint32_t index) {
    const TMyFile file = File(id, index);
    return file.size > 0 && file.Downloaded == file.size;
  }

  // Polls `done` until it holds or `seconds` pass; `tick` runs about once a second meanwhile
  // (a seeder uses it to (re)connect to the engine).
  static bool WaitFor(const std::function<bool()>& done, int seconds,
                      const std::function<void()>& tick = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto nextTick = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (tick && std::chrono::steady_clock::now() >= nextTick) {
        tick();
        nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  fs::path fDir;
  int fPort = 0;
  std::uint32_t fHandle = 0;
};

}  // namespace mtengine
