/*
 * Tests of TTorrentClient over a function table, driven by FakeRimeflow. The fake logs each engine
 * call as text in fake.calls and can be set to throw or to return chosen values. The fixture
 * builds each client from fake.table() and a terminator that records exit codes rather than ending
 * the process, so destruction can be checked. Further tests cover how RecordText and RecordPath
 * read fixed arrays of units, and check that the real library loads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/FakeRimeflow.h"
#include "torrent/URimeflow.h"

using mttest::FakeFile;
using mttest::FakeRimeflow;
using mttest::FakeTorrent;

namespace {

struct ClientFixture : ::testing::Test {
  FakeRimeflow fake;
  std::vector<int> exits;
  // Each code handed to the terminator is appended to exits, so a test can see that a destroyed
  // client ends with exactly one zero.
  TTorrentClient::TTerminator terminator = [this](int code) { exits.push_back(code); };
};

}  // namespace

TEST_F(ClientFixture, CreateStartsTheEngineAndDestroyClosesItThenEndsTheProcess) {
  {
    TTorrentClient client(80, 6881, fake.table(), terminator);
    // The fake gives out 7 as the engine handle, which later recorded calls name, as in
    // "CloseTrack(7)".
    EXPECT_EQ(client.handle(), 7u);
    EXPECT_EQ(fake.calls.front(), "InitTrack(80,6881)");
    EXPECT_TRUE(exits.empty());
  }
  EXPECT_EQ(fake.calls.back(), "CloseTrack(7)");
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ClientFixture, AFailingCloseStillEndsTheProcessWithZero) {
  fake.closeThrows = true;
  { TTorrentClient client(80, 6881, fake.table(), terminator); }
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ClientFixture, AddPassesBothPathsAndZeroAndARaisingAddGivesTheBadId) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  // A Cyrillic folder name checks that the path reaches the engine unchanged; the trailing 0 in
  // the recorded call is an argument the client passes on each add.
  EXPECT_EQ(client.addTorrent(QStringLiteral("/data/Папка"), QStringLiteral("/tmp/a.torrent")), 1u);
  EXPECT_EQ(fake.calls.back(), "AddTorrent(7,/data/Папка,/tmp/a.torrent,0)");

  // An empty optional makes the fake answer 0, which the client returns as is; only a throwing add
  // turns into kRimeflowBadId.
  fake.onAdd = [](const QString&, const QString&) { return std::optional<FakeTorrent>(); };
  EXPECT_EQ(client.addTorrent(QStringLiteral("/data"), QStringLiteral("/tmp/b.torrent")), 0u);

  fake.addThrows = true;
  EXPECT_EQ(client.addTorrent(QStringLiteral("/data"), QStringLiteral("/tmp/c.torrent")), kRimeflowBadId);
}

TEST_F(ClientFixture, GetTorrentsListsLiveSlotsInOrderWithGaps) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  EXPECT_TRUE(client.GetTorrents().empty());

  fake.torrents[0] = FakeTorrent{};
  fake.torrents[2] = FakeTorrent{};
  fake.torrents[3] = FakeTorrent{};
  // The engine reports 5 slots though only 0, 2 and 3 hold torrents; the expected list skips slots
  // 1 and 4 and keeps slot order.
  fake.countOverride = 5;
  EXPECT_EQ(client.GetTorrents(), (TTorrents{0, 2, 3}));

  fake.countOverride = 0;
  EXPECT_TRUE(client.GetTorrents().empty());
}

TEST_F(ClientFixture, TorrentInfoForTheBadIdMakesNoCallAndLeavesTheRecord) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  TMyTorrent info;
  // With every byte 0xAB, any field left untouched reads 0xABAB..., telling a cleared field from
  // one the call never wrote.
  std::memset(&info, 0xAB, sizeof info);
  const int before = fake.CountCalls("GetTorrentInfo");
  client.TorrentInfo(kRimeflowBadId, info);
  EXPECT_EQ(fake.CountCalls("GetTorrentInfo"), before);
  // Unary plus hands EXPECT_EQ the field's value instead of a reference to the field.
  EXPECT_EQ(+info.Peers, 0xABABABABu);
}

TEST_F(ClientFixture, TorrentInfoClearsTheRecordBeforeTheEngineFillsIt) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  const auto id = client.addTorrent(QStringLiteral("/d"), QStringLiteral("/t/name.torrent"));
  TMyTorrent info;
  std::memset(&info, 0xAB, sizeof info);
  client.TorrentInfo(id, info);
  EXPECT_EQ(+info.Peers, 0u);  // the fake never sets it
  EXPECT_EQ(+info.NumFiles, 1u);
  // The name expected is the torrent file's base name: "/t/name.torrent" gives "name".
  EXPECT_EQ(RecordText(info.Name), QStringLiteral("name"));

  // An id the engine does not know still clears the record.
  std::memset(&info, 0xAB, sizeof info);
  client.TorrentInfo(99, info);
  EXPECT_EQ(+info.TotalSize, 0u);
}

TEST_F(ClientFixture, FileInfoIsNotClearedFirst) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  TMyFile file;
  std::memset(&file, 0xAB, sizeof file);
  client.FileInfo(99, 0, file);  // unknown: the fake fills nothing
  // All eight bytes still 0xAB show that FileInfo wrote nothing into the record.
  EXPECT_EQ(+file.size, 0xABABABABABABABABull);
}

TEST_F(ClientFixture, PriorityMinusOneMakesNoCall) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  const auto id = client.addTorrent(QStringLiteral("/d"), QStringLiteral("/t/x.torrent"));
  // A priority of -1 means no change and reaches no engine call.
  client.FilePriority(id, 0, -1);
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), 0);
  for (int prio : {0, 1, 2}) client.FilePriority(id, 0, prio);
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), 3);
  // The last of the three calls wins, so file 0 ends at priority 2.
  EXPECT_EQ(fake.torrents[id].files[0].priority, 2u);
}

TEST_F(ClientFixture, PauseResumeDeleteTurnTheEnginesAnswerIntoBooleans) {
  TTorrentClient client(80, 6881, fake.table(), terminator);
  const auto id = client.addTorrent(QStringLiteral("/d"), QStringLiteral("/t/x.torrent"));
  EXPECT_TRUE(client.Pause(id));
  fake.resumeResult = 0;
  EXPECT_FALSE(client.Resume(id));
  // The bad id gives false without asking the engine, as the call count shows.
  EXPECT_FALSE(client.SaveResumeData(kRimeflowBadId));
  EXPECT_EQ(fake.CountCalls("TorrentSaveResumeData"), 0);
  EXPECT_TRUE(client.SaveResumeData(id));
  EXPECT_TRUE(client.deleteTorrent(id));
  // The second delete fails because the engine no longer knows that id.
  EXPECT_FALSE(client.deleteTorrent(id));
  TMyAlert alert{};
  EXPECT_FALSE(client.GetAlert(alert));
}

TEST(RecordTextTest, ReadsUpToTheFirstNulOrAllOf255Units) {
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  // 255 units with no NUL fill the array, so reading must stop at its length.
  const QString full(255, QChar(u'я'));
  const std::vector<Case> cases = {
      {"empty", QString(), QString()},
      {"short", QStringLiteral("Фильм"), QStringLiteral("Фильм")},
      {"exactly 255 units, no NUL", full, full},
      {"longer is cut", full + QStringLiteral("xyz"), full},
  };
  for (const auto& c : cases) {
    TMyTorrent info;
    std::memset(&info, 0, sizeof info);
    mttest::FillUnits(info.Name, c.text);
    EXPECT_EQ(RecordText(info.Name), c.expected) << c.name;
  }
}

TEST(RecordTextTest, PathsGetTheProgramsSeparators) {
  TMyFile file{};
  // The stored path uses backslashes; RecordPath turns each into "/".
  mttest::FillUnits(file.path, QStringLiteral("Сезон 1\\серия 2.mkv"));
  EXPECT_EQ(RecordPath(file.path), QStringLiteral("Сезон 1/серия 2.mkv"));
}

TEST(RimeflowLibraryTest, TheRealLibraryLoadsWithAllThirteenEntries) {
  const TRimeflowTable& table = RimeflowLibrary();
  EXPECT_TRUE(table.IsComplete());
  EXPECT_TRUE(RimeflowLoadError().isEmpty()) << RimeflowLoadError().toStdString();
}
