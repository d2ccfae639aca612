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
#include "torrent/UStorageTrouble.h"
#include "torrent/UTorrentData.h"

namespace {

// One of the two data modules behind a common face.
struct Module {
  std::function<bool(const QString&)> connect;
  std::function<bool()> isOpen;
  QString fileName;
  QString populate;   // a row for the module's first table
  QString countRows;  // how many rows that table has
  QString named;      // a row of that table named %1
  QString names;      // the names of its rows, in row order
  QString table;      // that table
  std::function<TConnectOutcome()> outcome;
  TStore store = TStore::Torrents;
};

struct ModuleCase {
  const char* name;
  std::function<std::pair<std::shared_ptr<void>, Module>()> make;
};

std::pair<std::shared_ptr<void>, Module> MakeTorrentData() {
  auto data = std::make_shared<TTorrentData>();
  Module m{
      [data](const QString& p) { return data->ConnectToBase(p); },
      [data] { return data->TorrConnection.isOpen(); },
      QStringLiteral("TorrentDatas.vxdb"),
      QStringLiteral("INSERT INTO Torrents(T_Name, T_FlagCompleted, T_FlagPaused, T_TorrentFile, T_DestPath, "
                     "T_AddDate) VALUES ('kept', 0, 1, x'00ff', '/d', 5)"),
      QStringLiteral("SELECT count(*) FROM Torrents"),
      QStringLiteral("INSERT INTO Torrents(T_Name, T_FlagCompleted, T_FlagPaused, T_TorrentFile, T_DestPath, "
                     "T_AddDate) VALUES ('%1', 0, 1, x'00ff', '/d', 5)"),
      QStringLiteral("SELECT T_Name FROM Torrents ORDER BY T_ID"),
      QStringLiteral("Torrents"),
      [data] { return data->Outcome; },
      TStore::Torrents};
  return {data, m};
}

std::pair<std::shared_ptr<void>, Module> MakeProgramData() {
  auto data = std::make_shared<TProgramData>();
  Module m{[data](const QString& p) { return data->ConnectToBase(p); },
           [data] { return data->ProgConnection.isOpen(); },
           QStringLiteral("MainCfg.vxdb"),
           QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES ('kept', '1')"),
           QStringLiteral("SELECT count(*) FROM Options"),
           QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES ('%1', 'value of %1')"),
           QStringLiteral("SELECT O_Name || '=' || O_Value FROM Options ORDER BY O_ID"),
           QStringLiteral("Options"),
           [data] { return data->Outcome; },
           TStore::Settings};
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

  // A database of this module at aAt with the rows <aPrefix>1..<aPrefix><aCount>, each
  // written by a transaction of its own (the file's change counter counts them).
  void MakeRows(const QString& aAt, const QString& aPrefix, int aCount) {
    auto [h2, first] = GetParam().make();
    ASSERT_TRUE(first.connect(aAt));
    h2.reset();
    QStringList statements;
    for (int i = 1; i <= aCount; ++i) statements << m.named.arg(aPrefix + QString::number(i));
    mttest::RawExec(aAt, QStringLiteral("PRAGMA synchronous = OFF;") + statements.join(u';'));
  }
  // The journal that a write to aDb leaves behind when the program dies in its middle:
  // the pages of aDb as they were before it. The write empties the table and adds one.
  // With aCommit the write is then completed, so the file has the new pages and the
  // journal is that of its last change.
  QByteArray HotJournalOf(const QString& aDb, bool aCommit) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(aDb.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray write =
        "PRAGMA synchronous = OFF; BEGIN; DELETE FROM " + m.table.toUtf8() + "; CREATE TABLE z (x);";
    EXPECT_EQ(sqlite3_exec(db, write.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    const QByteArray journal = mttest::ReadBytes(aDb + QStringLiteral("-journal"));
    EXPECT_EQ(sqlite3_exec(db, aCommit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_GT(journal.size(), 512);
    return journal;
  }
  // The journal of the write aWrite on aDb as it stands before the commit; the write is
  // then committed or rolled back.
  QByteArray JournalOf(const QString& aDb, const QByteArray& aWrite, bool aCommit) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(aDb.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN; " + aWrite, nullptr, nullptr, nullptr),
              SQLITE_OK);
    const QByteArray journal = mttest::ReadBytes(aDb + QStringLiteral("-journal"));
    EXPECT_EQ(sqlite3_exec(db, aCommit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return journal;
  }
  static quint32 ChangeCounter(const QString& aDb) {
    const QByteArray head = mttest::ReadBytes(aDb).left(28);
    quint32 value = 0;
    for (int i = 24; i < 28; ++i) value = value << 8 | quint8(head.at(i));
    return value;
  }
  // The write-ahead log of another database whose rows it holds, not yet written back.
  QByteArray WalOf(const QString& aDb) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(aDb.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray write = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; DELETE FROM " +
                             m.table.toUtf8() + "; " + m.named.arg(QStringLiteral("foreign-wal")).toUtf8();
    EXPECT_EQ(sqlite3_exec(db, write.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    const QByteArray wal = mttest::ReadBytes(aDb + QStringLiteral("-wal"));
    // Left open: closing would write the log back and remove it; the copy is taken.
    sqlite3_close_v2(db);
    EXPECT_GT(wal.size(), 32);
    return wal;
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

TEST_P(ConnectToBase, AnEmptyDatabaseGetsTheTablesInPlace) {
  mttest::RawExec(path, QStringLiteral("PRAGMA user_version = 1"));
  ASSERT_GT(mttest::ReadBytes(path).size(), 0);
  EXPECT_TRUE(m.connect(path));
  EXPECT_FALSE(m.outcome().Replaced);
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

// A journal or log left by another database of the same name is never applied: not to a
// file that is no database, not to one that is replaced (nor to its kept copy), not to a
// sound one. It is kept aside under a name SQLite pairs with nothing.
TEST_P(ConnectToBase, AnotherDatabasesJournalIsNeverApplied) {
  enum class TKind { Junk, WrongSchema, Sound, SoundWithLog };
  for (const TKind kind : {TKind::Junk, TKind::WrongSchema, TKind::Sound, TKind::SoundWithLog}) {
    SCOPED_TRACE(int(kind));
    const QString here = mttest::MakeTempDir(QStringLiteral("foreign"));
    const QString at = here + u'/' + m.fileName;
    const QString other = here + QStringLiteral("/other.vxdb");
    MakeRows(other, QStringLiteral("foreign"), 12);
    const QString side = kind == TKind::SoundWithLog ? QStringLiteral("-wal") : QStringLiteral("-journal");
    const QByteArray foreign = kind == TKind::SoundWithLog ? WalOf(other) : HotJournalOf(other, false);
    switch (kind) {
      case TKind::Junk: {
        QByteArray junk(8192, '\0');
        QRandomGenerator gen(7);
        for (auto& c : junk) c = static_cast<char>(gen.bounded(256));
        mttest::WriteBytes(at, junk);
        break;
      }
      case TKind::WrongSchema:
        mttest::RawExec(
            at, QStringLiteral("PRAGMA page_size = 1024; CREATE TABLE Torrents (T_ID integer primary key, "
                               "T_Name varchar(250)); CREATE TABLE Options (O_ID integer primary key, "
                               "O_Name varchar(100)); INSERT INTO Torrents(T_Name) VALUES ('mine'); "
                               "INSERT INTO Options(O_Name) VALUES ('mine')"));
        break;
      case TKind::Sound:
      case TKind::SoundWithLog:
        MakeRows(at, QStringLiteral("mine"), 2);
        break;
    }
    mttest::WriteBytes(at + side, foreign);

    auto [h2, module] = GetParam().make();
    ASSERT_TRUE(module.connect(at));
    const TConnectOutcome outcome = module.outcome();
    h2.reset();
    const QStringList rows = mttest::RawColumn(at, m.names);
    EXPECT_TRUE(rows.filter(QStringLiteral("foreign")).isEmpty()) << rows.join(u',').toStdString();
    EXPECT_FALSE(QFileInfo::exists(at + side));
    EXPECT_EQ(mttest::ReadBytes(at + side + QStringLiteral(".bak")), foreign);
    if (kind == TKind::Sound || kind == TKind::SoundWithLog) {
      EXPECT_FALSE(outcome.Replaced);
      EXPECT_EQ(rows.size(), 2);
    } else {
      EXPECT_TRUE(outcome.Replaced);
      EXPECT_EQ(outcome.KeptRows, 0);
      EXPECT_FALSE(QFileInfo::exists(outcome.KeptCopy + side));
    }
    if (kind == TKind::WrongSchema) {
      EXPECT_EQ(mttest::RawColumn(outcome.KeptCopy, QStringLiteral("SELECT T_Name FROM Torrents")),
                QStringList{"mine"});
    }
  }
}

// The file's own journal, left by a change that was cut off, still undoes that change.
TEST_P(ConnectToBase, ItsOwnHotJournalIsStillRolledBack) {
  MakeRows(path, QStringLiteral("mine"), 3);
  const QStringList before = mttest::RawColumn(path, m.names);
  const QByteArray journal = HotJournalOf(path, true);
  ASSERT_EQ(Rows(), QStringLiteral("0"));
  mttest::WriteBytes(path + QStringLiteral("-journal"), journal);
  EXPECT_TRUE(m.connect(path));
  EXPECT_FALSE(m.outcome().Replaced);
  EXPECT_EQ(mttest::RawColumn(path, m.names), before);
  EXPECT_TRUE(
      mttest::RawColumn(path, QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'z'")).isEmpty());
  EXPECT_TRUE(Others().isEmpty()) << Others().join(u',').toStdString();
}

// Journals beside a sound file: only one proved to be its own, whose commit reached the
// file, is rolled back; every other one is set aside as "-journal.bak" and the file stays as
// it was, byte for byte, with all its rows.
TEST_P(ConnectToBase, OnlyAJournalProvedItsOwnIsRolledBack) {
  struct TCase {
    const char* name;
    // Makes the journal beside aAt (a file with the rows mine1..mine40).
    std::function<QByteArray(const QString& aAt)> make;
    bool applied;
  };
  const QByteArray touchRowOne = "UPDATE " + m.table.toUtf8() + " SET rowid = rowid WHERE rowid = 1;";
  const std::vector<TCase> cases{
      {"another database's journal at the same change counter",
       [&](const QString& aAt) {
         const QString other = QFileInfo(aAt).path() + QStringLiteral("/other.vxdb");
         MakeRows(other, QStringLiteral("foreign"), 40);
         mttest::RawExec(aAt, QString::fromUtf8(touchRowOne));
         const QByteArray journal = HotJournalOf(other, true);
         EXPECT_EQ(ChangeCounter(other), ChangeCounter(aAt));
         return journal;
       },
       false},
      {"its own journal five changes old",
       [&](const QString& aAt) {
         const QByteArray journal = HotJournalOf(aAt, true);
         mttest::RawExec(aAt, QStringLiteral("DROP TABLE z"));
         for (int i = 41; i <= 44; ++i) mttest::RawExec(aAt, m.named.arg(QStringLiteral("mine%1").arg(i)));
         return journal;
       },
       false},
      {"its own journal without page 1, one change behind",
       [&](const QString& aAt) { return JournalOf(aAt, touchRowOne, true); }, false},
      {"its own journal whose change never reached the file",
       [&](const QString& aAt) { return HotJournalOf(aAt, false); }, false},
      {"a journal with no records that would cut the file to 2 pages",
       [&](const QString& aAt) {
         QByteArray journal = HotJournalOf(aAt, false).left(512);
         journal.replace(8, 4, QByteArray("\0\0\0\0", 4));
         journal.replace(16, 4, QByteArray("\0\0\0\2", 4));
         return journal;
       },
       false},
      {"its own journal naming pages beyond its count",
       [&](const QString& aAt) {
         QByteArray journal = HotJournalOf(aAt, true);
         journal.replace(16, 4, QByteArray("\0\0\0\1", 4));
         return journal;
       },
       false},
      {"its own journal, the commit cut off after page 1",
       [&](const QString& aAt) { return HotJournalOf(aAt, true); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString here = mttest::MakeTempDir(QStringLiteral("journals"));
    const QString at = here + u'/' + m.fileName;
    MakeRows(at, QStringLiteral("mine"), 40);
    const QStringList before = mttest::RawColumn(at, m.names);
    const QByteArray journal = c.make(at);
    const QStringList expected = c.applied ? before : mttest::RawColumn(at, m.names);
    const QByteArray file = mttest::ReadBytes(at);
    mttest::WriteBytes(at + QStringLiteral("-journal"), journal);

    auto [h2, module] = GetParam().make();
    ASSERT_TRUE(module.connect(at));
    const TConnectOutcome outcome = module.outcome();
    h2.reset();
    EXPECT_FALSE(outcome.Replaced);
    EXPECT_FALSE(outcome.Damaged);
    EXPECT_EQ(mttest::RawColumn(at, m.names), expected);
    EXPECT_EQ(mttest::RawColumn(at, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    EXPECT_FALSE(QFileInfo::exists(at + QStringLiteral("-journal")));
    EXPECT_FALSE(QFileInfo::exists(at + QStringLiteral(".bak")));
    if (!c.applied) {
      EXPECT_EQ(mttest::ReadBytes(at + QStringLiteral("-journal.bak")), journal);
      EXPECT_EQ(mttest::ReadBytes(at), file);
    }
  }
}

// A file cut short (to nothing, by its last byte, inside its last page) is kept as it was
// found and the user is told; the rows that are still whole come over unchanged, and no
// row comes back altered.
TEST_P(ConnectToBase, AFileCutShortIsKeptAndToldAndOnlyWholeRowsComeOver) {
  MakeRows(path, QStringLiteral("row"), 200);
  const QStringList original = mttest::RawColumn(path, m.names);
  ASSERT_EQ(original.size(), 200);
  const QByteArray whole = mttest::ReadBytes(path);
  for (const qsizetype cut : {whole.size(), qsizetype(1), qsizetype(700)}) {
    SCOPED_TRACE(cut);
    const QString here = mttest::MakeTempDir(QStringLiteral("cut"));
    const QString at = here + u'/' + m.fileName;
    const QByteArray shortened = whole.left(whole.size() - cut);
    mttest::WriteBytes(at, shortened);

    auto [h2, module] = GetParam().make();
    ASSERT_TRUE(module.connect(at));
    const TConnectOutcome outcome = module.outcome();
    h2.reset();
    EXPECT_TRUE(outcome.Replaced);
    EXPECT_EQ(outcome.KeptCopy, at + QStringLiteral(".bak"));
    EXPECT_EQ(mttest::ReadBytes(at + QStringLiteral(".bak")), shortened);
    const QStringList rows = mttest::RawColumn(at, m.names);
    EXPECT_EQ(outcome.KeptRows, rows.size());
    if (shortened.isEmpty()) {
      EXPECT_TRUE(rows.isEmpty());
    } else {
      EXPECT_GT(rows.size(), 0);
      EXPECT_LT(rows.size(), 200);
      for (const QString& row : rows) EXPECT_TRUE(original.contains(row)) << row.toStdString();
    }
    EXPECT_EQ(mttest::RawColumn(at, QStringLiteral("PRAGMA quick_check")), QStringList{"ok"});
    const QString text = ConnectOutcomeText(m.store, outcome, at);
    EXPECT_TRUE(text.contains(at + QStringLiteral(".bak"))) << text.toStdString();
    EXPECT_TRUE(text.contains(m.store == TStore::Settings ? QStringLiteral("Файл настроек программы")
                                                          : QStringLiteral("Файл списка торрентов")));
  }
}

// Whatever the cut, every row that lies whole in what is left of the file comes over, and
// no row comes over altered. The pages that hold the table's rows are read from SQLite's
// own page statistics of the whole file: a cut that keeps the table's inner pages keeps
// at least the rows of every leaf before it.
TEST_P(ConnectToBase, EveryWholeRowComesOverWhateverTheCut) {
  MakeRows(path, QStringLiteral("row with some length to fill the pages "), 600);
  const QStringList original = mttest::RawColumn(path, m.names);
  ASSERT_EQ(original.size(), 600);
  const QByteArray whole = mttest::ReadBytes(path);
  const int pageSize = mttest::RawColumn(path, QStringLiteral("PRAGMA page_size")).value(0).toInt();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const QByteArray stat =
      "SELECT pageno, pagetype, ncell FROM dbstat WHERE name = '" + m.table.toUtf8() + "'";
  if (sqlite3_prepare_v2(db, stat.constData(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    GTEST_SKIP() << "SQLite without page statistics";
  }
  int lastInner = 0;
  std::vector<std::pair<int, int>> leaves;  // page, rows on it
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int page = sqlite3_column_int(st, 0);
    if (QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) == "leaf")
      leaves.emplace_back(page, sqlite3_column_int(st, 2));
    else
      lastInner = std::max(lastInner, page);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_GT(leaves.size(), 3u);
  const int pages = int(whole.size() / pageSize);
  struct TCut {
    QString name;
    qsizetype size;
  };
  std::vector<TCut> cuts{{QStringLiteral("by its last byte"), whole.size() - 1}};
  for (int p = 2; p < pages; ++p) {
    cuts.push_back({QStringLiteral("at page %1").arg(p), qsizetype(p) * pageSize});
    cuts.push_back({QStringLiteral("inside page %1").arg(p + 1), qsizetype(p) * pageSize + pageSize / 3});
  }
  for (const TCut& cut : cuts) {
    SCOPED_TRACE(cut.name.toStdString());
    const QString here = mttest::MakeTempDir(QStringLiteral("cuts"));
    const QString at = here + u'/' + m.fileName;
    mttest::WriteBytes(at, whole.left(cut.size));
    auto [h2, module] = GetParam().make();
    ASSERT_TRUE(module.connect(at));
    const TConnectOutcome outcome = module.outcome();
    h2.reset();
    EXPECT_TRUE(outcome.Replaced);
    EXPECT_EQ(mttest::ReadBytes(at + QStringLiteral(".bak")), whole.left(cut.size));
    const QStringList rows = mttest::RawColumn(at, m.names);
    EXPECT_EQ(outcome.KeptRows, rows.size());
    for (const QString& row : rows) EXPECT_TRUE(original.contains(row)) << row.toStdString();
    int expected = 0;
    if (qsizetype(lastInner) * pageSize <= cut.size)
      for (const auto& [page, count] : leaves)
        if (qsizetype(page) * pageSize <= cut.size) expected += count;
    if (cut.size == whole.size() - 1) expected = 600 - 1;
    EXPECT_GE(rows.size(), expected);
    EXPECT_EQ(mttest::RawColumn(at, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
  }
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

namespace {

// The file's own journal is proved and rolled back, but the file has a damaged index besides
// (a row the index lacks, which only the full check sees): what the user keeps is the file and
// its journal exactly as they were found, and every row, both tables, comes over into a new
// file whose indexes are whole.
TEST(ConnectToBaseDamaged, AnIndexMissingARowIsFoundAndTheFileKeptAsFoundBeforeTheJournal) {
  const QString path = mttest::MakeTempDir(QStringLiteral("index")) + QStringLiteral("/TorrentDatas.vxdb");
  {
    TTorrentData first;
    ASSERT_TRUE(first.ConnectToBase(path));
  }
  QStringList fill;
  for (int i = 1; i <= 40; ++i) {
    fill << QStringLiteral(
                "INSERT INTO Torrents(T_Name, T_FlagCompleted, T_FlagPaused, T_TorrentFile, "
                "T_DestPath, T_AddDate) VALUES ('t%1', 0, 1, x'00ff', '/d', %1)")
                .arg(i);
    fill << QStringLiteral("INSERT INTO Files(F_Torrent, F_Index, F_Selected) VALUES (%1, 0, 1)").arg(i);
  }
  mttest::RawExec(path, fill.join(u';'));
  const int indexRoot = mttest::RawColumn(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE "
                                                               "type = 'index' AND tbl_name = 'Files'"))
                            .value(0)
                            .toInt();
  ASSERT_GT(indexRoot, 1);
  const int pageSize = mttest::RawColumn(path, QStringLiteral("PRAGMA page_size")).value(0).toInt();
  const QByteArray staleIndex = mttest::ReadBytes(path).mid(qsizetype(indexRoot - 1) * pageSize, pageSize);
  mttest::RawExec(path,
                  QStringLiteral("INSERT INTO Files(F_Torrent, F_Index, F_Selected) VALUES (41, 0, 1)"));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN; DELETE FROM Torrents; CREATE TABLE z (x);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const QByteArray journal = mttest::ReadBytes(path + QStringLiteral("-journal"));
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  QByteArray file = mttest::ReadBytes(path);
  file.replace(qsizetype(indexRoot - 1) * pageSize, pageSize, staleIndex);
  mttest::WriteBytes(path, file);
  mttest::WriteBytes(path + QStringLiteral("-journal"), journal);

  TTorrentData data;
  ASSERT_TRUE(data.ConnectToBase(path));
  EXPECT_TRUE(data.Outcome.Replaced);
  EXPECT_EQ(data.Outcome.KeptCopy, path + QStringLiteral(".bak"));
  EXPECT_EQ(mttest::ReadBytes(path + QStringLiteral(".bak")), file);
  EXPECT_EQ(mttest::ReadBytes(path + QStringLiteral(".bak-journal")), journal);
  EXPECT_EQ(data.Outcome.KeptRows, 40 + 41);
  data.TorrConnection.Close();
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Torrents")), QStringList{"40"});
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Files")), QStringList{"41"});
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
  const QStringList left = QDir(QFileInfo(path).path()).entryList(QDir::Files);
  EXPECT_EQ(left,
            (QStringList{"TorrentDatas.vxdb", "TorrentDatas.vxdb.bak", "TorrentDatas.vxdb.bak-journal"}));
}

}  // namespace
