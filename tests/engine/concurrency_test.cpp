// A refresh thread reads every record while the main thread adds, pauses, resumes and deletes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

// The refresh thread reads every id below GetTorrentsCount while the main thread changes torrents,
// and a record counts as inconsistent if it has a file count other than kFiles, a zero size, a
// size above the largest file written (kTorrents * 1000 = 6000), more downloaded than its size, or
// a priority above 2.
TEST_F(TEngineTest, RefreshReadsWhileTorrentsComeAndGo) {
  constexpr int kTorrents = 6;
  constexpr std::uint32_t kFiles = 4;
  // Torrents of kFiles files each over local data; torrent t's files are (t + 1) * 1000 bytes.
  std::vector<fs::path> torrents;
  for (int t = 0; t < kTorrents; ++t) {
    const fs::path content = fDir / "src" / ("t" + std::to_string(t));
    for (std::uint32_t f = 0; f < kFiles; ++f) {
      WriteBytes(content / ("f" + std::to_string(f)), RandomBytes((t + 1) * 1000, t * 10 + f));
    }
    torrents.push_back(fDir / ("t" + std::to_string(t) + ".torrent"));
    MakeTorrent(content, torrents.back(), 16 * 1024, lt::create_torrent::v1_only);
  }

  std::atomic<bool> stop{false};
  std::atomic<long> passes{0};
  std::atomic<long> inconsistent{0};
  std::thread refresh([&] {
    while (!stop) {
      const std::uint32_t count = GetTorrentsCount();
      for (std::uint32_t id = 0; id < count; ++id) {
        if (!torrentIsOK(id)) continue;
        TMyTorrent info{};
        // A torrent can go between torrentIsOK and this read, so only reads that succeed are
        // checked.
        if (!GetTorrentInfo(id, &info)) continue;  // deleted in between
        if (info.NumFiles != kFiles) ++inconsistent;
        for (std::uint32_t f = 0; f < info.NumFiles; ++f) {
          TMyFile file{};
          if (!GetFileInfo(id, f, &file)) continue;
          if (file.size == 0 || file.size > kTorrents * 1000 || file.Downloaded > file.size ||
              file.priority > 2)
            ++inconsistent;
        }
      }
      ++passes;
    }
  });

  std::vector<std::uint32_t> ids(kTorrents, 0);
  for (int round = 0; round < 40; ++round) {
    for (int t = 0; t < kTorrents; ++t) {
      // Adding t to the round staggers the steps, so each round puts torrents at different steps.
      // Deletes happen only on odd rounds: torrent 0 reaches step 4 at round 4 and stays, is
      // deleted at round 9, and is added again at round 10.
      switch ((round + t) % 5) {
        case 0:
          if (!ids[t]) ids[t] = Add(fDir / "src", torrents[t]);
          break;
        case 1:
          if (ids[t]) {
            EXPECT_NE(TorrentPause(ids[t]), 0u);
          }
          break;
        case 2:
          if (ids[t]) {
            // round % 3 gives priorities 0 to 2 only, which keeps within the refresh thread's
            // bound.
            EXPECT_NE(SetFilePriority(ids[t], round % kFiles, round % 3), 0u);
          }
          break;
        case 3:
          if (ids[t]) {
            EXPECT_NE(TorrentResume(ids[t]), 0u);
          }
          break;
        case 4:
          if (ids[t] && round % 2) {
            EXPECT_NE(DeleteTorrent(fHandle, ids[t]), 0u);
            ids[t] = 0;
          }
          break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the refresh see the engine's own updates too.
  const long before = passes;
  // Waits for 100 more passes after the last command, for up to 10 s, so the engine's later
  // updates are read too. The result is not checked.
  WaitFor([&] { return passes > before + 100; }, 10);
  stop = true;
  refresh.join();

  EXPECT_EQ(inconsistent, 0);
  EXPECT_GT(passes, 0);
  for (int t = 0; t < kTorrents; ++t) {
    if (ids[t]) {
      EXPECT_NE(torrentIsOK(ids[t]), 0u);
    }
  }
}

// Three readers keep calling the reading exports on id 1, ignoring the results, before, during and
// after CloseEngine. The readers must all join, and the engine must report no torrents once
// closed.
TEST_F(TEngineTest, CloseWhileReadersRunEndsCleanly) {
  MakeTorrent(
      [&] {
        WriteBytes(fDir / "src" / "x.bin", RandomBytes(50000, 3));
        return fDir / "src" / "x.bin";
      }(),
      fDir / "x.torrent");
  ASSERT_NE(Add(fDir / "src", fDir / "x.torrent"), 0u);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        TMyTorrent info{};
        TMyFile file{};
        GetTorrentInfo(1, &info);
        GetFileInfo(1, 0, &file);
        std::this_thread::yield();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CloseEngine();
  EXPECT_EQ(GetTorrentsCount(), 0u);
  // stop is set only after the close and the count check, so the readers keep calling into a
  // closed engine.
  stop = true;
  for (auto& reader : readers) reader.join();
}

}  // namespace
}  // namespace mtengine
