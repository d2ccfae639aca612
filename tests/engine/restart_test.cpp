// The engine's own resume data: a finished torrent re-added after a restart is complete at once,
// with the file choices it had, and damaged resume data is never trusted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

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

// Flips one bit of the piece field ("6:pieces<n>:") of a resume file: the first piece then
// reads as missing.
void FlipFirstPieceBit(const fs::path& file) {
  std::vector<char> bytes = ReadBytes(file);
  const std::string_view text(bytes.data(), bytes.size());
  const std::size_t field = text.find("6:pieces");
  ASSERT_NE(field, std::string_view::npos);
  const std::size_t colon = text.find(':', field + 8);
  ASSERT_NE(colon, std::string_view::npos);
  bytes[colon + 1] ^= 1;
  WriteBytes(file, bytes);
}

fs::path OnlyResumeFile() {
  for (const auto& entry : fs::directory_iterator(ResumeFolder())) {
    if (entry.path().extension() == ".resume") return entry.path();
  }
  return {};
}

TEST_F(RestartTest, AResumeFileWithAFlippedBitIsRemovedAndTheDataCheckedForReal) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());
  const fs::path resume = OnlyResumeFile();
  ASSERT_FALSE(resume.empty());
  ASSERT_NO_FATAL_FAILURE(FlipFirstPieceBit(resume));

  OpenEngine();
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(fs::exists(resume)) << "a resume file that fails its checksum is removed";
  // Trusted, the flipped bit would leave the first piece missing for good; checked, the data on
  // disk is all there.
  EXPECT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
}

TEST_F(RestartTest, AHalfWrittenResumeFileIsRemovedAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());
  const fs::path resume = OnlyResumeFile();
  ASSERT_FALSE(resume.empty());
  const fs::path leftover = resume.parent_path() / (resume.stem().string() + ".tmp4242-0");
  WriteBytes(leftover, {'d', '4'});
  OpenEngine();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(resume));
}

// A torrent of three files whose middle one is switched off: a (3 MiB + 17 B), c (2 MiB),
// b (1 MiB + 5 B), 16 KiB pieces, v1 only, so the pieces at both ends of c are shared with a
// chosen file and their c part lies in the engine's part file.
class SwitchedOffFileTest : public TEngineTest {
 protected:
  static constexpr int kPiece = 16 * 1024;

  void SetUp() override {
    TEngineTest::SetUp();
    std::error_code ec;
    fs::remove_all(ResumeFolder(), ec);
    const std::vector<std::pair<std::string, std::size_t>> files{
        {"a.bin", 3 * 1024 * 1024 + 17}, {"c.bin", 2 * 1024 * 1024}, {"b.bin", 1024 * 1024 + 5}};
    lt::file_storage storage;
    std::uint32_t seed = 11;
    for (const auto& [name, size] : files) {
      WriteBytes(fDir / "src" / "set" / name, RandomBytes(size, seed++));
      storage.add_file("set/" + name, static_cast<std::int64_t>(size));
    }
    lt::create_torrent maker(storage, kPiece, lt::create_torrent::v1_only);
    lt::set_piece_hashes(maker, (fDir / "src").string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    WriteBytes(fDir / "t.torrent", bytes);
  }

  bool ChosenComplete(std::uint32_t id) { return FileComplete(id, 0) && FileComplete(id, 2); }

  fs::path PartFile() const {
    const lt::torrent_info info((fDir / "t.torrent").string());
    std::ostringstream hex;
    hex << info.info_hashes().get_best();
    return fDir / "dst" / ("." + hex.str() + ".parts");
  }

  void DownloadChosenAndClose() {
    TSeeder seeder;
    seeder.Seed(fDir / "t.torrent", fDir / "src");
    const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
    ASSERT_NE(id, 0u);
    ASSERT_NE(SetFilePriority(id, 1, 0), 0u);
    ASSERT_TRUE(
        WaitFor([&] { return ChosenComplete(id); }, kDeadlineSeconds, [&] { seeder.ConnectTo(fPort); }));
    CloseEngine();
  }
};

TEST_F(SwitchedOffFileTest, ARestartKeepsTheChoiceAndEveryChosenByteWithoutAPeer) {
  ASSERT_NO_FATAL_FAILURE(DownloadChosenAndClose());
  ASSERT_TRUE(fs::exists(PartFile()));

  OpenEngine();  // no seeder from here on
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  // The very first record shows the stored progress and the stored choice.
  EXPECT_TRUE(ChosenComplete(id));
  EXPECT_EQ(+File(id, 1).priority, 0u);
  EXPECT_EQ(+File(id, 0).priority, 1u);
  // The torrent's total counts whole pieces: the c parts of the two pieces it shares with a and
  // b (16367 + 17 bytes) are in it.
  EXPECT_EQ(+Info(id).DownSize, File(id, 0).size + File(id, 2).size + kPiece);
  // And it stays so once the engine has read its resume data back: nothing is lost to a check.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(ChosenComplete(id)) << "after " << i * 50 << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Choosing what is already chosen changes nothing.
  ASSERT_NE(SetFilePriority(id, 1, 0), 0u);
  ASSERT_NE(SetFilePriority(id, 0, 1), 0u);
  EXPECT_TRUE(ChosenComplete(id));
}

TEST_F(SwitchedOffFileTest, DeletingTheTorrentRemovesItsPartFileButNoDataFile) {
  ASSERT_NO_FATAL_FAILURE(DownloadChosenAndClose());
  OpenEngine();
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(fs::exists(PartFile()));
  ASSERT_NE(DeleteTorrent(fHandle, id), 0u);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(PartFile()); }, kDeadlineSeconds));
  EXPECT_TRUE(SameBytes(fDir / "dst" / "set" / "a.bin", fDir / "src" / "set" / "a.bin"));
  EXPECT_TRUE(SameBytes(fDir / "dst" / "set" / "b.bin", fDir / "src" / "set" / "b.bin"));
  EXPECT_EQ(ResumeFiles(), 0u);
}

}  // namespace
}  // namespace mtengine
