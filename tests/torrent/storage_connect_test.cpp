// Connecting the two database files: created from the template when missing, replaced
// only when the file is unusable (kept beside as .bak), left alone when merely busy.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "torrent/UProgramData.h"
#include "torrent/UTorrentData.h"

namespace {

// One of the two data modules behind a common face.
struct Module {
  std::function<bool(const QString&)> connect;
  std::function<bool()> isOpen;
  QString fileName;
  QString populate;   // a row for the module's first table
  QString countRows;  // how many rows that table has
};

struct ModuleCase {
  const char* name;
  std::function<std::pair<std::shared_ptr<void>, Module>()> make;
};

std::pair<std::shared_ptr<void>, Module> MakeTorrentData() {
  auto data = std::make_shared<TTorrentData>();
  Module m{
      [data](const QString& p) { return data->ConnectToBase(p); },
      [data] { return data->TorrConnection.isOpen(); }, QStringLiteral("TorrentDatas.vxdb"),
      QStringLiteral("INSERT INTO Torrents(T_Name, T_FlagCompleted, T_FlagPaused, T_TorrentFile, T_DestPath, "
                     "T_AddDate) VALUES ('kept', 0, 1, x'00ff', '/d', 5)"),
      QStringLiteral("SELECT count(*) FROM Torrents")};
  return {data, m};
}

std::pair<std::shared_ptr<void>, Module> MakeProgramData() {
  auto data = std::make_shared<TProgramData>();
  Module m{[data](const QString& p) { return data->ConnectToBase(p); },
           [data] { return data->ProgConnection.isOpen(); }, QStringLiteral("MainCfg.vxdb"),
           QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES ('kept', '1')"),
           QStringLiteral("SELECT count(*) FROM Options")};
  return {data, m};
}

class ConnectToBase : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    std::tie(holder, m) = GetParam().make();
    dir = mttest::MakeTempDir(QStringLiteral("connect"));
    path = dir + u'/' + m.fileName;
  }
  // Files in the folder besides the database itself.
  QStringList Others() const {
    QStringList all = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    all.removeAll(m.fileName);
    return all;
  }
  QString Rows() const { return mttest::RawColumn(path, m.countRows).value(0); }
  // A valid database of this module with one row, made by a first connection.
  void MakePopulated() {
    auto [h2, first] = GetParam().make();
    ASSERT_TRUE(first.connect(path));
    h2.reset();
    mttest::RawExec(path, m.populate);
  }

  std::shared_ptr<void> holder;
  Module m;
  QString dir, path;
};

TEST_P(ConnectToBase, AMissingFileBecomesAnEmptyDatabaseWithTheTables) {
  EXPECT_TRUE(m.connect(path));
  EXPECT_TRUE(m.isOpen());
  EXPECT_EQ(Rows(), QStringLiteral("0"));
  EXPECT_TRUE(Others().isEmpty()) << Others().join(u',').toStdString();
}

TEST_P(ConnectToBase, APopulatedValidFileKeepsItsRows) {
  MakePopulated();
  EXPECT_TRUE(m.connect(path));
  EXPECT_EQ(Rows(), QStringLiteral("1"));
  EXPECT_TRUE(Others().isEmpty());
}

TEST_P(ConnectToBase, AnEmptyDatabaseOrAnEmptyFileGetsTheTablesInPlace) {
  mttest::WriteBytes(path, QByteArray());
  EXPECT_TRUE(m.connect(path));
  EXPECT_EQ(Rows(), QStringLiteral("0"));
  EXPECT_TRUE(Others().isEmpty());
}

TEST_P(ConnectToBase, RandomBytesAreKeptAsBakAndReplaced) {
  QByteArray junk(8192, '\0');
  QRandomGenerator gen(42);
  for (auto& c : junk) c = static_cast<char>(gen.bounded(256));
  mttest::WriteBytes(path, junk);
  EXPECT_TRUE(m.connect(path));
  EXPECT_EQ(Rows(), QStringLiteral("0"));
  EXPECT_EQ(mttest::ReadBytes(path + QStringLiteral(".bak")), junk);
}

TEST_P(ConnectToBase, AWrongSchemaIsKeptAsBakWithItsRowsAndReplaced) {
  mttest::RawExec(
      path, QStringLiteral(
                "CREATE TABLE Torrents (T_ID integer primary key, T_Name varchar(250));"
                "CREATE TABLE Options (O_ID integer primary key, O_Name varchar(100));"
                "INSERT INTO Torrents(T_Name) VALUES ('old'); INSERT INTO Options(O_Name) VALUES ('old')"));
  EXPECT_TRUE(m.connect(path));
  EXPECT_EQ(Rows(), QStringLiteral("0"));
  ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral(".bak")));
  EXPECT_EQ(mttest::RawColumn(path + QStringLiteral(".bak"), QStringLiteral("SELECT T_Name FROM Torrents")),
            QStringList{QStringLiteral("old")});
}

TEST_P(ConnectToBase, AnEarlierBakIsNeverOverwritten) {
  mttest::WriteBytes(path + QStringLiteral(".bak"), "earlier");
  mttest::WriteBytes(path, QByteArray(4096, 'x'));
  EXPECT_TRUE(m.connect(path));
  EXPECT_EQ(mttest::ReadBytes(path + QStringLiteral(".bak")), QByteArray("earlier"));
  const QStringList baks = QDir(dir).entryList({m.fileName + QStringLiteral(".*.bak")}, QDir::Files);
  ASSERT_EQ(baks.size(), 1);
  EXPECT_EQ(mttest::ReadBytes(dir + u'/' + baks[0]), QByteArray(4096, 'x'));
}

TEST_P(ConnectToBase, StaleJournalFilesNeverReachTheNewDatabase) {
  // The journal of some earlier database under the same name, without its database.
  const QString other = dir + QStringLiteral("/other.db");
  mttest::RawExec(other, QStringLiteral("CREATE TABLE z (x)"));
  mttest::WriteBytes(path + QStringLiteral("-journal"), QByteArray(600, 'j'));
  mttest::WriteBytes(path + QStringLiteral("-wal"), QByteArray(600, 'w'));
  mttest::WriteBytes(path + QStringLiteral("-shm"), QByteArray(600, 's'));
  EXPECT_TRUE(m.connect(path));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm")));
  EXPECT_EQ(Rows(), QStringLiteral("0"));
}

TEST_P(ConnectToBase, AReplacedFilesJournalNeverStaysBesideTheNewDatabase) {
  mttest::WriteBytes(path, QByteArray(4096, 'x'));
  mttest::WriteBytes(path + QStringLiteral("-journal"), QByteArray(600, 'j'));
  EXPECT_TRUE(m.connect(path));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
  EXPECT_EQ(Rows(), QStringLiteral("0"));
  EXPECT_EQ(mttest::ReadBytes(path + QStringLiteral(".bak")), QByteArray(4096, 'x'));
}

TEST_P(ConnectToBase, ALockedFileGivesFalseAndIsLeftAlone) {
  MakePopulated();
  const QByteArray before = mttest::ReadBytes(path);
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(m.connect(path));
  EXPECT_FALSE(m.isOpen());
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  EXPECT_EQ(mttest::ReadBytes(path), before);
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bak")));
  EXPECT_EQ(Rows(), QStringLiteral("1"));
}

TEST_P(ConnectToBase, AnUnopenablePathGivesFalseAndIsLeftAlone) {
  ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file should be
  EXPECT_FALSE(m.connect(path));
  EXPECT_FALSE(m.isOpen());
  EXPECT_TRUE(QFileInfo(path).isDir());
  EXPECT_TRUE(Others().isEmpty());
}

TEST_P(ConnectToBase, AFolderThatDoesNotExistGivesFalse) {
  EXPECT_FALSE(m.connect(dir + QStringLiteral("/no/such/") + m.fileName));
  EXPECT_FALSE(m.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Modules, ConnectToBase,
                         ::testing::Values(ModuleCase{"TorrentData", MakeTorrentData},
                                           ModuleCase{"ProgramData", MakeProgramData}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A file that has to be replaced still gives up what can be read: the torrents of a file
// whose second table is damaged come over into the new database, and the user's message
// can say so.
TEST(ConnectToBaseReplaced, CopiesTheRowsThatCanStillBeRead) {
  const QString path = mttest::MakeTempDir(QStringLiteral("salvage")) + QStringLiteral("/TorrentDatas.vxdb");
  {
    TTorrentData first;
    ASSERT_TRUE(first.ConnectToBase(path));
  }
  for (int i = 1; i <= 5; ++i)
    mttest::RawExec(path,
                    QStringLiteral("INSERT INTO Torrents(T_Name, T_FlagCompleted, T_FlagPaused, "
                                   "T_TorrentFile, T_DestPath, T_AddDate) VALUES ('t%1', 0, 1, x'00ff', "
                                   "'/d', %1)")
                        .arg(i));
  const int filesRoot =
      mttest::RawColumn(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'Files'"))
          .value(0)
          .toInt();
  ASSERT_GT(filesRoot, 1);
  QByteArray file = mttest::ReadBytes(path);
  const int pageSize = (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  file.replace(qsizetype(filesRoot - 1) * pageSize, pageSize, QByteArray(pageSize, '\x5a'));
  mttest::WriteBytes(path, file);

  TTorrentData data;
  ASSERT_TRUE(data.ConnectToBase(path));
  EXPECT_TRUE(data.Outcome.Replaced);
  EXPECT_EQ(data.Outcome.KeptCopy, path + QStringLiteral(".bak"));
  EXPECT_EQ(data.Outcome.KeptRows, 5);
  data.TorrConnection.Close();
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT T_Name FROM Torrents ORDER BY T_ID")),
            (QStringList{"t1", "t2", "t3", "t4", "t5"}));
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("PRAGMA quick_check")), QStringList{"ok"});
}

}  // namespace
