// AddTorrent hands the torrent to the session in the background: whatever is asked of the new
// id right after the call must still take effect, and closing must not lose an add.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;
constexpr std::uint64_t kPiece = 16 * 1024;

class AddTest : public TEngineTest {
 protected:
  // Two files of whole pieces, so skipping one downloads not a byte of it.
  void SetUp() override {
    TEngineTest::SetUp();
    WriteBytes(fDir / "src" / "pair" / "a.bin", RandomBytes(40 * kPiece, 11));
    WriteBytes(fDir / "src" / "pair" / "b.bin", RandomBytes(24 * kPiece, 12));
    MakeTorrent(fDir / "src" / "pair", fDir / "pair.torrent", kPiece, lt::create_torrent::v1_only);
    fSeeder.Seed(fDir / "pair.torrent", fDir / "src");
  }

  std::uint32_t AddPair() { return Add(fDir / "dst", fDir / "pair.torrent"); }

  std::function<void()> Connect() {
    return [this] { fSeeder.ConnectTo(fPort); };
  }

  // Lets the seeder offer its data for a while; a torrent that may download has done so by then.
  void OfferData() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    WaitFor([&] { return std::chrono::steady_clock::now() >= until; }, 10, Connect());
  }

  std::uint64_t Downloaded(std::uint32_t id) { return File(id, 0).Downloaded + File(id, 1).Downloaded; }

  TSeeder fSeeder;
};

TEST_F(AddTest, RecordsReadWholeRightAfterTheCall) {
  const std::uint32_t id = AddPair();
  ASSERT_NE(id, 0u);
  EXPECT_NE(torrentIsOK(id), 0u);
  EXPECT_EQ(GetTorrentsCount(), id + 1);
  const TMyTorrent info = Info(id);
  EXPECT_EQ(+info.NumFiles, 2u);
  EXPECT_EQ(+info.TotalSize, 64 * kPiece);
  EXPECT_EQ(FromField(info.Name), "pair");
  EXPECT_EQ(FromField(File(id, 1).path), "pair\\b.bin");
  EXPECT_EQ(+File(id, 1).size, 24 * kPiece);
  EXPECT_EQ(+File(id, 1).priority, 1u);
}

TEST_F(AddTest, PauseRightAfterAddHoldsUntilResume) {
  const std::uint32_t id = AddPair();
  ASSERT_NE(id, 0u);
  ASSERT_NE(TorrentPause(id), 0u);
  OfferData();
  EXPECT_EQ(Downloaded(id), 0u);
  EXPECT_EQ(+Info(id).download_payload_rate, 0u);

  ASSERT_NE(TorrentResume(id), 0u);
  EXPECT_TRUE(
      WaitFor([&] { return FileComplete(id, 0) && FileComplete(id, 1); }, kDeadlineSeconds, Connect()));
}

TEST_F(AddTest, PriorityRightAfterAddSkipsTheFile) {
  const std::uint32_t id = AddPair();
  ASSERT_NE(id, 0u);
  ASSERT_NE(SetFilePriority(id, 0, 0), 0u);
  ASSERT_NE(SetFilePriority(id, 1, 2), 0u);
  EXPECT_EQ(+File(id, 0).priority, 0u);
  EXPECT_EQ(+File(id, 1).priority, 2u);

  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 1); }, kDeadlineSeconds, Connect()));
  OfferData();
  EXPECT_EQ(+File(id, 0).Downloaded, 0u);
  EXPECT_FALSE(fs::exists(fDir / "dst" / "pair" / "a.bin"));
  EXPECT_EQ(+File(id, 0).priority, 0u);
}

TEST_F(AddTest, DeleteRightAfterAddDropsTheTorrentAndAllowsItAgain) {
  const std::uint32_t id = AddPair();
  ASSERT_NE(id, 0u);
  ASSERT_NE(DeleteTorrent(fHandle, id), 0u);
  EXPECT_EQ(torrentIsOK(id), 0u);
  EXPECT_EQ(TorrentPause(id), 0u);
  OfferData();
  EXPECT_FALSE(fs::exists(fDir / "dst" / "pair" / "a.bin"));

  // Deleted and added again at once: the second add is the one that counts.
  const std::uint32_t again = AddPair();
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, id);
  ASSERT_NE(DeleteTorrent(fHandle, again), 0u);
  const std::uint32_t last = AddPair();
  ASSERT_NE(last, 0u);
  EXPECT_TRUE(
      WaitFor([&] { return FileComplete(last, 0) && FileComplete(last, 1); }, kDeadlineSeconds, Connect()));
}

// The answer to a deleted torrent's add may come after the same torrent was added again: it
// must not take the new one out of the session. Each delete lands at another step of the add.
TEST_F(AddTest, ReAddsRightAfterDeletesKeepTheLastOne) {
  std::uint32_t id = 0;
  for (int round = 0; round < 30; ++round) {
    if (id != 0) {
      ASSERT_NE(DeleteTorrent(fHandle, id), 0u) << "round " << round;
    }
    id = AddPair();
    ASSERT_NE(id, 0u) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 10));
  }
  EXPECT_TRUE(
      WaitFor([&] { return FileComplete(id, 0) && FileComplete(id, 1); }, kDeadlineSeconds, Connect()));
}

// A part file left by an earlier run belongs to the torrent, added or still waiting to be.
TEST_F(AddTest, DeleteRightAfterAddTakesTheOldPartFileAlong) {
  std::ostringstream hex;
  hex << lt::torrent_info((fDir / "pair.torrent").string()).info_hashes().get_best();
  const fs::path partFile = fDir / "dst" / ("." + hex.str() + ".parts");
  WriteBytes(partFile, RandomBytes(100, 1));
  const std::uint32_t id = AddPair();
  ASSERT_NE(id, 0u);
  ASSERT_NE(DeleteTorrent(fHandle, id), 0u);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(partFile); }, kDeadlineSeconds));
}

TEST_F(AddTest, SameTorrentTwiceInQuickSuccessionIsRefused) {
  const std::uint32_t first = AddPair();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(AddPair(), 0u);
  EXPECT_EQ(GetTorrentsCount(), first + 1);
}

TEST_F(AddTest, SameTorrentFromTwoThreadsAtOnceIsAddedOnce) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    std::uint32_t ids[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        ids[t] = AddPair();
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    ASSERT_EQ((ids[0] != 0) + (ids[1] != 0), 1) << "round " << round;
    ASSERT_NE(DeleteTorrent(fHandle, ids[0] ? ids[0] : ids[1]), 0u);
  }
}

// Many torrents of small files, each in its own folder under `root`.
std::vector<fs::path> SmallTorrents(const fs::path& root, int count) {
  std::vector<fs::path> out;
  for (int t = 0; t < count; ++t) {
    const fs::path content = root / "many" / ("t" + std::to_string(t));
    WriteBytes(content / "x.bin", RandomBytes(3000, 100 + t));
    out.push_back(root / ("many" + std::to_string(t) + ".torrent"));
    MakeTorrent(content, out.back(), kPiece, lt::create_torrent::v1_only);
  }
  return out;
}

// A finished download, then a restart that adds it among many others and closes at once: its
// resume data must survive, so a third start finds it complete without a seeder. The close
// does not wait for adds still queued or checks still running: those torrents keep what they
// had stored (here nothing), the others write what they found.
TEST_F(AddTest, CloseWhileAddsCompleteKeepsResumeData) {
  const std::uint32_t id = AddPair();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(
      WaitFor([&] { return FileComplete(id, 0) && FileComplete(id, 1); }, kDeadlineSeconds, Connect()));
  CloseEngine();
  const std::size_t stored = ResumeFiles();
  ASSERT_GE(stored, 1u);

  const std::vector<fs::path> many = SmallTorrents(fDir, 150);
  fSeeder.Session().pause();  // from here on nothing arrives over the network
  OpenEngine();
  for (const fs::path& torrent : many) ASSERT_NE(Add(fDir / "src", torrent), 0u);
  const std::uint32_t again = AddPair();
  ASSERT_NE(again, 0u);
  TorrentPause(again);
  CloseEngine();
  EXPECT_GE(ResumeFiles(), stored);
  EXPECT_LE(ResumeFiles(), stored + many.size());

  OpenEngine();
  const std::uint32_t last = AddPair();
  ASSERT_NE(last, 0u);
  EXPECT_TRUE(WaitFor([&] { return FileComplete(last, 0) && FileComplete(last, 1); }, kDeadlineSeconds));
}

// A torrent queued behind many others meets commands on every step of its way into the
// session (waiting for its turn, handed over with no answer yet, taken): a delete with an add
// of the same torrent right after, a pause and a skipped file all take effect, and every
// torrent of the queue is taken.
TEST_F(AddTest, CommandsOnEveryStepOfTheAddTakeEffect) {
  const std::vector<fs::path> many = SmallTorrents(fDir, 200);
  std::vector<std::uint32_t> ids;
  for (const fs::path& torrent : many) {
    ids.push_back(Add(fDir / "many", torrent));  // the data is there: complete once checked
    ASSERT_NE(ids.back(), 0u);
  }
  std::uint32_t pair = 0;
  for (int round = 0; round < 10; ++round) {
    if (pair != 0) {
      ASSERT_NE(DeleteTorrent(fHandle, pair), 0u) << "round " << round;
    }
    pair = AddPair();
    ASSERT_NE(pair, 0u) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
    ASSERT_NE(TorrentPause(pair), 0u);
    ASSERT_NE(SetFilePriority(pair, 0, 0), 0u);
  }
  OfferData();
  EXPECT_EQ(Downloaded(pair), 0u);
  ASSERT_NE(TorrentResume(pair), 0u);
  EXPECT_TRUE(WaitFor([&] { return FileComplete(pair, 1); }, kDeadlineSeconds, Connect()));
  OfferData();
  EXPECT_EQ(+File(pair, 0).Downloaded, 0u);
  EXPECT_FALSE(fs::exists(fDir / "dst" / "pair" / "a.bin"));
  for (const std::uint32_t id : ids) {
    EXPECT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds)) << "torrent " << id;
  }
}

}  // namespace
}  // namespace mtengine
