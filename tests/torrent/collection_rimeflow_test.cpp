// The torrent collection over the real engine (librimeflow.so beside the test), listening
// on loopback only. The torrents are made here by hand and have no seeder: what is tested
// is the road through the engine, the database and the disk, not a download.
#include <gtest/gtest.h>

#include "support/CollectionFixture.h"
#include "support/TorrentDataAccess.h"

using namespace mttest;

namespace {

// Each byte is aSeed plus seven times its index, wrapping as a char: seed 'a' (97) gives 97, 104,
// 111 and so on, so every run writes the same content.
QByteArray Filler(int aSize, char aSeed) {
  QByteArray b(aSize, '\0');
  for (int i = 0; i < aSize; ++i) b[i] = static_cast<char>(aSeed + i * 7);
  return b;
}

const std::vector<TRealFile> kFiles{{QStringLiteral("Папка/one.bin"), Filler(20000, 'a')},
                                    {QStringLiteral("two.bin"), Filler(5000, 'b')},
                                    {QStringLiteral("three.bin"), Filler(100, 'c')}};

// SetUp stops the test if the engine library did not load, then opens a collection over the
// fixture's data and requires a nonzero client handle.
struct RealEngine : CollectionFixture {
  void SetUp() override {
    CollectionFixture::SetUp();
    ASSERT_TRUE(RimeflowLoadError().isEmpty()) << RimeflowLoadError().toStdString();
    OpenReal();
    ASSERT_NE(coll->Client().handle(), 0u);
  }
  // ARestartRestoresPausedStateAndFileChoice calls this again after resetting coll, which reopens
  // over the same database. The terminator only records exit codes in exits.
  void OpenReal() {
    coll = std::make_unique<TTorrentCollection>(*data, RimeflowLibrary(),
                                                [this](int aCode) { exits.push_back(aCode); });
    coll->SetDeleteTimings(TDeleteTimings{0, 0, 3, 0});
  }
  // The .torrent file is written to work/<aName>.torrent, so a second call with the same name
  // overwrites the file.
  QString RealTorrent(const QString& aName, const std::vector<TRealFile>& aFiles = kFiles) {
    const QString path = work + QLatin1Char('/') + aName + QStringLiteral(".torrent");
    EXPECT_TRUE(WriteBytes(path, MakeRealTorrent(aName, aFiles)));
    return path;
  }
  // This builds the list the way ListOfFiles reports it, with the torrent name as the first path
  // element. It always uses kFiles, whatever files RealTorrent was given.
  QStringList Expected(const QString& aName) {
    QStringList l;
    for (const TRealFile& f : kFiles) l << aName + QLatin1Char('/') + f.path;
    return l;
  }
};

TEST_F(RealEngine, AddsStoresAndChoosesFiles) {
  const QString file = RealTorrent(QStringLiteral("Набор"));
  const QString dest = work + QStringLiteral("/dl");
  auto t = coll->AddTorrent(file, dest);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Name(), QStringLiteral("Набор"));
  EXPECT_EQ(t->ListOfFiles(), Expected(QStringLiteral("Набор")));
  EXPECT_EQ(t->Values().TotalSize, 25100u);
  EXPECT_FALSE(t->IsCompleted());

  // The stored row is read directly: the whole .torrent file as bytes and the destination as
  // given. The query is closed once both fields are checked.
  TTorrentDataTestAccess::ExecTor(
      *data, QStringLiteral("SELECT T_TorrentFile, T_DestPath FROM Torrents WHERE T_ID = :I"),
      {{QStringLiteral("I"), t->BaseID()}});
  ASSERT_FALSE(TTorrentDataTestAccess::TorQuery(*data).Eof());
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(*data).Fields(0).AsBytes(), ReadBytes(file));
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(*data).Fields(1).AsString(), dest);
  TTorrentDataTestAccess::TorQuery(*data).Close();

  // Switching off file 1 takes its 5000 bytes out of the total, but only after RefreshInfo: 25100
  // - 5000 = 20100.
  coll->SetFileStasus(*t, 1, false, true);
  EXPECT_FALSE(t->GetFileLaunched(1));
  t->SetPriority(2);
  EXPECT_EQ(+t->GetFileInfo(0).priority, 2u);
  EXPECT_EQ(+t->GetFileInfo(1).priority, 0u);  // switched off stays off
  t->RefreshInfo();
  EXPECT_EQ(t->Values().TotalSize, 20100u);
  EXPECT_EQ(t->Priority(), 0);
}

// A preview (AddFakeTorrent) of a torrent that is already running must show exactly one prompt and
// leave the engine holding only the running torrent.
TEST_F(RealEngine, APreviewOfARunningTorrentIsRefusedAndTheRunningOneIsLeftAlone) {
  const QString file = RealTorrent(QStringLiteral("twice"));
  auto running = coll->AddTorrent(file, work + QStringLiteral("/dl"));
  ASSERT_TRUE(running);
  EXPECT_FALSE(coll->AddFakeTorrent(file));
  const QString duplicate =
      QStringLiteral("Не удалось запустить закачку. Ошибка: этот торрент уже есть в списке закачек");
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].text, duplicate);
  EXPECT_EQ(coll->Client().GetTorrents(), TTorrents{running->TorrentID()});
  EXPECT_EQ(running->ListOfFiles().size(), 3);

  // A second real add of the same torrent is refused the same way and stores nothing.
  EXPECT_FALSE(coll->AddTorrent(file, work + QStringLiteral("/other")));
  // The refused real add shows the same text. TorrentRows staying at 1 shows that it stored no
  // row.
  ASSERT_EQ(prompt.shown.size(), 2u);
  EXPECT_EQ(prompt.shown[1].text, duplicate);
  EXPECT_EQ(TorrentRows(), 1);
}

TEST_F(RealEngine, PreviewAndItsRemoval) {
  auto t = coll->AddFakeTorrent(RealTorrent(QStringLiteral("peek")));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ListOfFiles(), Expected(QStringLiteral("peek")));
  // The preview folder lies under PreviewRootPath. Removing the preview deletes that folder and
  // the engine's torrent, while the database file remains.
  const QString folder = t->PathToFile();
  EXPECT_TRUE(folder.startsWith(TTorrentCollection::PreviewRootPath() + QLatin1Char('/')));
  EXPECT_TRUE(coll->DeleteFakeTorrent(t));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(coll->Client().GetTorrents().empty());
  EXPECT_TRUE(QFileInfo::exists(DatabasePath()));
}

TEST_F(RealEngine, DeleteWithFilesRemovesOnlyTheTorrentsFilesInsideItsFolder) {
  const QString dest = work + QStringLiteral("/dl");
  auto t = coll->AddTorrent(RealTorrent(QStringLiteral("gone")), dest);
  ASSERT_TRUE(t);
  // As if part of it had been downloaded.
  for (const QString& f : Expected(QStringLiteral("gone")))
    ASSERT_TRUE(WriteBytes(dest + QLatin1Char('/') + f, "x"));
  // Two decoys are written: mine.txt sits in dest, and work/gone/one.bin has the torrent's
  // relative path but lies outside dest. Both must survive the deletion.
  ASSERT_TRUE(WriteBytes(dest + QStringLiteral("/mine.txt"), "keep"));
  ASSERT_TRUE(WriteBytes(work + QStringLiteral("/gone/one.bin"), "keep"));

  EXPECT_TRUE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrentAndFiles));
  EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/gone")));
  EXPECT_EQ(ReadBytes(dest + QStringLiteral("/mine.txt")), QByteArray("keep"));
  EXPECT_EQ(ReadBytes(work + QStringLiteral("/gone/one.bin")), QByteArray("keep"));
  EXPECT_TRUE(coll->Client().GetTorrents().empty());
  EXPECT_EQ(TorrentRows(), 0);
  EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(RealEngine, ARestartRestoresPausedStateAndFileChoice) {
  auto paused = coll->AddTorrent(RealTorrent(QStringLiteral("p")), work + QStringLiteral("/p"));
  auto running = coll->AddTorrent(RealTorrent(QStringLiteral("r")), work + QStringLiteral("/r"));
  ASSERT_TRUE(paused && running);
  // The paused torrent keeps files 0 and 2, and the running one keeps only file 2. After
  // reopening, the same choices must come back.
  for (int i = 0; i < 3; ++i) {
    coll->SetFileStasus(*paused, i, i != 1, true);
    coll->SetFileStasus(*running, i, i == 2, true);
  }
  paused->PauseTorrent();
  ASSERT_TRUE(paused->IsPaused());

  coll.reset();  // the engine closes; the recorded terminator keeps the test alive
  ASSERT_EQ(exits, std::vector<int>{0});
  OpenReal();

  // Items come back in the order the torrents were added, so "p" is first.
  ASSERT_EQ(coll->Count(), 2);
  const auto items = coll->Items();
  EXPECT_EQ(items[0]->Name(), QStringLiteral("p"));
  EXPECT_TRUE(items[0]->IsPaused());
  EXPECT_FALSE(items[1]->IsPaused());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[0]->GetFileLaunched(i), i != 1) << i;
    EXPECT_EQ(items[1]->GetFileLaunched(i), i == 2) << i;
  }
  EXPECT_EQ(coll->Client().GetTorrents().size(), 2u);
}

}  // namespace
