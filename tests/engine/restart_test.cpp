// The engine's own resume data: a finished torrent re-added after a restart is complete at once,
// with the file choices it had, and damaged resume data is never trusted. Resume data is
// written only when it says something new, and a download in progress is saved while it runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

#include <libtorrent/read_resume_data.hpp>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;

fs::path OnlyResumeFile() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ResumeFolder(), ec)) {
    if (entry.path().extension() == ".resume") return entry.path();
  }
  return {};
}

// A resume file's identity: a rewrite (always a new file renamed over the old) changes it.
struct TFileStamp {
  ino_t inode = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
TFileStamp Stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The verified pieces that resume file bytes (as TResumeStore writes them) hold.
int StoredPieces(const std::vector<char>& bytes) {
  constexpr std::size_t kHeader = 8 + 20;  // magic and checksum
  if (bytes.size() <= kHeader) return -1;
  lt::error_code ec;
  const lt::add_torrent_params params = lt::read_resume_data(
      lt::span<const char>(bytes.data() + kHeader, static_cast<std::ptrdiff_t>(bytes.size() - kHeader)), ec);
  return ec ? -1 : params.have_pieces.count();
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

TEST_F(RestartTest, ARestartOfACompleteTorrentAndItsCloseWriteNoResumeFile) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());
  const fs::path resume = OnlyResumeFile();
  ASSERT_FALSE(resume.empty());
  const TFileStamp before = Stamp(resume);

  OpenEngine();
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
  // Long enough for libtorrent to have checked the resume data back and called it finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Stamp(resume), before) << "rewritten while running";
  CloseEngine();
  EXPECT_EQ(Stamp(resume), before) << "rewritten at close";
  EXPECT_EQ(ResumeFiles(), 1u);
}

struct TChangeCase {
  const char* name;
  std::function<void(std::uint32_t id)> change;
  bool saved;
};

class ChangeAfterRestartTest : public RestartTest, public ::testing::WithParamInterface<TChangeCase> {};

TEST_P(ChangeAfterRestartTest, OnlyAChangeIsSavedAtTheLatestByClose) {
  ASSERT_NO_FATAL_FAILURE(DownloadAndClose());
  const fs::path resume = OnlyResumeFile();
  const TFileStamp before = Stamp(resume);
  OpenEngine();
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A close in the same instant: libtorrent may not have taken a file priority yet.
  GetParam().change(id);
  CloseEngine();
  EXPECT_EQ(!(Stamp(resume) == before), GetParam().saved);
  // What was saved comes back.
  OpenEngine();
  const std::uint32_t again = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(again, 0u);
  EXPECT_EQ(+File(again, 0).priority, GetParam().saved ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ChangeAfterRestartTest,
    ::testing::Values(TChangeCase{"NothingChanged", [](std::uint32_t) {}, false},
                      TChangeCase{"PausedWithNothingNew", [](std::uint32_t id) { TorrentPause(id); }, false},
                      TChangeCase{"FileSwitchedOff", [](std::uint32_t id) { SetFilePriority(id, 0, 0); },
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a kill -9 leaves of a download in progress: the resume file as it is on disk while the
// engine runs. With a save interval of 300 ms it holds every piece verified a second earlier,
// and a new engine takes those pieces without a peer.
TEST_F(RestartTest, VerifiedPiecesAreSavedWhileTheDownloadRuns) {
  CloseEngine();
  ::setenv("RIMEFLOW_RESUME_INTERVAL_MS", "300", 1);
  OpenEngine();
  ::unsetenv("RIMEFLOW_RESUME_INTERVAL_MS");
  std::uint64_t verified = 0;
  std::vector<char> snapshot;
  {
    TSeeder seeder(256 * 1024);
    seeder.Seed(fDir / "t.torrent", fDir / "src");
    const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return File(id, 0).Downloaded >= 512 * 1024; }, kDeadlineSeconds,
                        [&] { seeder.ConnectTo(fPort); }));
    verified = File(id, 0).Downloaded;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const fs::path resume = OnlyResumeFile();
    ASSERT_FALSE(resume.empty()) << "nothing saved while the download runs";
    snapshot = ReadBytes(resume);
    ASSERT_FALSE(FileComplete(id, 0)) << "the seeder is too fast for this test";
  }
  EXPECT_GE(static_cast<std::uint64_t>(StoredPieces(snapshot)) * 16 * 1024, verified);

  // The engine "killed" at that moment: its close never happened, the snapshot is what is left.
  CloseEngine();
  const fs::path resume = OnlyResumeFile();
  WriteBytes(resume, snapshot);
  OpenEngine();  // no seeder from here on
  const std::uint32_t id = Add(fDir / "dst", fDir / "t.torrent");
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_GE(+File(id, 0).Downloaded, verified);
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
