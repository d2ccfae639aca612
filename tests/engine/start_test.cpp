// A restart of many complete torrents goes through the engine's check gate: only a few torrents
// at a time are handed to the session and not yet past the check of their resume data. Here the
// gate lets two through at a time and its time limit is far beyond the tests' deadlines, so
// only the torrents' own way out of the gate counts: a torrent whose check turns into a full one
// (its data no longer matches), a paused one and a deleted one must never keep the rest out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;
constexpr std::size_t kDataBytes = 3000;  // one piece

class StartTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    std::error_code ec;
    fs::remove_all(ResumeFolder(), ec);
  }

  void TearDown() override {
    TEngineTest::TearDown();
    ::unsetenv("RIMEFLOW_CHECKS_AT_ONCE");
    ::unsetenv("RIMEFLOW_CHECK_LIMIT_MS");
  }

  // `count` one-piece torrents, each over its own folder in fDir/"many"; added, checked
  // complete and closed, so each has its resume data.
  void MakeCompleteTorrents(int count) {
    for (int t = 0; t < count; ++t) {
      const fs::path content = fDir / "many" / ("t" + std::to_string(t));
      WriteBytes(content / "x.bin", RandomBytes(kDataBytes, 500 + t));
      fTorrents.push_back(fDir / ("t" + std::to_string(t) + ".torrent"));
      MakeTorrent(content, fTorrents.back(), 16 * 1024, lt::create_torrent::v1_only);
    }
    std::vector<std::uint32_t> ids;
    for (const fs::path& torrent : fTorrents) {
      ids.push_back(Add(fDir / "many", torrent));
      ASSERT_NE(ids.back(), 0u);
    }
    for (const std::uint32_t id : ids)
      ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
    ASSERT_TRUE(WaitFor([&] { return ResumeFiles() == fTorrents.size(); }, kDeadlineSeconds));
    CloseEngine();
  }

  // The data of torrent `t` no longer matches its resume data: its check turns into a full one.
  void Shorten(int t) {
    fs::resize_file(fDir / "many" / ("t" + std::to_string(t)) / "x.bin", kDataBytes / 3);
  }

  // A new engine whose gate lets two torrents through at a time and never gives up on one.
  void OpenNarrowEngine() {
    ::setenv("RIMEFLOW_CHECKS_AT_ONCE", "2", 1);
    ::setenv("RIMEFLOW_CHECK_LIMIT_MS", "3600000", 1);
    OpenEngine();
  }

  std::uint32_t AddAgain(int t) { return Add(fDir / "many", fTorrents[static_cast<std::size_t>(t)]); }

  // Until libtorrent has checked a torrent's resume data, its record shows what that data
  // says (complete); a shortened torrent reads 0 bytes only once its check has run.
  static bool CheckedShort(std::uint32_t id) { return Info(id).DownSize == 0; }

  std::vector<fs::path> fTorrents;
};

// What each torrent of the restart meets, in the order of the adds.
enum class TWay { Plain, Paused, ShortPaused, ShortRunning, DeletedAtOnce };

struct TStep {
  TWay way;
  int count;
};

// Paused torrents whose check turns into a full one can never run it: they stay in
// libtorrent's checking_files. Deleted torrents go in pairs, the width of the gate, so that a
// pair handed over and removed during its check would close the gate for good if a delete did
// not free its place. The last torrent, shortened, can read 0 bytes only once every torrent
// before it has been through the gate.
TEST_F(StartTest, TorrentsThatCheckForLongArePausedOrDeletedDoNotKeepTheOthersOut) {
  const std::vector<TStep> steps = {
      {TWay::ShortPaused, 3},  {TWay::Paused, 3},      {TWay::DeletedAtOnce, 80}, {TWay::Plain, 6},
      {TWay::ShortRunning, 2}, {TWay::ShortPaused, 2}, {TWay::Plain, 6},          {TWay::ShortRunning, 1},
  };
  int total = 0;
  for (const TStep& step : steps) total += step.count;
  ASSERT_NO_FATAL_FAILURE(MakeCompleteTorrents(total));
  {
    int t = 0;
    for (const TStep& step : steps) {
      for (int i = 0; i < step.count; ++i, ++t) {
        if (step.way == TWay::ShortPaused || step.way == TWay::ShortRunning) Shorten(t);
      }
    }
  }

  OpenNarrowEngine();
  std::vector<std::pair<TWay, std::uint32_t>> added;
  int t = 0;
  for (const TStep& step : steps) {
    for (int i = 0; i < step.count; ++i, ++t) {
      const std::uint32_t id = AddAgain(t);
      ASSERT_NE(id, 0u) << "torrent " << t;
      if (step.way == TWay::Paused || step.way == TWay::ShortPaused) {
        ASSERT_NE(TorrentPause(id), 0u);
      }
      if (step.way == TWay::DeletedAtOnce && i % 2 == 1) {
        ASSERT_NE(DeleteTorrent(fHandle, added.back().second), 0u);
        ASSERT_NE(DeleteTorrent(fHandle, id), 0u);
      }
      added.emplace_back(step.way, id);
    }
  }

  const std::uint32_t last = added.back().second;
  ASSERT_TRUE(WaitFor([&] { return CheckedShort(last); }, kDeadlineSeconds)) << "the gate stayed closed";
  for (const auto& [way, id] : added) {
    switch (way) {
      case TWay::Plain:
      case TWay::Paused:
        EXPECT_TRUE(FileComplete(id, 0)) << "torrent " << id;
        break;
      case TWay::ShortPaused:
      case TWay::ShortRunning:
        EXPECT_TRUE(WaitFor([&] { return CheckedShort(id); }, kDeadlineSeconds)) << "torrent " << id;
        break;
      case TWay::DeletedAtOnce:
        EXPECT_EQ(torrentIsOK(id), 0u) << "torrent " << id;
        break;
    }
  }
}

// Closing while most of a restart still waits at the gate: the close ends, the waiting torrents
// keep their resume data, and the next start finds them complete from it.
TEST_F(StartTest, CloseWhileTorrentsWaitAtTheGateKeepsTheirResumeData) {
  constexpr int kTorrents = 60;
  ASSERT_NO_FATAL_FAILURE(MakeCompleteTorrents(kTorrents));
  Shorten(kTorrents - 1);

  OpenNarrowEngine();
  for (int t = 0; t < kTorrents; ++t) ASSERT_NE(AddAgain(t), 0u);
  CloseEngine();
  EXPECT_EQ(ResumeFiles(), static_cast<std::size_t>(kTorrents));

  OpenNarrowEngine();
  std::vector<std::uint32_t> ids;
  for (int t = 0; t < kTorrents; ++t) ids.push_back(AddAgain(t));
  ASSERT_TRUE(WaitFor([&] { return CheckedShort(ids.back()); }, kDeadlineSeconds));
  for (int t = 0; t + 1 < kTorrents; ++t) {
    EXPECT_TRUE(FileComplete(ids[static_cast<std::size_t>(t)], 0)) << "torrent " << t;
  }
}

}  // namespace
}  // namespace mtengine
