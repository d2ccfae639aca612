// The program's own end and start against the real engine on loopback: torrents are downloaded
// from a seeding session, the collection is ended as the program ends it, and a new engine and
// collection over the same databases must find every downloaded byte without a peer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <QCryptographicHash>

#include "support/CollectionFixture.h"
#include "support/Seeder.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UResumeSweep.h"

using namespace mttest;
namespace fs = std::filesystem;

namespace {

constexpr int kPiece = 16384;
constexpr int kDeadlineSeconds = 60;

QByteArray Random(std::size_t aSize, std::uint32_t aSeed) {
  const std::vector<char> bytes = mtengine::RandomBytes(aSize, aSeed);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

fs::path Native(const QString& aPath) {
  return fs::path(aPath.toStdString());
}

// Polls aDone until it holds or the deadline passes; aTick runs about once a second.
bool WaitFor(const std::function<bool()>& aDone, const std::function<void()>& aTick = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  auto nextTick = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (aDone()) return true;
    if (aTick && std::chrono::steady_clock::now() >= nextTick) {
      aTick();
      nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return aDone();
}

QString ResumeFolder() {
  return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/rimeflow/resume");
}

int ResumeFiles() {
  return static_cast<int>(QDir(ResumeFolder()).entryList({QStringLiteral("*.resume")}, QDir::Files).size());
}

struct RestartFixture : CollectionFixture {
  int port = 0;
  QString seedFolder;
  QString dest;

  void SetUp() override {
    CollectionFixture::SetUp();
    ASSERT_TRUE(RimeflowLoadError().isEmpty()) << RimeflowLoadError().toStdString();
    QDir(ResumeFolder()).removeRecursively();
    port = mtengine::FreeLoopbackPort();
    qputenv("RIMEFLOW_LISTEN", "127.0.0.1:" + QByteArray::number(port));
    seedFolder = work + QStringLiteral("/seed");
    dest = work + QStringLiteral("/Загрузки");
  }
  void TearDown() override {
    CollectionFixture::TearDown();
    qputenv("RIMEFLOW_LISTEN", "127.0.0.1:0");
  }

  // The program's start: the databases are connected, the collection restores the torrents.
  void Start() {
    data = std::make_unique<TTorrentData>();
    ASSERT_TRUE(data->ConnectToBase(DatabasePath()));
    coll = std::make_unique<TTorrentCollection>(*data, RimeflowLibrary(),
                                                [this](int aCode) { exits.push_back(aCode); });
    coll->SetDeleteTimings(TDeleteTimings{0, 0, 3, 0});
    ASSERT_NE(coll->Client().handle(), 0u);
  }
  // The program's end: the collection goes, and with it the engine.
  void End() {
    coll.reset();
    data.reset();
  }

  // A torrent over aFiles (written below the seed folder) and its .torrent file.
  QString MakeTorrent(const QString& aName, const std::vector<TRealFile>& aFiles) {
    for (const TRealFile& f : aFiles)
      EXPECT_TRUE(WriteBytes(seedFolder + QLatin1Char('/') + aName + QLatin1Char('/') + f.path, f.content));
    const QString file = work + QLatin1Char('/') + aName + QStringLiteral(".torrent");
    EXPECT_TRUE(WriteBytes(file, MakeRealTorrent(aName, aFiles)));
    return file;
  }

  // Adds the torrent, records the choice of every file as the add dialog does (the given ones
  // switched off) and downloads the chosen ones from a seeder.
  TTorrentTrackerPtr Download(const QString& aTorrent, const std::vector<int>& aSwitchedOff) {
    auto t = coll->AddTorrent(aTorrent, dest);
    EXPECT_TRUE(t);
    if (!t) return t;
    for (std::uint32_t i = 0; i < t->TorrentInfo().NumFiles; ++i) {
      const bool off =
          std::find(aSwitchedOff.begin(), aSwitchedOff.end(), static_cast<int>(i)) != aSwitchedOff.end();
      coll->SetFileStasus(*t, static_cast<std::int32_t>(i), !off, true);
    }
    mtengine::TSeeder seeder;
    seeder.Seed(Native(aTorrent), Native(seedFolder));
    EXPECT_TRUE(WaitFor(
        [&] {
          t->RefreshInfo();
          return t->IsCompleted();
        },
        [&] { seeder.ConnectTo(port); }));
    return t;
  }

  QString PartFile(const QString& aTorrent) const {
    const lt::torrent_info info(aTorrent.toStdString());
    std::ostringstream hex;
    hex << info.info_hashes().get_best();
    return dest + QStringLiteral("/.") + QString::fromStdString(hex.str()) + QStringLiteral(".parts");
  }
};

// Changes one byte in every piece that touches the file (torrent offset aOffset), keeping its
// size and time: a check of the data would find every one of those pieces broken.
void DamageEveryPiece(const QString& aPath, qint64 aOffset) {
  const fs::path path = Native(aPath);
  const auto mtime = fs::last_write_time(path);
  const auto size = static_cast<qint64>(fs::file_size(path));
  std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
  for (qint64 piece = aOffset / kPiece; piece * kPiece < aOffset + size; ++piece) {
    const qint64 at = std::max(piece * kPiece, aOffset) - aOffset;
    io.seekg(at);
    const char c = static_cast<char>(io.get());
    io.seekp(at);
    io.put(static_cast<char>(~c));
  }
  io.close();
  fs::last_write_time(path, mtime);
}

TEST_F(RestartFixture, TheProgramsEndAndStartKeepEveryDownloadedByte) {
  // c, switched off, shares a piece with a and one with b.
  const std::vector<TRealFile> files{{QStringLiteral("a.bin"), Random(3 * 1024 * 1024 + 17, 1)},
                                     {QStringLiteral("c.bin"), Random(2 * 1024 * 1024, 2)},
                                     {QStringLiteral("b.bin"), Random(1024 * 1024 + 5, 3)}};
  const QString torrent = MakeTorrent(QStringLiteral("Сборник"), files);
  ASSERT_NO_FATAL_FAILURE(Start());
  auto t = Download(torrent, {1});
  ASSERT_TRUE(t && t->IsCompleted());
  const std::int32_t row = t->BaseID();
  End();
  ASSERT_EQ(exits, std::vector<int>{0});

  const QString folder = dest + QStringLiteral("/Сборник/");
  DamageEveryPiece(folder + QStringLiteral("a.bin"), 0);
  DamageEveryPiece(folder + QStringLiteral("b.bin"), files[0].content.size() + files[1].content.size());
  {
    TTorrentData raw;
    ASSERT_TRUE(raw.ConnectToBase(DatabasePath()));
    TTorrentDataTestAccess::ExecTor(raw, QStringLiteral("CREATE TABLE ZeroWrites (id integer)"));
    TTorrentDataTestAccess::ExecTor(
        raw,
        QStringLiteral("CREATE TRIGGER LogZero AFTER UPDATE OF T_FlagCompleted ON Torrents "
                       "WHEN NEW.T_FlagCompleted = 0 BEGIN INSERT INTO ZeroWrites VALUES (NEW.T_ID); END"));
    ASSERT_EQ(QueryInt(raw, QStringLiteral("SELECT T_FlagCompleted FROM Torrents WHERE T_ID = :I"),
                       {{QStringLiteral("I"), row}}),
              1);
  }

  ASSERT_NO_FATAL_FAILURE(Start());  // no seeder from here on
  ASSERT_EQ(coll->Count(), 1);
  auto r = coll->Item(0);
  // The first records already show the stored progress and choice.
  EXPECT_EQ(+r->GetFileInfo(0).Downloaded, static_cast<std::uint64_t>(files[0].content.size()));
  EXPECT_EQ(+r->GetFileInfo(2).Downloaded, static_cast<std::uint64_t>(files[2].content.size()));
  EXPECT_TRUE(r->GetFileLaunched(0));
  EXPECT_FALSE(r->GetFileLaunched(1));
  EXPECT_TRUE(r->GetFileLaunched(2));
  // Refreshes as the main window runs them, while the engine reads its resume data back: the
  // data was damaged in every piece, so any check would show as missing pieces.
  for (int i = 0; i < 40; ++i) {
    r->RefreshInfo();
    ASSERT_TRUE(r->IsCompleted()) << "refresh " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(r->Values().TotalSize,
            static_cast<std::uint64_t>(files[0].content.size() + files[2].content.size()));
  EXPECT_EQ(QueryInt(*data, QStringLiteral("SELECT COUNT(*) FROM ZeroWrites")), 0);
  EXPECT_TRUE(QFileInfo::exists(PartFile(torrent)));
  EXPECT_EQ(ResumeFiles(), 1);

  // A deletion the user asked for takes the torrent's files and the engine's own files for it.
  ASSERT_TRUE(WriteBytes(dest + QStringLiteral("/сосед.txt"), "keep"));
  ASSERT_TRUE(coll->DeleteTorrent(r, TTorrentDeleteMode::tdmTorrentAndFiles));
  EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/Сборник")));
  EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(PartFile(torrent)); }));
  EXPECT_EQ(ResumeFiles(), 0);
  EXPECT_EQ(ReadBytes(dest + QStringLiteral("/сосед.txt")), QByteArray("keep"));
  EXPECT_TRUE(prompt.shown.empty());
}

// A run killed between a deletion's rows and its engine work leaves resume data that no row
// stands for: the next start sweeps it and keeps every stored torrent's own.
TEST_F(RestartFixture, TheStartSweepsResumeDataWithoutARowAndKeepsTheRest) {
  const QString kept = MakeTorrent(QStringLiteral("Остаётся"), {{QStringLiteral("a.bin"), Random(70000, 7)}});
  const QString gone = MakeTorrent(QStringLiteral("Ушёл"), {{QStringLiteral("b.bin"), Random(90000, 8)}});
  ASSERT_NO_FATAL_FAILURE(Start());
  auto k = Download(kept, {});
  auto g = Download(gone, {});
  ASSERT_TRUE(k && g && k->IsCompleted() && g->IsCompleted());
  const std::int32_t goneRow = g->BaseID();
  End();
  ASSERT_EQ(ResumeFiles(), 2);
  // What such a run left: the row gone, the engine's data for it not.
  {
    TTorrentData d;
    ASSERT_TRUE(d.ConnectToBase(DatabasePath()));
    d.DeleteTorrent(goneRow);
  }
  // A file of no torrent at all, and one that is no resume data, beside them.
  ASSERT_TRUE(WriteBytes(ResumeFolder() + QLatin1Char('/') + QString(40, QLatin1Char('a')) + ".resume", "x"));
  ASSERT_TRUE(WriteBytes(ResumeFolder() + QStringLiteral("/notes.txt"), "keep"));

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(coll->Count(), 1);
  const QStringList left = QDir(ResumeFolder()).entryList({QStringLiteral("*.resume")}, QDir::Files);
  ASSERT_EQ(left.size(), 1);
  const std::optional<QStringList> keys = ResumeKeysOf(ReadBytes(kept));
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->contains(left[0].chopped(7))) << left[0].toStdString();
  EXPECT_TRUE(QFileInfo::exists(ResumeFolder() + QStringLiteral("/notes.txt")));
  End();
}

TEST(ResumeKeys, AreTheEnginesNamesOfTheTorrentAndNothingForWhatIsNoTorrent) {
  EXPECT_FALSE(ResumeKeysOf(QByteArray()));
  EXPECT_FALSE(ResumeKeysOf("d4:infoi1ee"));   // an info that is no dictionary
  EXPECT_FALSE(ResumeKeysOf("d4:info"));       // cut short
  EXPECT_FALSE(ResumeKeysOf("d99:info1:xe"));  // a string longer than what is left
  EXPECT_FALSE(ResumeKeysOf("l4:infoe"));      // no dictionary
  // The info dictionary's bytes as they stand, whatever comes around them.
  const std::optional<QStringList> keys = ResumeKeysOf("d1:ai5e4:infod4:name1:xe1:zli1eee");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->at(0),
            QString::fromLatin1(QCryptographicHash::hash("d4:name1:xe", QCryptographicHash::Sha1).toHex()));
  EXPECT_EQ(keys->at(1).size(), 40);
}

TEST_F(RestartFixture, AFilePathLongerThanARecordNamesItsFileAndDeletionTakesOnlyThatFile) {
  // Each folder and name stays below the 240 bytes at which libtorrent cuts a path element.
  const QString deep = QStringLiteral("Папка ") + QString(110, QChar(0x0436)) + QLatin1Char('/') +
                       QStringLiteral("Подпапка ") + QString(90, QChar(0x0449)) + QLatin1Char('/') +
                       QStringLiteral("Очень длинное имя файла с данными ") + QString(40, QChar(0x044F)) +
                       QStringLiteral(".bin");
  const QString name = QStringLiteral("Длинный");
  ASSERT_GT((name + QLatin1Char('/') + deep).size(), 300);
  const std::vector<TRealFile> files{{deep, Random(40000, 4)}, {QStringLiteral("short.txt"), Random(100, 5)}};
  const QString torrent = MakeTorrent(name, files);
  ASSERT_NO_FATAL_FAILURE(Start());
  auto t = Download(torrent, {});
  ASSERT_TRUE(t && t->IsCompleted());

  const QString recorded = t->ListOfFiles().at(0);
  EXPECT_LE(recorded.size(), 255);
  EXPECT_TRUE(recorded.endsWith(QStringLiteral(".bin")));
  EXPECT_EQ(ReadBytes(dest + QLatin1Char('/') + recorded), files[0].content) << recorded.toStdString();
  // What a record cut at 255 units would have named: a file of the user's.
  const QString decoy = dest + QLatin1Char('/') + (name + QLatin1Char('/') + deep).left(255);
  ASSERT_TRUE(QFileInfo(decoy).path().endsWith(QString(90, QChar(0x0449)))) << "cut inside the name";
  ASSERT_TRUE(WriteBytes(decoy, "the user's"));

  ASSERT_TRUE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrentAndFiles));
  EXPECT_FALSE(QFileInfo::exists(dest + QLatin1Char('/') + recorded));
  EXPECT_FALSE(QFileInfo::exists(dest + QLatin1Char('/') + name + QStringLiteral("/short.txt")));
  EXPECT_EQ(ReadBytes(decoy), QByteArray("the user's"));
}

}  // namespace
