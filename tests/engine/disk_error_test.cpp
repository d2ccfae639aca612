// A save folder the engine cannot write into, or a full disk, stops the torrent with an error
// that GetAlert reports (never a download that just sits there); once the cause is gone,
// TorrentResume clears the error and the download goes on to the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/EngineFixture.h"
#include "support/SmallDisk.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;
constexpr std::size_t kDataBytes = 2 * 1024 * 1024;

class DiskErrorTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    fData = RandomBytes(kDataBytes, 5);
    WriteBytes(fDir / "src" / "data.bin", fData);
    MakeTorrent(fDir / "src" / "data.bin", fDir / "t.torrent", 16 * 1024, lt::create_torrent::v1_only);
  }

  std::vector<char> fData;
};

// A folder stands where the downloaded file goes: libtorrent cannot map it (ENODEV). Unlike
// a read-only folder this stops root as well.
TEST_F(DiskErrorTest, TheErrorIsReportedUntilResumeAndTheDownloadThenEnds) {
  const fs::path target = fDir / "dst" / "data.bin";
  fs::create_directories(target / "in-the-way");

  TSeeder seeder;
  seeder.Seed(fDir / "t.torrent", fDir / "src");
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  const auto connect = [&] { seeder.ConnectTo(fPort); };
  TMyAlert alert{};
  ASSERT_TRUE(WaitFor(
      [&] {
        alert.torrent = id;
        return GetAlert(&alert) != 0;
      },
      kDeadlineSeconds, connect))
      << "downloaded " << File(id, 0).Downloaded << ", on disk "
      << (fs::exists(target) && fs::is_regular_file(target) ? fs::file_size(target) : 0);
  EXPECT_EQ(+alert.atype, kRimeflowAlertTorrentError);
  EXPECT_EQ(+alert.torrent, id);
  EXPECT_EQ(+alert.Error, static_cast<std::uint32_t>(ENODEV));
  const std::string text = FromField(alert.text, 1025);
  EXPECT_NE(text.find("dst"), std::string::npos) << text;
  EXPECT_EQ(text.find('/'), std::string::npos) << "the engine's paths have \\ separators: " << text;
  EXPECT_FALSE(FileComplete(id, 0));

  // Mending the cause alone changes nothing: the torrent waits for the user.
  fs::remove_all(target);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  alert.torrent = id;
  EXPECT_NE(GetAlert(&alert), 0u);

  ASSERT_NE(TorrentResume(id), 0u);
  alert = {};
  alert.torrent = id;
  EXPECT_EQ(GetAlert(&alert), 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds, connect));
  alert.torrent = id;
  EXPECT_EQ(GetAlert(&alert), 0u);
  EXPECT_TRUE(SameBytes(target, fDir / "src" / "data.bin"));
}

// A real full disk: libtorrent stops writing but keeps the torrent running in upload mode,
// with no error of its own. The engine reports ENOSPC and stops it; a resume while the disk
// is still full stops it again; once there is room, a resume (straight away, or after a
// pause as "Остановить все" then "Запустить все" do) lets the download go on to the end.
struct FullDiskCase {
  const char* name;
  bool pauseFirst;
};

class FullDiskTest : public DiskErrorTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, TheFullDiskIsReportedAndAResumeWithRoomBackEndsTheDownload) {
  TSmallDisk disk(4);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.WhyNot();
  ASSERT_TRUE(disk.LeaveRoom(kDataBytes / 2));
  const fs::path target = disk.Root() / "dst" / "data.bin";

  TSeeder seeder;
  seeder.Seed(fDir / "t.torrent", fDir / "src");
  const std::uint32_t id = Add(disk.Root() / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  const auto connect = [&] { seeder.ConnectTo(fPort); };
  const auto stoppedWith = [&](std::uint32_t error) {
    TMyAlert alert{};
    alert.torrent = id;
    return GetAlert(&alert) != 0 && alert.atype == kRimeflowAlertTorrentError && alert.Error == error;
  };
  ASSERT_TRUE(WaitFor([&] { return stoppedWith(ENOSPC); }, kDeadlineSeconds, connect))
      << "downloaded " << File(id, 0).Downloaded << ", free " << disk.FreeBytes();
  TMyAlert alert{};
  alert.torrent = id;
  ASSERT_NE(GetAlert(&alert), 0u);
  EXPECT_NE(FromField(alert.text, 1025).find("dst"), std::string::npos) << FromField(alert.text, 1025);
  // Stopped: nothing comes in any more.
  ASSERT_TRUE(WaitFor([&] { return Info(id).download_rate == 0; }, 10));
  const std::uint64_t stuck = File(id, 0).Downloaded;
  EXPECT_LT(stuck, kDataBytes);

  // Resumed while the disk is still full, it stops again on the same error.
  ASSERT_NE(TorrentResume(id), 0u);
  ASSERT_TRUE(WaitFor([&] { return stoppedWith(ENOSPC); }, kDeadlineSeconds, connect));

  disk.FreeRoom();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(stoppedWith(ENOSPC)) << "the torrent waits for the user";
  if (GetParam().pauseFirst) {
    ASSERT_NE(TorrentPause(id), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_NE(TorrentResume(id), 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds, connect))
      << "downloaded " << File(id, 0).Downloaded << " of " << kDataBytes;
  alert = {};
  alert.torrent = id;
  EXPECT_EQ(GetAlert(&alert), 0u);
  EXPECT_TRUE(SameBytes(target, fDir / "src" / "data.bin"));
}

INSTANTIATE_TEST_SUITE_P(Resume, FullDiskTest,
                         ::testing::Values(FullDiskCase{"AtOnce", false}, FullDiskCase{"AfterAPause", true}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST_F(TEngineTest, GetAlertOfARunningOrUnknownTorrentLeavesTheRecordAsItIs) {
  const fs::path dir = fDir;
  WriteBytes(dir / "src" / "a.bin", RandomBytes(64 * 1024, 1));
  MakeTorrent(dir / "src" / "a.bin", dir / "a.torrent", 16 * 1024, lt::create_torrent::v1_only);
  const std::uint32_t id = Add(dir / "src", dir / "a.torrent");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
  for (const std::uint32_t asked : {id, id + 1, 0u, kRimeflowBadId}) {
    TMyAlert alert;
    std::memset(&alert, 0xAB, sizeof(alert));
    alert.torrent = asked;
    EXPECT_EQ(GetAlert(&alert), 0u) << asked;
    EXPECT_EQ(+alert.atype, 0xABABABABu) << asked;
  }
  EXPECT_EQ(GetAlert(nullptr), 0u);
}

}  // namespace
}  // namespace mtengine
