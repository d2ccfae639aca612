// The engine's own resume data: a finished torrent re-added after a restart is complete at once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;

fs::path ResumeFolder() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "rimeflow" / "resume";
}

std::size_t ResumeFiles() {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(ResumeFolder(), ec)) {
    if (entry.path().extension() == ".resume") ++n;
  }
  return n;
}

class RestartTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    std::error_code ec;
    fs::remove_all(ResumeFolder(), ec);
    fData = RandomBytes(2 * 1024 * 1024, 7);
    WriteBytes(fDir / "src" / "data.bin", fData);
    MakeTorrent(fDir / "src" / "data.bin", fDir / "t.torrent", 16 * 1024, lt::create_torrent::v1_only);
  }

  // Downloads the torrent from a seeder into fDir/"dst" and closes the engine afterwards.
  void DownloadAndClose() {
    TSeeder seeder;
    seeder.Seed(fDir / "t.torrent", fDir / "src");
    const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(
        WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds, [&] { seeder.ConnectTo(fPort); }));
    CloseEngine();
  }

  std::vector<char> fData;
};

TEST_F(RestartTest, CompleteTorrentIsSeedingAgainWithoutDownloadOrRecheck) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());
  EXPECT_EQ(ResumeFiles(), 1u);

  // Damage one byte in the middle and keep the file's size and time. A full re-check would
  // find the broken piece; trusted resume data reports the file complete.
  const fs::path file = fDir / "dst" / "data.bin";
  const auto mtime = fs::last_write_time(file);
  {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(fData.size() / 2));
    io.put(static_cast<char>(~fData[fData.size() / 2]));
  }
  fs::last_write_time(file, mtime);

  OpenEngine();  // no seeder from here on
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
}

TEST_F(RestartTest, ResumeDataOfAnotherSaveFolderIsNotUsed) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());

  // The same torrent over a copy with one damaged piece in another folder is checked for real.
  WriteBytes(fDir / "copy" / "data.bin", fData);
  {
    std::fstream io(fDir / "copy" / "data.bin", std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(0);
    io.put(static_cast<char>(~fData[0]));
  }
  OpenEngine();
  const std::uint32_t id = Add(fDir / "copy", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  // Every piece but the first passes the check.
  EXPECT_TRUE(WaitFor([&] { return File(id, 0).Downloaded == fData.size() - 16 * 1024; }, kDeadlineSeconds));
  EXPECT_FALSE(FileComplete(id, 0));
}

TEST_F(RestartTest, DeletingTorrentDeletesItsResumeData) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());
  ASSERT_EQ(ResumeFiles(), 1u);

  OpenEngine();
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
  ASSERT_NE(DeleteTorrent(fHandle, id), 0u);
  EXPECT_EQ(ResumeFiles(), 0u);
  EXPECT_EQ(torrentIsOK(id), 0u);
  CloseEngine();
  EXPECT_EQ(ResumeFiles(), 0u);
  EXPECT_TRUE(fs::exists(fDir / "dst" / "data.bin")) << "deleting a torrent keeps its data";
}

}  // namespace
}  // namespace mtengine
