// Hostile .torrent files, misuse of the exports and the texts of the records.
#include <gtest/gtest.h>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

// One file of a hand-made torrent: its path parts below the torrent name and its declared length.
// The length is written as given, negative or huge included. When it is the only spec and has no
// path parts, HandMadeEntry writes the single-file form instead.
struct TFileSpec {
  std::vector<std::string> path;
  std::int64_t length;
};

// The root of a torrent built by hand, so that it can say what a torrent maker never would.
// The piece hashes are dummies of the right count and length.
lt::entry HandMadeEntry(const std::string& name, const std::vector<TFileSpec>& files,
                        std::int64_t pieceLength = 16 * 1024) {
  // The info dictionary is built key by key, so no check a torrent maker would run applies.
  // Callers may overwrite any key afterwards, as WithPieces and the hybrid case do.
  lt::entry info{lt::entry::dictionary_t};
  info["name"] = name;
  info["piece length"] = pieceLength;
  std::int64_t total = 0;
  // A lone spec with no path parts gives the single-file form, where the torrent name is the file
  // name and "length" sits in the info dictionary itself. Any other list, the empty one included,
  // gives a "files" list, so NoFiles produces an empty list rather than a missing key.
  if (files.size() == 1 && files[0].path.empty()) {
    info["length"] = files[0].length;
    total = files[0].length;
  } else {
    lt::entry::list_type list;
    for (const TFileSpec& spec : files) {
      lt::entry file{lt::entry::dictionary_t};
      file["length"] = spec.length;
      lt::entry::list_type parts;
      // Each path part becomes its own list element, so a part such as ".." or one holding
      // backslashes reaches the parser exactly as given.
      for (const std::string& part : spec.path) parts.emplace_back(part);
      file["path"] = parts;
      list.push_back(file);
      total += spec.length;
    }
    info["files"] = list;
  }
  // The piece count is the total length rounded up to whole pieces: 40000 + 5000 bytes at 16384
  // gives (45000 + 16383) / 16384 = 3 pieces, so 60 bytes of hashes. A piece length of zero or
  // below would divide by zero or go negative, so it falls back to one piece; the rest of the
  // torrent stays consistent and only the length itself is wrong.
  const std::int64_t pieces = pieceLength > 0 ? (total + pieceLength - 1) / pieceLength : 1;
  // Twenty bytes per piece: the count and length are right but no hash matches real data. For
  // HugeDeclaredSize, 2^50 bytes in 2^30-byte pieces is 2^20 pieces, so about 20 MiB of hashes,
  // which stays below the 32 MiB read limit checked further down.
  info["pieces"] = std::string(static_cast<std::size_t>(pieces) * 20, 'x');
  lt::entry root{lt::entry::dictionary_t};
  root["info"] = info;
  return root;
}

std::vector<char> Bencoded(const lt::entry& root) {
  std::vector<char> bytes;
  // bencode writes through the back inserter, so the vector grows as needed and ends up holding
  // exactly the bytes later written to a .torrent file.
  lt::bencode(std::back_inserter(bytes), root);
  return bytes;
}

std::vector<char> HandMadeTorrent(const std::string& name, const std::vector<TFileSpec>& files,
                                  std::int64_t pieceLength = 16 * 1024) {
  return Bencoded(HandMadeEntry(name, files, pieceLength));
}

// A hand-made torrent whose piece hashes are `pieces` (of any length).
std::vector<char> WithPieces(std::string pieces) {
  // One 40000-byte file at the default 16384-byte pieces needs 3 pieces, that is 60 bytes of
  // hashes. The PieceHashes cases pass 57, 40, 67 or 0 bytes, each wrong in count or not a
  // multiple of 20.
  lt::entry root = HandMadeEntry("p", {{{}, 40000}});
  // Only the hash string is replaced; every other key stays as HandMadeEntry wrote it, so the
  // hashes are the only thing a parser can object to.
  root["info"]["pieces"] = std::move(pieces);
  return Bencoded(root);
}

// A v2 file tree node for one file of `length` bytes (no piece layers needed up to one piece).
lt::entry V2File(std::int64_t length) {
  // "pieces root" is 32 bytes, the length of a SHA-256 digest in a v2 torrent.
  // V2PiecesRootWrongLength cuts it to 31 to give a parser exactly that one thing to reject.
  lt::entry leaf{lt::entry::dictionary_t};
  leaf["length"] = length;
  leaf["pieces root"] = std::string(32, 'r');
  lt::entry node{lt::entry::dictionary_t};
  // The empty key marks this node as a file rather than a folder. The caller names the file by the
  // key under which it stores the returned node.
  node[""] = leaf;
  return node;
}

// A hand-made v2-only torrent over `tree` ("meta version" 2, no v1 keys).
std::vector<char> V2Torrent(const lt::entry& tree) {
  // "meta version" 2 with no "pieces" and no "length" makes the torrent v2 only, so every file
  // must come from "file tree". An empty tree gives the V2WithoutFileTree case.
  lt::entry info{lt::entry::dictionary_t};
  info["name"] = "v2";
  info["piece length"] = 16 * 1024;
  info["meta version"] = 2;
  info["file tree"] = tree;
  lt::entry root{lt::entry::dictionary_t};
  root["info"] = info;
  return Bencoded(root);
}

// A real v2-only or hybrid torrent made by libtorrent over a small local file.
std::vector<char> MadeTorrent(lt::create_flags_t flags) {
  // The content lives in its own temporary folder, which is removed again, so only the returned
  // torrent bytes outlive the call. Files of 50000 and 20000 bytes span several 16 KiB pieces,
  // unlike the one-piece V2File.
  const fs::path dir = MakeTempDir("mt-engine-make");
  WriteBytes(dir / "made" / "a.bin", RandomBytes(50000, 31));
  WriteBytes(dir / "made" / "b.bin", RandomBytes(20000, 32));
  const std::vector<char> bytes = MakeTorrent(dir / "made", dir / "made.torrent", 16 * 1024, flags);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a case lambda in the
  // hostile table.
  fs::remove_all(dir, ec);
  return bytes;
}

std::vector<TFileSpec> ManyTinyFiles(int count) {
  std::vector<TFileSpec> files;
  files.reserve(static_cast<std::size_t>(count));
  // Files are spread over 100 folders by index modulo 100, so 100000 files put 1000 one-byte files
  // in each folder; file 250 goes to d50/250. Every path is distinct.
  for (int i = 0; i < count; ++i) files.push_back({{"d" + std::to_string(i % 100), std::to_string(i)}, 1});
  return files;
}

// The raw bytes of the text with no terminating NUL, for cases written directly in bencode.
std::vector<char> Text(const std::string& text) {
  return std::vector<char>(text.begin(), text.end());
}

std::vector<char> ValidTorrent() {
  // Two files, one in a subfolder, 45000 bytes in 3 pieces. This is the known-good torrent used to
  // prove the engine still accepts input, and the base of the truncated cases.
  return HandMadeTorrent("ok", {{{"a.bin"}, 40000}, {{"sub", "b.bin"}, 5000}});
}

// A path of a record is acceptable when it is relative and climbs nowhere.
::testing::AssertionResult SafeRecordPath(const std::string& path) {
  // AssertionResult lets each failure message name the path and the rule it broke.
  if (path.empty()) return ::testing::AssertionFailure() << "empty path";
  if (path.front() == '\\' || path.front() == '/')
    return ::testing::AssertionFailure() << path << " is rooted";
  // A colon as the second character reads as a drive such as C:, with or without anything after
  // it.
  if (path.size() > 1 && path[1] == ':') return ::testing::AssertionFailure() << path << " has a drive";
  // Record paths are joined with backslashes only, so any forward slash fails, even inside a part.
  if (path.find('/') != std::string::npos) return ::testing::AssertionFailure() << path << " has '/'";
  std::size_t start = 0;
  // Walks the backslash-separated parts. The loop runs while start <= size so the part after the
  // last backslash is checked too. For "a\b" the parts are "a" and "b". A trailing or doubled
  // backslash yields an empty part and fails, as do "." and "..".
  while (start <= path.size()) {
    // find gives npos when no backslash is left, and min clamps it to the length so the last part
    // runs to the end.
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == ".." || part == "." || part.empty())
      return ::testing::AssertionFailure() << path << " has part '" << part << "'";
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

// A record text is well-formed UTF-16: no unpaired surrogate (a pair may be cut only at the end).
::testing::AssertionResult WellFormedText(const char16_t* field) {
  // Reads at most kRimeflowNameUnits units and stops at the first NUL, so a field filled
  // completely without a terminator is still bounded.
  for (std::size_t i = 0; i < kRimeflowNameUnits && field[i]; ++i) {
    const char16_t u = field[i];
    // A high surrogate passes only when the next unit inside the field is a low surrogate; the
    // pair is then stepped over as one.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < kRimeflowNameUnits && field[i + 1] >= 0xDC00 && field[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return ::testing::AssertionFailure() << "lone high surrogate at " << i;
    }
    // A low surrogate reached here had no high surrogate before it, because the low half of a
    // valid pair was skipped by the ++i above.
    if (u >= 0xDC00 && u <= 0xDFFF) return ::testing::AssertionFailure() << "lone low surrogate at " << i;
  }
  return ::testing::AssertionSuccess();
}

// One entry of the hostile table. bytes is a plain function pointer, so every entry's lambda
// captures nothing and builds its bytes only when its test runs. That keeps big cases such as
// 100000 files out of static initialisation.
struct THostileCase {
  const char* name;
  std::vector<char> (*bytes)();
  // With false the add must answer 0. With true either outcome is allowed, but an accepted torrent
  // must pass every check in RefusedOrSanitised.
  bool mayBeAdded;  // true: the engine may take it, with sanitised paths
};

// The table covers unparsable input and structurally broken torrents, which must be refused. It
// also covers parsable torrents with hostile names, paths or sizes, which may be taken if their
// records come out sane.
const THostileCase kHostileCases[] = {
    {"Empty", [] { return std::vector<char>(); }, false},
    {"RandomBytes", [] { return RandomBytes(4096, 11); }, false},
    {"Truncated",
     [] {
       // Half of a valid torrent cuts through the bencode, so the root dictionary is never closed.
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
       // Joined as given from dst/evil, three ".." parts lead to the parent of the test folder.
       // That is exactly where the test looks for escape.txt afterwards.
       return HandMadeTorrent("evil",
                              {{{"..", "..", "..", "escape.txt"}, 100}, {{"sub", "..", "..", "x.txt"}, 100}});
     },
     true},
    {"AbsoluteAndBackslashParts",
     [] {
       // A part starting with a slash, one holding backslashes and one that is a drive name.
       // Copied into a backslash-joined record, each would make a rooted, climbing or drive path
       // that SafeRecordPath rejects.
       return HandMadeTorrent("evil",
                              {{{"/etc", "passwd"}, 100}, {{"..\\..\\win.ini"}, 100}, {{"C:", "x"}, 100}});
     },
     true},
    {"NameIsDotDot",
     [] {
       // The torrent name itself is "..", in single-file form, so the whole record path of the
       // only file would be "..".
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
       // The lengths still sum to a positive 5, so the hash string is one piece long and only the
       // negative length is wrong.
       return HandMadeTorrent("neg", {{{"a"}, -5}, {{"b"}, 10}});
     },
     false},
    {"SingleFileNamedLikeADrive",
     [] {
       return HandMadeTorrent("C:", {{{}, 100}});
     },
     true},
    {"RootAndFolderNamedLikeDrives",
     [] {
       // Drive-like names as the torrent root, as a folder and as a plain file.
       return HandMadeTorrent("C:", {{{"a"}, 100}, {{"D:", "a"}, 100}, {{"E:"}, 100}});
     },
     true},
    {"PieceLengthZero",
     [] {
       // With length 0 HandMadeEntry writes one hash, so the piece length is the only fault.
       return HandMadeTorrent("zero", {{{}, 100}}, 0);
     },
     false},
    {"PieceLengthNegative",
     [] {
       return HandMadeTorrent("neg", {{{}, 100}}, -16384);
     },
     false},
    // Old v1 makers wrote piece lengths that are not powers of two; such a torrent is valid.
    {"PieceLengthNotPowerOfTwo",
     [] {
       // 100000 bytes in 10000-byte pieces is exactly 10 pieces and 200 bytes of hashes, all
       // consistent.
       return HandMadeTorrent("odd", {{{}, 100000}}, 10000);
     },
     true},
    {"PieceHashesTooShort", [] { return WithPieces(std::string(3 * 19, 'x')); }, false},
    {"PieceHashesOneMissing", [] { return WithPieces(std::string(2 * 20, 'x')); }, false},
    {"PieceHashesNotMultipleOf20", [] { return WithPieces(std::string(3 * 20 + 7, 'x')); }, false},
    {"PieceHashesEmpty", [] { return WithPieces(""); }, false},
    {"DuplicatePaths",
     [] {
       // Three files on one path. If accepted, the set check in the test requires their record
       // paths to differ.
       return HandMadeTorrent("dup", {{{"a", "x.bin"}, 10}, {{"a", "x.bin"}, 20}, {{"a", "x.bin"}, 30}});
     },
     true},
    {"FileAndFolderOfTheSameName",
     [] {
       // "clash\a" would be both a file and the folder of "clash\a\b". The prefix loop in the test
       // catches that in the records.
       return HandMadeTorrent("clash", {{{"a"}, 10}, {{"a", "b"}, 20}});
     },
     true},
    {"NameOf10000Characters",
     [] {
       // The name is far longer than a record field, so an accepted name is cut, and the cut text
       // must still be well formed.
       return HandMadeTorrent(std::string(10000, 'n'), {{{}, 100}});
     },
     true},
    {"PathElementOf10000Characters",
     [] {
       // A very long folder part next to a short file, so whatever shortening is applied, the two
       // records must stay distinct and safe.
       return HandMadeTorrent("long", {{{std::string(10000, 'e'), "f"}, 100}, {{"g"}, 5}});
     },
     true},
    {"InvalidUtf8InNameAndPath",
     [] {
       // Bytes that are not valid UTF-8 in both the name and the path parts; the records must
       // still come out as well-formed UTF-16. The literal is split so the letters of "dir" are
       // not taken into the preceding hex escape.
       return HandMadeTorrent("bad\xff\xfe\xc3", {{{"\xed\xa0\x80"
                                                    "dir",
                                                    "\xc0\xafx"},
                                                   10},
                                                  {{"\x80"}, 10}});
     },
     true},
    {"PathElementsOfSpacesAndDots",
     [] {
       // Parts made only of spaces and dots. "." fails SafeRecordPath if copied as is, while parts
       // such as "   " or "..." pass it, so the records must still be distinct and free of "." and
       // empty parts.
       return HandMadeTorrent(
           " ", {{{"   ", "a"}, 10}, {{"...", "b"}, 10}, {{" . ", ". .", "c"}, 10}, {{"."}, 10}});
     },
     true},
    {"NameOfSpacesOnly",
     [] {
       return HandMadeTorrent("    ", {{{}, 100}});
     },
     true},
    {"HundredThousandTinyFiles", [] { return HandMadeTorrent("many", ManyTinyFiles(100000)); }, true},
    {"V2Only", [] { return MadeTorrent(lt::create_torrent::v2_only); }, true},
    {"V1Only", [] { return MadeTorrent(lt::create_torrent::v1_only); }, true},
    {"Hybrid", [] { return MadeTorrent({}); }, true},
    {"V2DotDotInFileTree",
     [] {
       // The v2 form of DotDotInPath: the path is nested dictionary keys "..", "..", "escape.txt"
       // rather than a list, with one ordinary file beside it.
       lt::entry evil{lt::entry::dictionary_t};
       evil["escape.txt"] = V2File(100);
       lt::entry up{lt::entry::dictionary_t};
       up[".."] = evil;
       lt::entry tree{lt::entry::dictionary_t};
       tree[".."] = up;
       tree["ok.txt"] = V2File(50);
       return V2Torrent(tree);
     },
     true},
    {"V2WithoutFileTree", [] { return V2Torrent(lt::entry(lt::entry::dictionary_t)); }, false},
    {"V2PiecesRootWrongLength",
     [] {
       // The pieces root is one byte short of 32.
       lt::entry file = V2File(100);
       file[""]["pieces root"] = std::string(31, 'r');
       lt::entry tree{lt::entry::dictionary_t};
       tree["x"] = file;
       return V2Torrent(tree);
     },
     false},
    {"HybridWhoseV1AndV2FilesDiffer",
     [] {
       // The v1 part lists a.bin of 100 bytes while the v2 file tree lists other.bin of 200. The
       // two views of the hybrid disagree, so it must be refused.
       lt::entry root = HandMadeEntry("mix", {{{"a.bin"}, 100}});
       lt::entry tree{lt::entry::dictionary_t};
       tree["other.bin"] = V2File(200);
       root["info"]["meta version"] = 2;
       root["info"]["file tree"] = tree;
       return Bencoded(root);
     },
     false},
};

// Parameterised on a THostileCase, so each table entry runs as its own test.
class HostileTorrentTest : public TEngineTest, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(HostileTorrentTest, RefusedOrSanitised) {
  const fs::path torrent = fDir / "hostile.torrent";
  // Add takes a path, so the case bytes are written to disk first; bytes() runs here, once per
  // test.
  WriteBytes(torrent, GetParam().bytes());
  const std::uint32_t id = Add(fDir / "dst", torrent);
  // Refusable cases only require the refusal. Accepted torrents of any case fall through to the
  // checks below.
  if (!GetParam().mayBeAdded) {
    EXPECT_EQ(id, 0u);
  }
  if (id != 0) {
    EXPECT_NE(torrentIsOK(id), 0u);
    const TMyTorrent info = Info(id);
    // At least one file, so the path checks below have something to inspect.
    ASSERT_GT(+info.NumFiles, 0u);
    EXPECT_TRUE(WellFormedText(info.Name)) << "name";
    // Two files never share a path, and a file is never the folder of another.
    std::set<std::string> paths;
    for (std::uint32_t i = 0; i < info.NumFiles; ++i) {
      const TMyFile file = File(id, i);
      const std::string path = FromField(file.path);
      EXPECT_TRUE(SafeRecordPath(path));
      EXPECT_TRUE(WellFormedText(file.path)) << path;
      // insert answers false for a path already in the set.
      EXPECT_TRUE(paths.insert(path).second) << path << " twice";
    }
    for (const std::string& path : paths) {
      // Each backslash ends a folder prefix of the path; finding that prefix among the file paths
      // means one entry is both a file and a folder. For "clash\a\b" the prefixes "clash" and
      // "clash\a" are looked up.
      for (std::size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        EXPECT_EQ(paths.count(path.substr(0, cut)), 0u) << path.substr(0, cut) << " is a file and a folder";
      }
    }
    TMyFile beyond;
    // The index equal to NumFiles is one past the last file and must be refused. The 0xAB fill
    // only gives the call a defined record to work on.
    std::memset(&beyond, 0xAB, sizeof(beyond));
    EXPECT_EQ(GetFileInfo(id, info.NumFiles, &beyond), 0u);
    // The torrent is deleted before the engine-still-works add below.
    EXPECT_NE(DeleteTorrent(fHandle, id), 0u);
  }
  // Nothing was written outside the save folder.
  EXPECT_FALSE(fs::exists(fDir.parent_path() / "escape.txt"));
  // The engine still works.
  EXPECT_NE(Add(fDir / "dst",
                [&] {
                  // The valid torrent is written inside an immediately invoked lambda, so the file
                  // exists before Add reads it. A refusal here would mean the hostile input left
                  // the engine unusable.
                  WriteBytes(fDir / "ok.torrent", ValidTorrent());
                  return fDir / "ok.torrent";
                }()),
            0u);
}

// The generator names each instance after its case, such as HostileTorrentTest.DotDotInPath. gtest
// allows only letters, digits and underscores in such names, which is why the case names have no
// spaces.
INSTANTIATE_TEST_SUITE_P(Engine, HostileTorrentTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EngineApiTest : public TEngineTest {
 protected:
  // Writes under fDir and returns the path, replacing any earlier file of the same name.
  fs::path Torrent(const std::string& fileName, const std::vector<char>& bytes) {
    WriteBytes(fDir / fileName, bytes);
    return fDir / fileName;
  }
};

TEST_F(EngineApiTest, MissingFileFolderAndNullTextsAreRefused) {
  EXPECT_EQ(Add(fDir / "dst", fDir / "missing.torrent"), 0u);
  EXPECT_EQ(Add(fDir / "dst", fDir), 0u);
  // AddTorrent takes UTF-16 paths. The converted strings live to the end of the test, so the c_str
  // pointers stay valid.
  const std::u16string folder = U16((fDir / "dst").string());
  const std::u16string file = U16(Torrent("ok.torrent", ValidTorrent()).string());
  // Each call has exactly one bad argument: a null folder, a null file, an empty folder, handle 0,
  // or the handle one past the open one.
  EXPECT_EQ(AddTorrent(fHandle, nullptr, file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(fHandle, folder.c_str(), nullptr, 0), 0u);
  EXPECT_EQ(AddTorrent(fHandle, u"", file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(0, folder.c_str(), file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(fHandle + 1, folder.c_str(), file.c_str(), 0), 0u);
  // No refused call consumed an id; the count is still 0 as before any add.
  EXPECT_EQ(GetTorrentsCount(), 0u);
}

// Whatever is not a regular file of a sane size is refused during the call, without waiting
// on it: a named pipe with no writer would hold a plain open() forever.
TEST_F(EngineApiTest, OnlyARegularFileOfSaneSizeIsRead) {
  // Each case creates an odd object at the given path. make is a std::function so the folder-link
  // case can capture fDir.
  struct TCase {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<TCase> cases = {
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"empty file", [](const fs::path& p) { WriteBytes(p, {}); }},
      {"larger than 32 MiB",
       [](const fs::path& p) {
         // Valid torrent bytes at the start, padded to 33 MiB, so only the size is wrong.
         WriteBytes(p, ValidTorrent());
         fs::resize_file(p, 33u * 1024 * 1024);
       }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(fDir, p); }},
  };
  // The counter gives each case its own file name, odd1 to odd5.
  int n = 0;
  for (const TCase& c : cases) {
    const fs::path path = fDir / ("odd" + std::to_string(++n) + ".torrent");
    c.make(path);
    // For the named pipe, Add has to return without opening the pipe for reading; a block here
    // would hang the test rather than fail it.
    EXPECT_EQ(Add(fDir / "dst", path), 0u) << c.what;
  }
  EXPECT_EQ(GetTorrentsCount(), 0u);
  // A link to a real torrent file is read as the file.
  fs::create_symlink(Torrent("ok.torrent", ValidTorrent()), fDir / "link.torrent");
  // A link to a regular file is followed. Only the link to a folder above is refused.
  EXPECT_NE(Add(fDir / "dst", fDir / "link.torrent"), 0u);
}

// A refused add leaves its reason for GetAlert on the same thread, once; a later add of the
// thread replaces it, a successful one clears it, and another thread never sees it.
TEST_F(EngineApiTest, ARefusalTellsItsReasonOnce) {
  // reason is the value the refusal alert must carry in its Error field.
  struct TCase {
    const char* what;
    std::function<fs::path()> make;
    std::uint32_t reason;
  };
  // The "already added" case writes the same bytes as the add before the loop, so it is refused as
  // a duplicate. Each make runs only inside the loop, after that add.
  const std::vector<TCase> cases = {
      {"missing file", [this] { return fDir / "missing.torrent"; }, kRimeflowRefusedUnreadable},
      {"folder", [this] { return fDir; }, kRimeflowRefusedUnreadable},
      {"named pipe",
       [this] {
         const fs::path p = fDir / "pipe.torrent";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       kRimeflowRefusedUnreadable},
      {"empty file", [this] { return Torrent("empty.torrent", {}); }, kRimeflowRefusedMalformed},
      {"random bytes", [this] { return Torrent("random.torrent", RandomBytes(4096, 5)); },
       kRimeflowRefusedMalformed},
      {"truncated",
       [this] {
         std::vector<char> bytes = ValidTorrent();
         bytes.resize(bytes.size() / 2);
         return Torrent("cut.torrent", bytes);
       },
       kRimeflowRefusedMalformed},
      {"no files", [this] { return Torrent("none.torrent", HandMadeTorrent("none", {})); },
       kRimeflowRefusedMalformed},
      {"larger than 32 MiB",
       [this] {
         const fs::path p = Torrent("huge.torrent", ValidTorrent());
         fs::resize_file(p, 33u * 1024 * 1024);
         return p;
       },
       kRimeflowRefusedTooLarge},
      {"already added", [this] { return Torrent("ok.torrent", ValidTorrent()); }, kRimeflowRefusedDuplicate},
  };
  // This first add makes the duplicate case possible and shows that a success leaves no alert.
  ASSERT_NE(Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent())), 0u);
  TMyAlert alert{};
  EXPECT_EQ(GetAlert(&alert), 0u) << "a successful add leaves nothing to report";
  for (const TCase& c : cases) {
    const fs::path file = c.make();
    ASSERT_EQ(Add(fDir / "dst", file), 0u) << c.what;
    // The 0xAB fill shows any field GetAlert leaves unwritten, so each field checked below comes
    // from this refusal.
    std::memset(&alert, 0xAB, sizeof(alert));
    ASSERT_EQ(GetAlert(&alert), 1u) << c.what;
    EXPECT_EQ(+alert.atype, kRimeflowAlertAddRefused) << c.what;
    EXPECT_EQ(+alert.Error, c.reason) << c.what;
    EXPECT_EQ(+alert.torrent, 0u) << c.what;
    std::u16string text;
    // Copies up to the first NUL or the end of the array, so a text that fills the array needs no
    // terminator. It must equal the refused path.
    for (std::size_t i = 0; i < std::size(alert.text) && alert.text[i] != u'\0'; ++i)
      text.push_back(alert.text[i]);
    EXPECT_EQ(text, U16(file.string())) << c.what;
    // A second read answers 0: the refusal is handed out once.
    EXPECT_EQ(GetAlert(&alert), 0u) << c.what << ": reported twice";
  }

  // Another thread never sees this thread's refusal; a success clears it.
  ASSERT_EQ(Add(fDir / "dst", fDir / "missing.torrent"), 0u);
  // 9 is neither answer, so the check below shows that the other thread's GetAlert really answered
  // 0.
  std::uint32_t elsewhere = 9;
  // The join comes before the check, so elsewhere is read only after the thread has written it.
  std::thread([&] {
    TMyAlert other{};
    elsewhere = GetAlert(&other);
  }).join();
  EXPECT_EQ(elsewhere, 0u);
  // The refusal of missing.torrent is still pending on this thread. The successful add clears it,
  // so the next GetAlert finds nothing, and GetAlert with a null record also answers 0.
  ASSERT_NE(Add(fDir / "dst", Torrent("two.torrent", HandMadeTorrent("two", {{{}, 100}}))), 0u);
  EXPECT_EQ(GetAlert(&alert), 0u);
  EXPECT_EQ(GetAlert(nullptr), 0u);
}

TEST_F(EngineApiTest, IdsStartAtOneAndAreNotReused) {
  // Ids are handed out in order from 1; 0 is the refusal answer and never a torrent's id.
  const std::uint32_t first = Add(fDir / "dst", Torrent("1.torrent", HandMadeTorrent("one", {{{}, 100}})));
  const std::uint32_t second = Add(fDir / "dst", Torrent("2.torrent", HandMadeTorrent("two", {{{}, 100}})));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_NE(DeleteTorrent(fHandle, first), 0u);
  // The id is already dead, so a second delete answers 0.
  EXPECT_EQ(DeleteTorrent(fHandle, first), 0u);
  // Adding the same torrent again gets the next number, 3, not the freed 1.
  const std::uint32_t third = Add(fDir / "dst", Torrent("1.torrent", HandMadeTorrent("one", {{{}, 100}})));
  EXPECT_EQ(third, 3u);
  // The count is one past the highest id given, 4 after ids 1 to 3, and does not drop on delete.
  // Of ids 0 to 3, only 2 and 3 are live.
  EXPECT_EQ(GetTorrentsCount(), 4u);
  const std::vector<std::uint32_t> live = {0, 0, 1, 1};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(torrentIsOK(i) != 0, live[i] != 0) << i;
  EXPECT_EQ(torrentIsOK(kRimeflowBadId), 0u);
}

TEST_F(EngineApiTest, DuplicateIsRefusedAndFirstStaysIntact) {
  const fs::path torrent = Torrent("ok.torrent", ValidTorrent());
  const std::uint32_t id = Add(fDir / "dst", torrent);
  ASSERT_NE(id, 0u);
  // The priority is changed before the duplicate attempts. A refused duplicate that reset the
  // first torrent would show up as priority 1 again.
  SetFilePriority(id, 1, 0);
  EXPECT_EQ(Add(fDir / "dst", torrent), 0u);
  // Another save folder does not make it another torrent; the duplicate is refused all the same.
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
  // The file is overwritten after the add, and the added torrent must not change because its data
  // was read during the call. The new content is a different torrent, so the add after it is not a
  // duplicate.
  WriteBytes(torrent, HandMadeTorrent("other", {{{}, 1}}));
  EXPECT_EQ(FromField(Info(id).Name), "ok");
  EXPECT_EQ(+Info(id).NumFiles, 2u);
  EXPECT_NE(Add(fDir / "dst", torrent), 0u) << "the overwritten file is another torrent";
}

TEST_F(EngineApiTest, UnknownIdsLeaveRecordsAlone) {
  const std::uint32_t id = Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent()));
  ASSERT_NE(id, 0u);
  // Ids 0, one past the last, far out of range, and the bad-id constant.
  for (const std::uint32_t bad : {0u, id + 1, 12345u, kRimeflowBadId}) {
    TMyTorrent info;
    // With the record filled with 0xAB, the NumFiles check shows that a failing call wrote
    // nothing, not only that it answered 0.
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
  // Index 2 is one past the two files of ValidTorrent.
  EXPECT_EQ(GetFileInfo(id, 2, &file), 0u);
  EXPECT_EQ(+file.priority, 0xABABABABu);
  EXPECT_EQ(GetTorrentInfo(id, nullptr), 0u);
  EXPECT_EQ(GetFileInfo(id, 0, nullptr), 0u);
  TMyAlert alert{};
  // Failed calls on ids leave no alert; only refused adds do.
  EXPECT_EQ(GetAlert(&alert), 0u);
}

// set is the value passed to SetFilePriority, and readBack is the value the file record must then
// report.
struct TPriorityCase {
  const char* name;
  std::uint32_t set;
  std::uint32_t readBack;
};

class PriorityTest : public EngineApiTest, public ::testing::WithParamInterface<TPriorityCase> {};

// Only file 0 is changed. File 1 must keep the priority 1 that every file has right after the add.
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
  // The source is UTF-8 and FromField turns the record back into it, so the record must hold the
  // exact UTF-16 form of these letters.
  const std::string cyrillic = "Фильм «Зима»";
  // A path of exactly 255 units fills the record without a NUL and is read whole.
  const std::string part(200, 'p');
  const std::uint32_t fullId =
      Add(fDir / "dst", Torrent("full.torrent", HandMadeTorrent("n", {{{part, std::string(52, 'q')}, 10}})));
  ASSERT_NE(fullId, 0u);
  // Building from the pointer with length 255 reads the whole field regardless of NUL, so the find
  // below can show that no unit is NUL.
  const std::u16string full(File(fullId, 0).path, 255);
  EXPECT_EQ(full.find(u'\0'), std::u16string::npos) << "255 units, no NUL";
  EXPECT_EQ(FromField(File(fullId, 0).path), "n\\" + part + "\\" + std::string(52, 'q'));
  // A longer path would be cut by the record and name another file: the file is stored under a
  // shortened name that fits, so the record still names it exactly.
  const std::uint32_t longId =
      Add(fDir / "dst", Torrent("long.torrent", HandMadeTorrent("n2", {{{part, part, part}, 10}})));
  ASSERT_NE(longId, 0u);
  const std::string path = FromField(File(longId, 0).path);
  EXPECT_LE(U16(path).size(), 255u);
  EXPECT_EQ(path.substr(0, 4), "n2\\p");

  const std::uint32_t id =
      Add(fDir / "dst", Torrent("ru.torrent", HandMadeTorrent(cyrillic, {{{"Диск 1", "дорожка.flac"}, 10}})));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(FromField(Info(id).Name), cyrillic);
  // The record path is the torrent name and the path parts joined with backslashes.
  EXPECT_EQ(FromField(File(id, 0).path), cyrillic + "\\Диск 1\\дорожка.flac");
  EXPECT_EQ(+File(id, 0).size, 10u);
}

// Every per-torrent export on `id` answers 0 and leaves the caller's records as they were.
void ExpectDeadId(std::uint32_t id, std::uint32_t handle) {
  // Records filled with 0xAB; the TotalSize and size checks compare full 64-bit patterns, so any
  // byte written by a failing call shows.
  TMyTorrent info;
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(GetTorrentInfo(id, &info), 0u);
  EXPECT_EQ(+info.TotalSize, 0xABABABABABABABABull);
  TMyFile file;
  std::memset(&file, 0xAB, sizeof(file));
  EXPECT_EQ(GetFileInfo(id, 0, &file), 0u);
  EXPECT_EQ(+file.size, 0xABABABABABABABABull);
  EXPECT_EQ(torrentIsOK(id), 0u);
  EXPECT_EQ(SetFilePriority(id, 0, 0), 0u);
  EXPECT_EQ(TorrentPause(id), 0u);
  EXPECT_EQ(TorrentResume(id), 0u);
  EXPECT_EQ(TorrentSaveResumeData(id), 0u);
  // The handle is a parameter so callers can also check a handle from a closed engine.
  EXPECT_EQ(DeleteTorrent(handle, id), 0u);
}

TEST_F(EngineApiTest, DeletedIdIsDeadForEveryCallAndTheOthersLive) {
  const std::uint32_t first = Add(fDir / "dst", Torrent("1.torrent", HandMadeTorrent("one", {{{}, 100}})));
  const std::uint32_t second = Add(fDir / "dst", Torrent("2.torrent", ValidTorrent()));
  ASSERT_EQ(first, 1u);
  ASSERT_EQ(second, 2u);
  // The first torrent is paused before it is deleted, so its state must not keep it alive.
  ASSERT_NE(TorrentPause(first), 0u);
  ASSERT_NE(DeleteTorrent(fHandle, first), 0u);

  ExpectDeadId(first, fHandle);
  // Ids 1 and 2 were handed out, so the count stays 3 after the delete.
  EXPECT_EQ(GetTorrentsCount(), 3u);
  EXPECT_NE(torrentIsOK(second), 0u);
  EXPECT_EQ(+Info(second).NumFiles, 2u);
  EXPECT_NE(SetFilePriority(second, 1, 2), 0u);
  EXPECT_EQ(+File(second, 1).priority, 2u);
  EXPECT_NE(TorrentPause(second), 0u);
  EXPECT_NE(TorrentResume(second), 0u);
}

TEST_F(EngineApiTest, DeleteWithHandleZeroOrAnotherHandleKeepsTheTorrent) {
  const std::uint32_t id = Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent()));
  ASSERT_NE(id, 0u);
  // 0, the handles on either side of the open one, and the bad-id constant; none may delete.
  for (const std::uint32_t bad : {0u, fHandle + 1, fHandle - 1, kRimeflowBadId}) {
    EXPECT_EQ(DeleteTorrent(bad, id), 0u) << bad;
  }
  EXPECT_NE(torrentIsOK(id), 0u);
  EXPECT_EQ(FromField(Info(id).Name), "ok");
  EXPECT_NE(DeleteTorrent(fHandle, id), 0u);
}

TEST_F(EngineApiTest, AfterCloseEveryCallAnswersZeroAndTheOldHandleStaysDead) {
  const fs::path torrent = Torrent("ok.torrent", ValidTorrent());
  const std::uint32_t id = Add(fDir / "dst", torrent);
  ASSERT_EQ(id, 1u);
  const std::uint32_t oldHandle = fHandle;
  // Closing with the right handle succeeds. From here on, every call on the old handle or id must
  // answer 0.
  ASSERT_NE(CloseTrack(oldHandle), 0u);
  fHandle = 0;

  ExpectDeadId(id, oldHandle);
  // The count belongs to the open engine: after close it is 0.
  EXPECT_EQ(GetTorrentsCount(), 0u);
  EXPECT_EQ(CloseTrack(oldHandle), 0u);
  EXPECT_EQ(CloseTrack(0), 0u);
  const std::u16string folder = U16((fDir / "dst").string());
  const std::u16string file = U16(torrent.string());
  // Both adds are refused. Each refusal replaces the pending one, so GetAlert finds only the last,
  // with handle 0, and finds it once.
  EXPECT_EQ(AddTorrent(oldHandle, folder.c_str(), file.c_str(), 0), 0u);
  EXPECT_EQ(AddTorrent(0, folder.c_str(), file.c_str(), 0), 0u);
  TMyAlert alert;
  std::memset(&alert, 0xAB, sizeof(alert));
  ASSERT_EQ(GetAlert(&alert), 1u);  // the refusal of the last add, and only once
  EXPECT_EQ(+alert.atype, kRimeflowAlertAddRefused);
  EXPECT_EQ(+alert.Error, kRimeflowRefusedOther);
  std::memset(&alert, 0xAB, sizeof(alert));
  EXPECT_EQ(GetAlert(&alert), 0u);
  // With nothing pending, GetAlert answers 0 and leaves the record as it was.
  EXPECT_EQ(+alert.atype, 0xABABABABu);

  // A new engine has a new handle; the old one reaches nothing, and ids start at 1 again.
  fHandle = InitTrack(80, 6881);
  ASSERT_NE(fHandle, 0u);
  EXPECT_NE(fHandle, oldHandle);
  EXPECT_EQ(GetTorrentsCount(), 0u);
  // The old id 1 is dead in the new engine before anything is added.
  ExpectDeadId(id, fHandle);
  EXPECT_EQ(AddTorrent(oldHandle, folder.c_str(), file.c_str(), 0), 0u);
  EXPECT_EQ(CloseTrack(oldHandle), 0u);
  // The first add of the new engine gets id 1 again, the same number as the dead id.
  const std::uint32_t again = AddTorrent(fHandle, folder.c_str(), file.c_str(), 0);
  EXPECT_EQ(again, 1u);
  // Id 1 exists again, yet the old handle cannot delete it.
  EXPECT_EQ(DeleteTorrent(oldHandle, again), 0u);
  EXPECT_NE(torrentIsOK(again), 0u);
}

TEST_F(EngineApiTest, SecondInitReturnsTheOpenHandleAndCloseNeedsIt) {
  // While an engine is open, InitTrack answers its handle instead of opening a second one.
  EXPECT_EQ(InitTrack(80, 6881), fHandle);
  EXPECT_EQ(CloseTrack(fHandle + 1), 0u);
  EXPECT_EQ(CloseTrack(0), 0u);
  const std::uint32_t id = Add(fDir / "dst", Torrent("ok.torrent", ValidTorrent()));
  EXPECT_NE(id, 0u);

  // After the close, the id from before is dead for every call.
  CloseEngine();
  EXPECT_EQ(GetTorrentsCount(), 0u);
  EXPECT_EQ(torrentIsOK(id), 0u);
  TMyTorrent info{};
  EXPECT_EQ(GetTorrentInfo(id, &info), 0u);
  EXPECT_EQ(TorrentPause(id), 0u);
}

// The fixture's engine is closed first, so each InitTrack below has to open a new engine and read
// the address.
TEST_F(EngineApiTest, MalformedListenAddressKeepsTheEngineClosed) {
  CloseEngine();
  // Each value lacks a port, has a port above 65535, a host name, no host, an IPv4 address in
  // brackets, or a port that is not a number. InitTrack must refuse every one.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:99999", "nohost:1", ":5", "[127.0.0.1]:5", "127.0.0.1:x"}) {
    ::setenv("RIMEFLOW_LISTEN", bad, 1);
    const std::uint32_t handle = InitTrack(80, 6881);
    EXPECT_EQ(handle, 0u) << bad;
    // A handle that did come back is closed, so the next value again starts with no engine open.
    if (handle) CloseTrack(handle);
  }
}

}  // namespace
}  // namespace mtengine
