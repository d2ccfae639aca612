// A download whose save folder is deleted, or whose disk is replaced by another, while it
// runs: libtorrent would go on writing into the deleted files without an error. The engine
// stops the torrent with "no such file or directory", keeps it stopped while the folder is
// missing, and once it is back goes on and fetches what was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 90;
// Longer than the engine's slow look at the folders, short of a download's end.
constexpr int kNoticeSeconds = 20;

enum class TLoss { SaveFolderDeleted, TorrentFolderDeleted, DiskReplaced };

struct TLossCase {
  const char* name;
  TLoss loss;
};

class VanishedFolder : public TEngineTest, public ::testing::WithParamInterface<TLossCase> {
 protected:
  fs::path Source() const { return fDir / "src" / "album"; }
  fs::path Target() const { return fDir / "dst"; }
  fs::path TorrentFile() const { return fDir / "t.torrent"; }

  static std::uint32_t StopError(std::uint32_t id, std::string* path = nullptr) {
    TMyAlert alert{};
    alert.torrent = id;
    if (!GetAlert(&alert) || alert.atype != kRimeflowAlertTorrentError) return 0;
    if (path) *path = FromField(alert.text);
    return alert.Error;
  }
};

TEST_P(VanishedFolder, IsToldAndTheDownloadGoesOnOnceTheFolderIsBack) {
  const TLossCase& row = GetParam();
  WriteBytes(Source() / "a.bin", RandomBytes(3 * 1024 * 1024, 51));
  WriteBytes(Source() / "b.bin", RandomBytes(3 * 1024 * 1024 + 5, 52));
  MakeTorrent(Source(), TorrentFile());
  // Slow enough that the loss comes while it downloads.
  auto seeder = std::make_unique<TSeeder>(512 * 1024);
  seeder->Seed(TorrentFile(), Source().parent_path());
  const auto connect = [&] { seeder->ConnectTo(fPort); };
  fs::create_directories(Target());

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return Info(id).DownSize >= 1024 * 1024; }, kDeadlineSeconds, connect));
  ASSERT_EQ(StopError(id), 0u);

  switch (row.loss) {
    case TLoss::SaveFolderDeleted:
      fs::remove_all(Target());
      break;
    case TLoss::TorrentFolderDeleted:
      fs::remove_all(Target() / "album");
      break;
    case TLoss::DiskReplaced:
      // Another file system mounted at the folder: another folder under the same name.
      fs::rename(Target(), fDir / "pulled");
      fs::create_directories(Target());
      break;
  }
  std::string named;
  ASSERT_TRUE(WaitFor([&] { return StopError(id, &named) != 0; }, kNoticeSeconds, connect)) << "never told";
  EXPECT_EQ(StopError(id), static_cast<std::uint32_t>(ENOENT));
  EXPECT_NE(named.find("dst"), std::string::npos) << named;
  // Stopped: nothing more arrives into the lost files.
  ASSERT_TRUE(WaitFor([&] { return Info(id).download_rate == 0; }, 5));

  if (row.loss == TLoss::SaveFolderDeleted) {
    // "Запустить" while the folder is still missing: the torrent stays stopped with its reason.
    // (libtorrent may have made the folder again for a file it opened before the stop.)
    fs::remove_all(Target());
    TorrentResume(id);
    WaitFor([] { return false; }, 2, connect);
    EXPECT_EQ(StopError(id), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(fs::exists(Target())) << "the engine made the missing folder";
    fs::create_directories(Target());
  }
  TorrentResume(id);
  EXPECT_EQ(StopError(id), 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0) && FileComplete(id, 1); }, kDeadlineSeconds, connect));
  EXPECT_EQ(StopError(id), 0u);
  EXPECT_TRUE(SameBytes(Source() / "a.bin", Target() / "album" / "a.bin"));
  EXPECT_TRUE(SameBytes(Source() / "b.bin", Target() / "album" / "b.bin"));
}

// With more torrents than one slow round looks at, the rounds take them in turn: a seed whose
// file is deleted is told within a few rounds, and a save folder deleted under all of them is
// told for every torrent at the next round.
TEST_F(VanishedFolder, ManySeedsAreLookedAtInTurnAndAGoneFolderAtOnce) {
  constexpr int kSeeds = 1100;  // three rounds' worth
  const fs::path seeds = fDir / "seeds";
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < kSeeds; ++i) {
    const fs::path file = seeds / ("f" + std::to_string(i) + ".bin");
    WriteBytes(file, RandomBytes(1024, static_cast<unsigned>(1000 + i)));
    const fs::path torrent = fDir / "t" / (std::to_string(i) + ".torrent");
    fs::create_directories(torrent.parent_path());
    MakeTorrent(file, torrent, 16 * 1024, lt::create_torrent::v1_only);
    ids.push_back(Add(seeds, torrent));
    ASSERT_NE(ids.back(), 0u) << i;
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        return std::all_of(ids.begin(), ids.end(), [](std::uint32_t id) { return FileComplete(id, 0); });
      },
      kDeadlineSeconds));
  // Every seed's file is seen once before one goes: three rounds and a tick.
  WaitFor([] { return false; }, 17);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(StopError(ids[i]), 0u) << i;

  // Three neighbours fall in different rounds' shares.
  const std::vector<std::size_t> lost = {500, 501, 502};
  for (const std::size_t i : lost) fs::remove(seeds / ("f" + std::to_string(i) + ".bin"));
  for (const std::size_t i : lost) {
    std::string named;
    EXPECT_TRUE(WaitFor([&] { return StopError(ids[i], &named) != 0; }, 3 * 5 + kNoticeSeconds)) << i;
    EXPECT_NE(named.find("f" + std::to_string(i) + ".bin"), std::string::npos) << named;
  }
  for (const std::size_t i : {0, 1, 2, 3}) EXPECT_EQ(StopError(ids[i]), 0u) << i;

  fs::remove_all(seeds);
  for (const std::size_t i : {0, 1, 2, 700, 701, 702, 1099}) {
    EXPECT_TRUE(WaitFor([&] { return StopError(ids[i]) != 0; }, kNoticeSeconds)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Losses, VanishedFolder,
                         ::testing::Values(TLossCase{"SaveFolderDeleted", TLoss::SaveFolderDeleted},
                                           TLossCase{"TorrentFolderDeleted", TLoss::TorrentFolderDeleted},
                                           TLossCase{"DiskReplaced", TLoss::DiskReplaced}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtengine
