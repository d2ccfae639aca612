// A power cut during and right after a download: what the disk holds must back every piece the
// resume data claims and every file shown complete.
//
// The disk is taken as the engine's disk image (RIMEFLOW_DISK_IMAGE): the engine copies a data
// file there just before it syncs it, and a resume file once it is written and synced. A copy
// taken before a sync holds only data the sync put on disk, so the image never holds more than
// the disk had at that moment; data the engine never synced is not in it at all, which a cut
// reads as zeros (the file's length may reach the disk before its data). This is deterministic:
// no page cache has to be dropped and nothing depends on when the kernel writes back.
#include <gtest/gtest.h>

#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 90;
constexpr int kPieceSize = 64 * 1024;

fs::path DiskImage() {
  return fs::path(std::getenv("HOME")) / "disk-image";
}

// Where the image keeps a file of the real file system.
fs::path InImage(const fs::path& path) {
  return DiskImage() / fs::path(path).relative_path();
}

std::string Hex(const lt::sha1_hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : hash) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// The file's bytes as the cut disk has them: what the image holds, zeros up to `size` beyond.
std::vector<char> OnDisk(const fs::path& file, std::size_t size) {
  std::vector<char> bytes;
  std::error_code ec;
  if (fs::exists(InImage(file), ec)) bytes = ReadBytes(InImage(file));
  bytes.resize(std::max(bytes.size(), size), '\0');
  return bytes;
}

struct TCut {
  int claimed = -1;  // pieces the stored resume data claims, -1 without any
  int wrong = 0;     // of them, pieces whose data on the cut disk is not the source's
};

class PowerCutTest : public TEngineTest {
 protected:
  void SetUp() override {
    ::setenv("RIMEFLOW_DISK_IMAGE", DiskImage().c_str(), 1);
    // Saves while downloading come often, so a cut meets them.
    ::setenv("RIMEFLOW_RESUME_INTERVAL_MS", "200", 1);
    TEngineTest::SetUp();
  }
  void TearDown() override {
    TEngineTest::TearDown();
    ::unsetenv("RIMEFLOW_RESUME_INTERVAL_MS");
  }

  fs::path Source() const { return fDir / "src" / "movie.bin"; }
  fs::path Target() const { return fDir / "dst"; }
  fs::path TorrentFile() const { return fDir / "t.torrent"; }
  fs::path ResumeFile() const {
    return ResumeFolder() /
           (Hex(lt::torrent_info(TorrentFile().string()).info_hashes().get_best()) + ".resume");
  }

  // The disk after a cut now: the stored resume data and the data it claims.
  TCut Cut() const {
    TCut cut;
    std::error_code ec;
    if (!fs::exists(InImage(ResumeFile()), ec)) return cut;
    // The resume data first: the data it claims was copied before it.
    const std::vector<char> stored = ReadBytes(InImage(ResumeFile()));
    if (stored.size() <= 28) return cut;
    lt::error_code error;
    const lt::add_torrent_params params = lt::read_resume_data(
        lt::span<const char>(stored.data() + 28, static_cast<long>(stored.size() - 28)), error);
    if (error) return cut;
    const std::vector<char> source = ReadBytes(Source());
    const std::vector<char> disk = OnDisk(Target() / "movie.bin", source.size());
    cut.claimed = params.have_pieces.count();
    for (int p = 0; p < params.have_pieces.size(); ++p) {
      if (!params.have_pieces.get_bit(lt::piece_index_t(p))) continue;
      const std::size_t from = static_cast<std::size_t>(p) * kPieceSize;
      const std::size_t to = std::min(source.size(), from + kPieceSize);
      if (from >= source.size() ||
          !std::equal(source.begin() + from, source.begin() + to, disk.begin() + from))
        ++cut.wrong;
    }
    return cut;
  }

  // Puts the cut disk in place of the real one: the data files and resume file of the image.
  void PutCutInPlace(const fs::path& saved) {
    std::error_code ec;
    fs::remove_all(Target(), ec);
    fs::remove(ResumeFile(), ec);
    fs::create_directories(Target());
    fs::copy_file(saved / "movie.bin", Target() / "movie.bin");
    if (fs::exists(saved / "resume", ec)) fs::copy_file(saved / "resume", ResumeFile());
  }

  // Keeps the cut disk of now at `saved` (the resume data first, as Cut reads it).
  void SaveCut(const fs::path& saved) {
    std::error_code ec;
    fs::create_directories(saved);
    if (fs::exists(InImage(ResumeFile()), ec)) fs::copy_file(InImage(ResumeFile()), saved / "resume");
    WriteBytes(saved / "movie.bin", OnDisk(Target() / "movie.bin", fs::file_size(Source())));
  }
};

struct TCutCase {
  const char* name;
  std::size_t size;
  int uploadLimit;  // bytes a second, 0 for none
};

class PowerCutCases : public PowerCutTest, public ::testing::WithParamInterface<TCutCase> {};

// At every moment of a download, and right after it is shown complete: the resume data claims
// only pieces the disk has, a file shown complete is whole on the disk, and the program started
// over the cut disk ends with the source's data.
TEST_P(PowerCutCases, DiskBacksEveryClaim) {
  const TCutCase& row = GetParam();
  WriteBytes(Source(), RandomBytes(row.size, static_cast<std::uint32_t>(row.size)));
  MakeTorrent(Source(), TorrentFile(), kPieceSize);
  const int pieces = static_cast<int>((row.size + kPieceSize - 1) / kPieceSize);
  TSeeder seeder(row.uploadLimit);
  seeder.Seed(TorrentFile(), Source().parent_path());
  const auto connect = [&] { seeder.ConnectTo(fPort); };

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  bool cutMidway = false;
  bool complete = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        complete = FileComplete(id, 0);  // before the cut: the file was shown complete then
        const TCut cut = Cut();
        EXPECT_EQ(cut.wrong, 0) << "pieces claimed " << cut.claimed;
        if (complete) {
          EXPECT_TRUE(OnDisk(Target() / "movie.bin", row.size) == ReadBytes(Source()))
              << "shown complete, not whole on disk";
        }
        if (cut.claimed > 0 && cut.claimed < pieces && !cutMidway) {
          cutMidway = true;
          SaveCut(fDir / "midway");
        }
        return complete || ::testing::Test::HasFailure();
      },
      kDeadlineSeconds, connect));
  ASSERT_FALSE(HasFailure());
  // The completion is stored at once, and only with the data on disk.
  ASSERT_TRUE(WaitFor([&] { return Cut().claimed == pieces; }, 10));
  EXPECT_EQ(Cut().wrong, 0);
  if (row.uploadLimit > 0) {
    ASSERT_TRUE(cutMidway) << "no resume data while downloading";
  }
  SaveCut(fDir / "complete");

  // Started again over the disk of each cut, the torrent ends with the source's data.
  for (const char* cut : {"midway", "complete"}) {
    if (!fs::exists(fDir / cut)) continue;
    SCOPED_TRACE(cut);
    CloseEngine();
    PutCutInPlace(fDir / cut);
    OpenEngine();
    const std::uint32_t again = Add(Target(), TorrentFile());
    ASSERT_NE(again, 0u);
    ASSERT_TRUE(
        WaitFor([&] { return FileComplete(again, 0); }, kDeadlineSeconds, [&] { seeder.ConnectTo(fPort); }));
    EXPECT_TRUE(SameBytes(Source(), Target() / "movie.bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutCases,
                         ::testing::Values(TCutCase{"AtCompletion", 6 * 1024 * 1024 + 77, 0},
                                           TCutCase{"WhileDownloading", 6 * 1024 * 1024, 1536 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtengine
