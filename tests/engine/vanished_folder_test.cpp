// A download whose save folder is deleted, or whose disk is replaced by another, while it
// runs: libtorrent would go on writing into the deleted files without an error. The engine
// stops the torrent with "no such file or directory", keeps it stopped while the folder is
// missing, and once it is back goes on and fetches what was lost.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Losses, VanishedFolder,
                         ::testing::Values(TLossCase{"SaveFolderDeleted", TLoss::SaveFolderDeleted},
                                           TLossCase{"TorrentFolderDeleted", TLoss::TorrentFolderDeleted},
                                           TLossCase{"DiskReplaced", TLoss::DiskReplaced}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtengine
