/*
 * Tests TTorrentData's torrent database and the date packing it uses. DateTimeToAddDate packs a
 * date and time into bit fields of a number that fits 32 bits. The torrent and file queries are
 * driven through TTorrentDataTestAccess, using the same SQL constants the class uses. The fixture
 * connects to a database file in a temporary folder, and InsertTorrent writes a row and reads back
 * its id within one transaction. The remaining tests cover how ExecTor chooses between opening a
 * row set and running a command, that blobs and texts come back whole, the order torrents are read
 * in, the replacing of file choices, and errors reaching the caller.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UTorrentData.h"

namespace {

// One packing case: a name used in the test output, the moment to pack, and the number expected.
struct DateCase {
  const char* name;
  QDateTime when;
  qint64 packed;
};

class AddDatePacking : public ::testing::TestWithParam<DateCase> {};

TEST_P(AddDatePacking, PacksIntoThirtyTwoBits) {
  EXPECT_EQ(DateTimeToAddDate(GetParam().when), GetParam().packed);
}

// From the top: years since 1980 in 7 bits at shift 25, then month at 21, day at 16, hour at 11,
// minute at 5, and halved seconds in the low 5 bits. For 2024-03-05 14:07:09 that is 44<<25 +
// 3<<21 + 5<<16 + 14<<11 + 7<<5 + 4 = 1483043044, and second 8 halves to the same 4. Year 2044
// sets bit 31, which stays positive in the 64-bit result. Years outside 1980–2107 and invalid
// moments give 0.
INSTANTIATE_TEST_SUITE_P(
    Dates, AddDatePacking,
    ::testing::Values(
        DateCase{"FirstMomentOf1980", QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)), (1 << 21) | (1 << 16)},
        DateCase{"OrdinaryDay", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), 1483043044},
        DateCase{"OddSecondsAreHalved", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 8)), 1483043044},
        DateCase{"EndOfDay", QDateTime(QDate(2001, 12, 31), QTime(23, 59, 59)),
                 (21LL << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29},
        DateCase{"LastYearFitsWithTheTopBitSet", QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)),
                 (127LL << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29},
        DateCase{"Year2044StaysPositive", QDateTime(QDate(2044, 1, 1), QTime(0, 0, 0)),
                 (64LL << 25) | (1 << 21) | (1 << 16)},
        DateCase{"BeforeTheRangeIsZero", QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)), 0},
        DateCase{"AfterTheRangeIsZero", QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)), 0},
        DateCase{"InvalidIsZero", QDateTime(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 200 steps of one week plus 61 seconds run from the end of 2040 to late 2044, crossing the point
// where the year field reaches bit 31. A packing that turned negative there would fail the strict
// increase.
TEST(AddDatePackingOrder, LaterMomentsNeverPackSmaller) {
  QDateTime t(QDate(2040, 12, 31), QTime(23, 0, 0));
  qint64 last = DateTimeToAddDate(t);
  for (int step = 0; step < 200; ++step) {
    t = t.addSecs(3600 * 24 * 7 + 61);
    const qint64 now = DateTimeToAddDate(t);
    EXPECT_GT(now, last) << t.toString().toStdString();
    last = now;
  }
}

struct TorrentDataFixture : ::testing::Test {
  QString path = mttest::MakeTempDir(QStringLiteral("tdata")) + QStringLiteral("/TorrentDatas.vxdb");
  TTorrentData data;
  // ASSERT_TRUE in SetUp stops the test before its body if the database cannot be connected.
  void SetUp() override { ASSERT_TRUE(data.ConnectToBase(path)); }

  void InsertTorrent(const QString& name, qint64 addDate, const QByteArray& file = QByteArray("d4:infoe")) {
    TSqlConnection& conn = data.TorrConnection;
    // The insert and the read of the new rowid run in one transaction on TorrConnection, so lastId
    // belongs to this insert. On any error the transaction is rolled back and the exception
    // rethrown to fail the test.
    conn.StartTransaction();
    try {
      TTorrentDataTestAccess::TorQuery(data).SetSQL(QString::fromUtf8(cInsertTorrentSQL));
      // Values are bound by name, so text with quotes such as "/d/it's" needs no escaping.
      TTorrentDataTestAccess::TorQuery(data).SetParams({{"T_Name", name},
                                                        {"T_FlagCompleted", false},
                                                        {"T_FlagPaused", false},
                                                        {"T_TorrentFile", file},
                                                        {"T_DestPath", QStringLiteral("/d/it's")},
                                                        {"T_AddDate", addDate}});
      TTorrentDataTestAccess::TorQuery(data).ExecSQL();
      // The id is read through the same query object, which is closed before Commit so no row set
      // is left open on the connection.
      TTorrentDataTestAccess::ExecTor(data, QString::fromUtf8(cLastInsertRowIdSQL));
      lastId = TTorrentDataTestAccess::TorQuery(data).Fields(0).AsLargeInt();
      TTorrentDataTestAccess::TorQuery(data).Close();
      conn.Commit();
    } catch (...) {
      conn.Rollback();
      throw;
    }
  }
  // Id of the row most recently written by InsertTorrent; 0 until the first call.
  qint64 lastId = 0;
};

TEST_F(TorrentDataFixture, ALowerCaseSelectAfterBlanksIsOpenedAndAnUpdateIsRunAsACommand) {
  InsertTorrent(QStringLiteral("a"), 10);
  // Leading blanks, a CRLF and lower case still make ExecTor open the statement as a row set,
  // which leaves TorQuery active.
  TTorrentDataTestAccess::ExecTor(data, QStringLiteral("   \r\n select T_Name from Torrents"));
  EXPECT_TRUE(TTorrentDataTestAccess::TorQuery(data).Active());
  ASSERT_FALSE(TTorrentDataTestAccess::TorQuery(data).Eof());
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_Name")).AsString(),
            QStringLiteral("a"));
  TTorrentDataTestAccess::TorQuery(data).Close();

  TTorrentDataTestAccess::ExecTor(data, QString::fromUtf8(cUpdatePausedSQL),
                                  {{"T_FlagPaused", true}, {"T_ID", lastId}});
  // An UPDATE is run as a command instead, so the query is left inactive.
  EXPECT_FALSE(TTorrentDataTestAccess::TorQuery(data).Active());
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT T_FlagPaused FROM Torrents")), QStringList{"1"});
  TTorrentDataTestAccess::ExecTor(data, QString::fromUtf8(cUpdateCompletedSQL),
                                  {{"T_FlagCompleted", true}, {"T_ID", lastId}});
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT T_FlagCompleted FROM Torrents")),
            QStringList{"1"});
}

TEST_F(TorrentDataFixture, TheTorrentFileBlobAndTextsComeBackWhole) {
  QByteArray file;
  // 70000 bytes cycling through all 256 values, zeros included.
  for (int i = 0; i < 70000; ++i) file.append(static_cast<char>(i % 256));
  InsertTorrent(QStringLiteral("Фильм 'x'"), AddDateNow(), file);
  // The first torrent in the new database gets id 1.
  EXPECT_EQ(lastId, 1);
  TTorrentDataTestAccess::ExecTor(data, QString::fromUtf8(cSelectTorrentsSQL));
  ASSERT_FALSE(TTorrentDataTestAccess::TorQuery(data).Eof());
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_TorrentFile")).AsBytes(),
            file);
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_Name")).AsString(),
            QStringLiteral("Фильм 'x'"));
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_DestPath")).AsString(),
            QStringLiteral("/d/it's"));
  EXPECT_FALSE(
      TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_FlagPaused")).AsBoolean());
  EXPECT_EQ(TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_ID")).AsInteger(), 1);
  TTorrentDataTestAccess::TorQuery(data).Close();
}

// Torrents are read by ascending add date. The three rows dated 200 come back in insertion order,
// even though tie-3 was added after "early".
TEST_F(TorrentDataFixture, TorrentsComeOldestFirstAndTiesKeepTheirInsertionOrder) {
  InsertTorrent(QStringLiteral("late"), 300);
  InsertTorrent(QStringLiteral("tie-1"), 200);
  InsertTorrent(QStringLiteral("tie-2"), 200);
  InsertTorrent(QStringLiteral("early"), 100);
  InsertTorrent(QStringLiteral("tie-3"), 200);
  QStringList names;
  TTorrentDataTestAccess::ExecTor(data, QString::fromUtf8(cSelectTorrentsSQL));
  for (; !TTorrentDataTestAccess::TorQuery(data).Eof(); TTorrentDataTestAccess::TorQuery(data).Next())
    names << TTorrentDataTestAccess::TorQuery(data).FieldByName(QStringLiteral("T_Name")).AsString();
  TTorrentDataTestAccess::TorQuery(data).Close();
  EXPECT_EQ(names, (QStringList{"early", "tie-1", "tie-2", "tie-3", "late"}));
}

TEST_F(TorrentDataFixture, AFileChoiceForAnExistingPairReplacesTheRow) {
  const TSqlParams first{{"F_Torrent", 7}, {"F_Index", 2}, {"F_Selected", true}};
  const TSqlParams second{{"F_Torrent", 7}, {"F_Index", 2}, {"F_Selected", false}};
  // Index 2 is chosen, then a row for index 3 is added, then index 2 is unchosen. The last insert
  // for the pair (7, 2) replaces the earlier row instead of adding another.
  TTorrentDataTestAccess::ExecFiles(data, QString::fromUtf8(cInsertFileSQL), first);
  TTorrentDataTestAccess::ExecFiles(data, QString::fromUtf8(cInsertFileSQL),
                                    {{"F_Torrent", 7}, {"F_Index", 3}, {"F_Selected", true}});
  TTorrentDataTestAccess::ExecFiles(data, QString::fromUtf8(cInsertFileSQL), second);
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT F_Selected FROM Files WHERE F_Index = 2")),
            QStringList{"0"});
  // Only index 3 is still selected, so the chosen-files query yields that single row.
  TTorrentDataTestAccess::ExecFiles(data, QString::fromUtf8(cSelectChosenFilesSQL), {{"F_Torrent", 7}});
  ASSERT_FALSE(TTorrentDataTestAccess::FileQuery(data).Eof());
  EXPECT_EQ(TTorrentDataTestAccess::FileQuery(data).FieldByName(QStringLiteral("F_Index")).AsInteger(), 3);
  TTorrentDataTestAccess::FileQuery(data).Next();
  EXPECT_TRUE(TTorrentDataTestAccess::FileQuery(data).Eof());
  TTorrentDataTestAccess::FileQuery(data).Close();
}

TEST_F(TorrentDataFixture, DeletingATorrentLeavesItsFileRows) {
  InsertTorrent(QStringLiteral("a"), 1);
  TTorrentDataTestAccess::ExecFiles(data, QString::fromUtf8(cInsertFileSQL),
                                    {{"F_Torrent", lastId}, {"F_Index", 0}, {"F_Selected", 1}});
  // The delete touches only Torrents: the file row for the same id is still counted afterwards.
  TTorrentDataTestAccess::ExecTor(data, QString::fromUtf8(cDeleteTorrentSQL), {{"T_ID", lastId}});
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Torrents")), QStringList{"0"});
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Files")), QStringList{"1"});
}

TEST_F(TorrentDataFixture, AFailedStatementReachesTheCaller) {
  EXPECT_THROW(TTorrentDataTestAccess::ExecTor(data, QStringLiteral("UPDATE Nowhere SET x = 1")), ESqlError);
  EXPECT_THROW(TTorrentDataTestAccess::ExecFiles(data, QStringLiteral("SELECT nope FROM Files")), ESqlError);
  // A statement that fails to prepare leaves FileQuery inactive rather than half open.
  EXPECT_FALSE(TTorrentDataTestAccess::FileQuery(data).Active());
  // Once TorrConnection is closed, even a valid select throws ESqlError instead of returning
  // nothing.
  data.TorrConnection.Close();
  EXPECT_THROW(TTorrentDataTestAccess::ExecTor(data, QStringLiteral("SELECT * FROM Torrents")), ESqlError);
}

}  // namespace
