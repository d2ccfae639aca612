// Real downloads over loopback: a libtorrent seeder on 127.0.0.1 and the engine through its exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;

// Each test builds its own content and seeder. fSeeder must be set before the Connect() callback
// runs.
class DownloadTest : public TEngineTest {
 protected:
  // Content under fDir/"src", its torrent at fDir/"t.torrent", downloads into fDir/"dst".
  fs::path Source() const { return fDir / "src"; }
  fs::path Target() const { return fDir / "dst"; }
  fs::path TorrentFile() const { return fDir / "t.torrent"; }

  // The content must lie under Source(), because the seeder seeds from there.
  void StartSeeder(const fs::path& content, int uploadLimit = 0) {
    MakeTorrent(content, TorrentFile());
    fSeeder = std::make_unique<TSeeder>(uploadLimit);
    fSeeder->Seed(TorrentFile(), Source());
  }

  // The engine has no tracker here, so the seeder has to dial the engine's port. WaitFor calls
  // this callback.
  std::function<void()> Connect() {
    return [this] { fSeeder->ConnectTo(fPort); };
  }

  std::unique_ptr<TSeeder> fSeeder;
};

// In a fresh engine the first Add gets id 1. Name, size and default priority 1 are read straight
// after Add, before any piece has arrived.
TEST_F(DownloadTest, SingleFileArrivesWhole) {
  WriteBytes(Source() / "movie.bin", RandomBytes(3 * 1024 * 1024 + 123, 1));
  StartSeeder(Source() / "movie.bin");

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_EQ(id, 1u);
  const TMyTorrent info = Info(id);
  EXPECT_EQ(+info.NumFiles, 1u);
  // 3 MiB plus 123 bytes is 3,145,851. The odd tail leaves the last piece short.
  EXPECT_EQ(+info.TotalSize, 3u * 1024 * 1024 + 123);
  EXPECT_EQ(FromField(info.Name), "movie.bin");
  EXPECT_EQ(+File(id, 0).priority, 1u);
  EXPECT_EQ(FromField(File(id, 0).path), "movie.bin");

  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds, Connect()));
  EXPECT_TRUE(SameBytes(Source() / "movie.bin", Target() / "movie.bin"));
}

TEST_F(DownloadTest, FileWithPriorityZeroIsNotDownloaded) {
  WriteBytes(Source() / "album" / "a.bin", RandomBytes(1024 * 1024, 2));
  WriteBytes(Source() / "album" / "b.bin", RandomBytes(2 * 1024 * 1024, 3));
  WriteBytes(Source() / "album" / "cd2" / "c.bin", RandomBytes(1536 * 1024, 4));
  StartSeeder(Source() / "album");

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  ASSERT_EQ(+Info(id).NumFiles, 3u);
  // Files are listed as they are stored, relative to the save folder, with "\" separators.
  std::map<std::string, std::uint32_t> index;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const TMyFile file = File(id, i);
    EXPECT_EQ(+file.priority, 1u);
    index[FromField(file.path)] = i;
  }
  ASSERT_EQ(index.size(), 3u);
  ASSERT_TRUE(index.count("album\\a.bin") && index.count("album\\b.bin") && index.count("album\\cd2\\c.bin"));
  const std::uint32_t skipped = index["album\\b.bin"];
  const std::uint32_t raised = index["album\\cd2\\c.bin"];

  // The results are not checked here. The reads that follow check that both priorities took hold.
  SetFilePriority(id, skipped, 0);
  SetFilePriority(id, raised, 2);
  EXPECT_EQ(+File(id, skipped).priority, 0u);
  EXPECT_EQ(+File(id, raised).priority, 2u);

  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, index["album\\a.bin"]) && FileComplete(id, raised); },
                      kDeadlineSeconds, Connect()));
  EXPECT_TRUE(SameBytes(Source() / "album" / "a.bin", Target() / "album" / "a.bin"));
  EXPECT_TRUE(SameBytes(Source() / "album" / "cd2" / "c.bin", Target() / "album" / "cd2" / "c.bin"));
  // Only a short count is required, not zero.
  EXPECT_LT(+File(id, skipped).Downloaded, +File(id, skipped).size);
  EXPECT_FALSE(SameBytes(Source() / "album" / "b.bin", Target() / "album" / "b.bin"));
  EXPECT_EQ(+File(id, skipped).priority, 0u);
}

// The 1 MiB/s cap on the seeder makes the 4 MiB download last about 4 s, long enough to pause it
// partway.
TEST_F(DownloadTest, PausedTorrentMakesNoProgressAndFinishesAfterResume) {
  constexpr std::uint64_t kSize = 4 * 1024 * 1024;
  WriteBytes(Source() / "slow.bin", RandomBytes(kSize, 5));
  StartSeeder(Source() / "slow.bin", 1024 * 1024);  // about 4 s for the whole file

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return File(id, 0).Downloaded > 0; }, kDeadlineSeconds, Connect()));
  // A download that has already ended could not show that pausing stops progress.
  ASSERT_LT(+File(id, 0).Downloaded, kSize) << "the download ended before it could be paused";

  ASSERT_NE(TorrentPause(id), 0u);
  EXPECT_EQ(+Info(id).download_payload_rate, 0u);
  // Blocks already requested may still land, so the baseline is taken only after they have.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // blocks in flight land
  const std::uint64_t atPause = File(id, 0).Downloaded;
  // A fresh connection is offered while paused: the paused torrent must take nothing from it
  // either.
  fSeeder->ConnectTo(fPort);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(+File(id, 0).Downloaded, atPause);
  EXPECT_EQ(+Info(id).download_payload_rate, 0u);
  EXPECT_EQ(+Info(id).download_rate, 0u);

  ASSERT_NE(TorrentResume(id), 0u);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds, Connect()));
  EXPECT_TRUE(SameBytes(Source() / "slow.bin", Target() / "slow.bin"));
}

// A file counts as complete only once its bytes are on disk: read the moment the engine
// first says so, each of several files of 12 MiB holds every byte, and the torrent's own
// figure reaches its total no sooner than its files.
TEST_F(DownloadTest, AFileReadTheMomentItIsCompleteHoldsItsBytes) {
  constexpr std::uint32_t kFiles = 4;
  constexpr std::size_t kSize = 12 * 1024 * 1024 + 321;
  std::vector<std::vector<char>> data;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    data.push_back(RandomBytes(kSize, 60 + i));
    WriteBytes(Source() / "set" / ("f" + std::to_string(i) + ".bin"), data.back());
  }
  StartSeeder(Source() / "set");

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  ASSERT_EQ(+Info(id).NumFiles, kFiles);
  // The digit sits 5 characters from the end: in "set\f2.bin" (10 characters) path[5] is '2'. The
  // full path is then asserted.
  std::vector<int> fileOf(kFiles, -1);  // engine index -> our file number
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const std::string path = FromField(File(id, i).path);
    ASSERT_GE(path.size(), 5u);
    fileOf[i] = path[path.size() - 5] - '0';
    ASSERT_EQ(path, "set\\f" + std::to_string(fileOf[i]) + ".bin");
  }
  std::vector<bool> seen(kFiles, false);
  std::vector<std::string> wrong;
  bool torrentEarly = false;
  // Each file is read and compared the first time it shows as complete. torrentEarly is set if the
  // torrent's DownSize reaches TotalSize while some file is still unseen and not complete.
  const auto allSeen = [&] {
    for (std::uint32_t i = 0; i < kFiles; ++i) {
      if (seen[i] || !FileComplete(id, i)) continue;
      seen[i] = true;
      const fs::path target = Target() / "set" / ("f" + std::to_string(fileOf[i]) + ".bin");
      if (ReadBytes(target) != data[static_cast<std::size_t>(fileOf[i])])
        wrong.push_back(target.filename().string());
    }
    const TMyTorrent info = Info(id);
    if (info.DownSize == info.TotalSize && std::find(seen.begin(), seen.end(), false) != seen.end()) {
      // A file is checked again here so that one completing between the loop above and Info is not
      // counted as early.
      for (std::uint32_t i = 0; i < kFiles; ++i) torrentEarly |= !seen[i] && !FileComplete(id, i);
    }
    return std::find(seen.begin(), seen.end(), false) == seen.end();
  };
  // A hand-made loop polls every 1 ms, so each file is read as close as possible to the moment it
  // is first reported complete. The seeder is told to connect at most once a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  auto nextConnect = std::chrono::steady_clock::now();
  while (!allSeen() && std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= nextConnect) {
      fSeeder->ConnectTo(fPort);
      nextConnect = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(allSeen());
  EXPECT_TRUE(wrong.empty()) << "read too early: " << ::testing::PrintToString(wrong);
  EXPECT_FALSE(torrentEarly) << "the torrent showed its total before a file was complete";
}

struct TKindCase {
  const char* name;
  lt::create_flags_t flags;
};

class TorrentKindTest : public DownloadTest, public ::testing::WithParamInterface<TKindCase> {};

// v1-only, v2-only and hybrid torrents of several files of odd sizes arrive byte for byte.
TEST_P(TorrentKindTest, MultiFileTorrentArrivesWhole) {
  WriteBytes(Source() / "kind" / "a.bin", RandomBytes(300 * 1024 + 17, 41));
  WriteBytes(Source() / "kind" / "b.bin", RandomBytes(5, 42));
  WriteBytes(Source() / "kind" / "sub" / "c.bin", RandomBytes(200 * 1024 - 3, 43));
  // 32 KiB pieces and odd sizes (the 5-byte b.bin among them) keep file ends off piece boundaries.
  // Hybrid torrents carry pad files, which must not appear in NumFiles.
  MakeTorrent(Source() / "kind", TorrentFile(), 32 * 1024, GetParam().flags);
  fSeeder = std::make_unique<TSeeder>();
  fSeeder->Seed(TorrentFile(), Source());

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  ASSERT_EQ(+Info(id).NumFiles, 3u) << "pad files are not listed";
  // 307,217 + 5 + 204,797 = 512,019 bytes.
  EXPECT_EQ(+Info(id).TotalSize, 300u * 1024 + 17 + 5 + 200 * 1024 - 3);
  ASSERT_TRUE(WaitFor([&] { return FileComplete(id, 0) && FileComplete(id, 1) && FileComplete(id, 2); },
                      kDeadlineSeconds, Connect()));
  // On this side the expected paths use "/", because they are filesystem paths.
  for (const char* file : {"a.bin", "b.bin", "sub/c.bin"}) {
    EXPECT_TRUE(SameBytes(Source() / "kind" / file, Target() / "kind" / file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, TorrentKindTest,
                         ::testing::Values(TKindCase{"V1Only", lt::create_torrent::v1_only},
                                           TKindCase{"V2Only", lt::create_torrent::v2_only},
                                           TKindCase{"Hybrid", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TLayoutCase {
  const char* name;
  // Every entry must lie under the first component of the first entry, because that component is
  // what MakeTorrent is given.
  std::vector<std::string> files;  // relative to Source(); the first element is the torrent's root
};

class RecordPathTest : public DownloadTest, public ::testing::WithParamInterface<TLayoutCase> {};

// The program finds (and deletes) a torrent's files by the record paths: each one, with "/" for
// "\", names the downloaded file under the save folder, whatever the torrent's names look like.
TEST_P(RecordPathTest, RecordPathNamesTheDownloadedFile) {
  const std::vector<std::string>& files = GetParam().files;
  std::map<std::uint64_t, fs::path> sourceBySize;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each file gets a distinct size (i = 2 gives 21,554), so the engine's record can be matched
    // to its source by size, whatever order or name the engine gives it.
    const std::uint64_t size = 20000 + 777 * i;
    WriteBytes(Source() / files[i], RandomBytes(size, 50 + static_cast<std::uint32_t>(i)));
    sourceBySize[size] = Source() / files[i];
  }
  // Takes the first path component: "album", "C:", "D:" or " . " in the cases below.
  const fs::path root = Source() / fs::path(files[0]).begin()->string();
  MakeTorrent(root, TorrentFile(), 16 * 1024);
  fSeeder = std::make_unique<TSeeder>();
  fSeeder->Seed(TorrentFile(), Source());

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  const std::uint32_t count = Info(id).NumFiles;
  ASSERT_EQ(count, files.size());
  ASSERT_TRUE(WaitFor(
      [&] {
        for (std::uint32_t i = 0; i < count; ++i) {
          if (!FileComplete(id, i)) return false;
        }
        return true;
      },
      kDeadlineSeconds, Connect()));
  for (std::uint32_t i = 0; i < count; ++i) {
    const TMyFile file = File(id, i);
    std::string path = FromField(file.path);
    ASSERT_FALSE(path.empty());
    // The path must not read as a drive (a ':' in position 1). Whatever name the engine chose
    // instead, the next lines need it to name the downloaded file.
    EXPECT_NE(path.size() > 1 && path[1] == ':', true) << path << " reads as a drive";
    std::replace(path.begin(), path.end(), '\\', '/');
    ASSERT_TRUE(sourceBySize.count(file.size)) << path;
    EXPECT_TRUE(SameBytes(sourceBySize[file.size], Target() / path)) << path;
  }
}

// Root and file names shaped like drive letters, or made of dots, spaces and colons, test that the
// record path still leads to the file.
INSTANTIATE_TEST_SUITE_P(
    Engine, RecordPathTest,
    ::testing::Values(TLayoutCase{"Plain", {"album/a.bin", "album/cd/b.bin"}},
                      TLayoutCase{"SingleFileNamedLikeADrive", {"C:"}},
                      TLayoutCase{"RootNamedLikeADrive", {"D:/a.bin", "D:/E:/b.bin", "D:/F:"}},
                      TLayoutCase{"SpacesDotsAndColons", {" . /...", " . /a:b", " . /  /c"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtengine
