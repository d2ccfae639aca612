// Hostile .torrent files, misuse of the exports and the texts of the records.
#include <gtest/gtest.h>

#include <libtorrent/entry.hpp>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

struct TFileSpec {
  std::vector<std::string> path;
  std::int64_t length;
};

// A bencoded torrent built by hand, so that it can say what a torrent maker never would.
std::vector<char> HandMadeTorrent(const std::string& name, const std::vector<TFileSpec>& files,
                                  std::int64_t pieceLength = 16 * 1024) {
  lt::entry info{lt::entry::dictionary_t};
  info["name"] = name;
  info["piece length"] = pieceLength;
  std::int64_t total = 0;
  if (files.size() == 1 && files[0].path.empty()) {
    info["length"] = files[0].length;
    total = files[0].length;
  } else {
    lt::entry::list_type list;
    for (const TFileSpec& spec : files) {
      lt::entry file{lt::entry::dictionary_t};
      file["length"] = spec.length;
      lt::entry::list_type parts;
      for (const std::string& part : spec.path) parts.emplace_back(part);
      file["path"] = parts;
      list.push_back(file);
      total += spec.length;
    }
    info["files"] = list;
  }
  const std::int64_t pieces = (total + pieceLength - 1) / pieceLength;
  info["pieces"] = std::string(static_cast<std::size_t>(pieces) * 20, 'x');
  lt::entry root{lt::entry::dictionary_t};
  root["info"] = info;
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), root);
  return bytes;
}

std::vector<char> Text(const std::string& text) {
  return std::vector<char>(text.begin(), text.end());
}

std::vector<char> ValidTorrent() {
  return HandMadeTorrent("ok", {{{"a.bin"}, 40000}, {{"sub", "b.bin"}, 5000}});
}

// A path of a record is acceptable when it is relative and climbs nowhere.
::testing::AssertionResult SafeRecordPath(const std::string& path) {
  if (path.empty()) return ::testing::AssertionFailure() << "empty path";
  if (path.front() == '\\' || path.front() == '/')
    return ::testing::AssertionFailure() << path << " is rooted";
  if (path.size() > 1 && path[1] == ':') return ::testing::AssertionFailure() << path << " has a drive";
  if (path.find('/') != std::string::npos) return ::testing::AssertionFailure() << path << " has '/'";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == ".." || part == "." || part.empty())
      return ::testing::AssertionFailure() << path << " has part '" << part << "'";
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

struct THostileCase {
  const char* name;
  std::vector<char> (*bytes)();
  bool mayBeAdded;  // true: the engine may take it, with sanitised paths
};

const THostileCase kHostileCases[] = {
    {"Empty", [] { return std::vector<char>(); }, false},
    {"RandomBytes", [] { return RandomBytes(4096, 11); }, false},
    {"Truncated",
     [] {
       std::vector<char> bytes = ValidTorrent();
       bytes.resize(bytes.size() / 2);
       return bytes;
     },
     false},
    {"NotADictionary", [] { return Text("i42e"); }, false},
    {"NoInfoSection", [] { return Text("d8:announce14:http://x/annone"); }, false},
    {"DeepNesting", [] { return Text(std::string(200000, 'l') + std::string(200000, 'e')); }, false},
    {"HugeLengthPrefix", [] { return Text("d4:info999999999999:"); }, false},
    {"NoFiles", [] { return HandMadeTorrent("none", {}); }, false},
    {"DotDotInPath",
     [] {
       return HandMadeTorrent("evil",
                              {{{"..", "..", "..", "escape.txt"}, 100}, {{"sub", "..", "..", "x.txt"}, 100}});
     },
     true},
    {"AbsoluteAndBackslashParts",
     [] {
       return HandMadeTorrent("evil",
                              {{{"/etc", "passwd"}, 100}, {{"..\\..\\win.ini"}, 100}, {{"C:", "x"}, 100}});
     },
     true},
    {"NameIsDotDot",
     [] {
       return HandMadeTorrent("..", {{{}, 100}});
     },
     true},
    {"HugeDeclaredSize",
     [] {
       return HandMadeTorrent("huge", {{{}, std::int64_t(1) << 50}}, std::int64_t(1) << 30);
     },
     true},
    {"NegativeLength",
     [] {
       return HandMadeTorrent("neg", {{{"a"}, -5}, {{"b"}, 10}});
     },
     false},
};

class HostileTorrentTest : public TEngineTest, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(HostileTorrentTest, RefusedOrSanitised) {
  const fs::path torrent = fDir / "hostile.torrent";
  WriteBytes(torrent, GetParam().bytes());
  const std::uint32_t id = Add(fDir / "dst", torrent);
  if (!GetParam().mayBeAdded) {
    EXPECT_EQ(id, 0u);
  }
  if (id != 0) {
    EXPECT_NE(torrentIsOK(id), 0u);
    const TMyTorrent info = Info(id);
    ASSERT_GT(+info.NumFiles, 0u);
    for (std::uint32_t i = 0; i < info.NumFiles; ++i) {
      EXPECT_TRUE(SafeRecordPath(FromField(File(id, i).path)));
    }
    EXPECT_NE(DeleteTorrent(fHandle, id), 0u);
  }
  // Nothing was written outside the save folder.
  EXPECT_FALSE(fs::exists(fDir.parent_path() / "escape.txt"));
  // The engine still works.
  EXPECT_NE(Add(fDir / "dst",
                [&] {
                  WriteBytes(fDir / "ok.torrent", ValidTorrent());
                  return fDir / "ok.torrent";
                }()),
            0u);
}

INSTANTIATE_TEST_SUITE_P(Engine, HostileTorrentTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EngineApiTest : public TEngineTest {
 protected:
  fs::path Torrent(const std::string& fileName, const std::vector<char>& bytes) {
    WriteBytes(fDir / fileName, bytes);
    return fDir / fileName;
  }
};

TEST_F(EngineApiTest, MissingFileFolderAndNullTextsAreRefused) {
  EXPECT_EQ(Add(fDir / "dst", fDir / "missing.torrent"), 0u);
  EXPECT_EQ(Add(fDir / "dst", fDir), 0u);
  const std::u16string folder = U16((fDir / "dst").string());
  const std::u16string file = U16(Torrent("ok.torrent", ValidTorrent()).string());
  EXPECT_EQ(AddTorrent(fHandle, nullptr, file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(fHandle, folder.c_str(), nullptr, 0), 0u);
  EXPECT_EQ(AddTorrent(fHandle, u"", file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(0, folder.c_str(), file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(fHandle + 1, folder.c_str(), file.c_str(), 0), 0u);
  EXPECT_EQ(GetTorrentsCount(), 0u);
}

TEST_F(EngineApiTest, IdsStartAtOneAndAreNotReused) {
  const std::uint32_t first = Add(fDir / "dst", Torrent("1.torrent", HandMadeTorrent("one", {{{}, 100}})));
  const std::uint32_t second = Add(fDir / "dst", Torrent("2.torrent", HandMadeTorrent("two", {{{}, 100}})));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_NE(DeleteTorrent(fHandle, first), 0u);
  EXPECT_EQ(DeleteTorrent(fHandle, first), 0u);
  const std::uint32_t third = Add(fDir / "dst", Torrent("1.torrent", HandMadeTorrent("one", {{{}, 100}})));
  EXPECT_EQ(third, 3u);
  EXPECT_EQ(GetTorrentsCount(), 4u);
  const std::vector<std::uint32_t> live = {0, 0, 1, 1};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(torrentIsOK(i) != 0, live[i] != 0) << i;
  EXPECT_EQ(torrentIsOK(kRimeflowBadId), 0u);
}

TEST_F(EngineApiTest, DuplicateIsRefusedAndFirstStaysIntact) {
  const fs::path torrent = Torrent("ok.torrent", ValidTorrent());
  const std::uint32_t id = Add(fDir / "dst", torrent);
  ASSERT_NE(id, 0u);
  SetFilePriority(id, 1, 0);
  EXPECT_EQ(Add(fDir / "dst", torrent), 0u);
  EXPECT_EQ(Add(fDir / "elsewhere", torrent), 0u);
  EXPECT_EQ(GetTorrentsCount(), id + 1);
  EXPECT_NE(torrentIsOK(id), 0u);
  EXPECT_EQ(+Info(id).NumFiles, 2u);
  EXPECT_EQ(+File(id, 1).priority, 0u);
  EXPECT_EQ(FromField(Info(id).Name), "ok");
}

TEST_F(EngineApiTest, TorrentFileIsReadDuringTheCall) {
  const fs::path torrent = Torrent("Temp.torrent", ValidTorrent());
  const std::uint32_t id = Add(fDir / "dst", torrent);
  ASSERT_NE(id, 0u);
  WriteBytes(torrent, HandMadeTorrent("other", {{{}, 1}}));
  EXPECT_EQ(FromField(Info(id).Name), "ok");
  EXPECT_EQ(+Info(id).NumFiles, 2u);
  EXPECT_NE(Add(fDir / "dst", torrent), 0u) << "the overwritten file is another torrent";
}

TEST_F(EngineApiTest, UnknownIdsLeaveRecordsAlone) {
  const std::uint32_t id = Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent()));
  ASSERT_NE(id, 0u);
  for (const std::uint32_t bad : {0u, id + 1, 12345u, kRimeflowBadId}) {
    TMyTorrent info;
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(GetTorrentInfo(bad, &info), 0u);
    EXPECT_EQ(+info.NumFiles, 0xABABABABu);
    TMyFile file;
    std::memset(&file, 0xAB, sizeof(file));
    EXPECT_EQ(GetFileInfo(bad, 0, &file), 0u);
    EXPECT_EQ(+file.priority, 0xABABABABu);
    EXPECT_EQ(SetFilePriority(bad, 0, 2), 0u);
    EXPECT_EQ(TorrentPause(bad), 0u);
    EXPECT_EQ(TorrentResume(bad), 0u);
    EXPECT_EQ(TorrentSaveResumeData(bad), 0u);
    EXPECT_EQ(DeleteTorrent(fHandle, bad), 0u);
  }
  TMyFile file;
  std::memset(&file, 0xAB, sizeof(file));
  EXPECT_EQ(GetFileInfo(id, 2, &file), 0u);
  EXPECT_EQ(+file.priority, 0xABABABABu);
  EXPECT_EQ(GetTorrentInfo(id, nullptr), 0u);
  EXPECT_EQ(GetFileInfo(id, 0, nullptr), 0u);
  TMyAlert alert{};
  EXPECT_EQ(GetAlert(&alert), 0u);
}

struct TPriorityCase {
  const char* name;
  std::uint32_t set;
  std::uint32_t readBack;
};

class PriorityTest : public EngineApiTest, public ::testing::WithParamInterface<TPriorityCase> {};

TEST_P(PriorityTest, ReadsBackTheProgramsValue) {
  const std::uint32_t id = Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent()));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(+File(id, 0).priority, 1u);
  EXPECT_NE(SetFilePriority(id, 0, GetParam().set), 0u);
  EXPECT_EQ(+File(id, 0).priority, GetParam().readBack);
  EXPECT_EQ(+File(id, 1).priority, 1u);
}

INSTANTIATE_TEST_SUITE_P(Engine, PriorityTest,
                         ::testing::Values(TPriorityCase{"NotDownloaded", 0, 0},
                                           TPriorityCase{"Normal", 1, 1}, TPriorityCase{"Raised", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineApiTest, TextsAreUtf16AndCutAt255Units) {
  const std::string cyrillic = "Фильм «Зима»";
  // One long file name is shortened by libtorrent; a long path is cut by the record.
  const std::string part(200, 'p');
  const std::uint32_t longId =
      Add(fDir / "dst", Torrent("long.torrent", HandMadeTorrent("n", {{{part, part, part}, 10}})));
  ASSERT_NE(longId, 0u);
  const TMyFile file = File(longId, 0);
  const std::u16string path(file.path, 255);
  EXPECT_EQ(path.find(u'\0'), std::u16string::npos) << "255 units, no NUL";
  EXPECT_EQ(path.substr(0, 3), u"n\\p");

  const std::uint32_t id =
      Add(fDir / "dst", Torrent("ru.torrent", HandMadeTorrent(cyrillic, {{{"Диск 1", "дорожка.flac"}, 10}})));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(FromField(Info(id).Name), cyrillic);
  EXPECT_EQ(FromField(File(id, 0).path), cyrillic + "\\Диск 1\\дорожка.flac");
  EXPECT_EQ(+File(id, 0).size, 10u);
}

TEST_F(EngineApiTest, SecondInitReturnsTheOpenHandleAndCloseNeedsIt) {
  EXPECT_EQ(InitTrack(80, 6881), fHandle);
  EXPECT_EQ(CloseTrack(fHandle + 1), 0u);
  EXPECT_EQ(CloseTrack(0), 0u);
  const std::uint32_t id = Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent()));
  EXPECT_NE(id, 0u);

  CloseEngine();
  EXPECT_EQ(GetTorrentsCount(), 0u);
  EXPECT_EQ(torrentIsOK(id), 0u);
  TMyTorrent info{};
  EXPECT_EQ(GetTorrentInfo(id, &info), 0u);
  EXPECT_EQ(TorrentPause(id), 0u);
}

TEST_F(EngineApiTest, MalformedListenAddressKeepsTheEngineClosed) {
  CloseEngine();
  for (const char* bad : {"127.0.0.1", "127.0.0.1:99999", "nohost:1", ":5", "[127.0.0.1]:5", "127.0.0.1:x"}) {
    ::setenv("RIMEFLOW_LISTEN", bad, 1);
    const std::uint32_t handle = InitTrack(80, 6881);
    EXPECT_EQ(handle, 0u) << bad;
    if (handle) CloseTrack(handle);
  }
}

}  // namespace
}  // namespace mtengine
