/*
 * Tests for building and checking the schema. TBaseTable turns declared columns and key clauses
 * into CREATE and check statements, one line per element. Enumeration helpers give the text of
 * each clause. TBaseValidator creates and checks tables on real SQLite files. A check statement
 * selects every column with LIMIT 1, so it fails once a column is gone. The database tests compare
 * what ConnectToBase stores in sqlite_master with the built lines.
 */
#include <gtest/gtest.h>

#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "support/TorrentDataAccess.h"
#include "torrent/TSqlite.h"
#include "torrent/UBaseTable.h"
#include "torrent/UProgramData.h"
#include "torrent/UTorrentData.h"

namespace {

// SQLite keeps each table's CREATE text in sqlite_master, and the built lines appear there joined
// by CRLF.
const QString kCRLF = QStringLiteral("\r\n");

// AddField drops a field whose name or type is empty or only blanks. A field it accepts keeps the
// spaces around its name and type unchanged.
TEST(SchemaTable, BlankColumnsAreNotAddedAndSpacesAroundAreKept) {
  TBaseTable t(QStringLiteral("T"));
  t.AddField(QStringLiteral("   "), QStringLiteral("integer"));
  t.AddField(QStringLiteral("a"), QStringLiteral("  "));
  t.AddField(QString(), QStringLiteral("integer"));
  t.AddField(QStringLiteral(" b "), QStringLiteral(" text "));
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t[0].FieldName, QStringLiteral(" b "));
  EXPECT_EQ(t[0].FieldParams, QStringLiteral(" text "));
}

// declare fills the table, and create and check hold the expected lines.
struct StatementCase {
  const char* name;
  std::function<void(TBaseTable&)> declare;
  QStringList create;
  QStringList check;
};

class SchemaStatements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(SchemaStatements, LinesAreBuiltAsDeclared) {
  TBaseTable t(QStringLiteral("X"));
  GetParam().declare(t);
  EXPECT_EQ(t.CreateLines(), GetParam().create);
  EXPECT_EQ(t.CheckLines(), GetParam().check);
}

// Every column line but the last ends with a comma. A key clause follows the columns, so the last
// column takes a comma before it.
INSTANTIATE_TEST_SUITE_P(
    Tables, SchemaStatements,
    ::testing::Values(StatementCase{"ColumnsOnlyEndWithoutComma",
                                    [](TBaseTable& t) {
                                      t.AddField("a", "integer");
                                      t.AddField("b", "text");
                                    },
                                    {"CREATE TABLE X (", "a integer,", "b text", ")"},
                                    {"SELECT ", "a,", "b", "FROM X", "LIMIT 1"}},
                      StatementCase{"KeyClauseAfterColumns",
                                    [](TBaseTable& t) {
                                      t.AddField("a", "integer");
                                      // The key line is the type text, the parenthesised field
                                      // list and the conflict text: "UNIQUE " + "(a)" + " ON
                                      // CONFLICT IGNORE". Check lines list only columns.
                                      t.AddIndex("a", TIndexType::itUnique, TConflictClause::ccIgnore);
                                    },
                                    {"CREATE TABLE X (", "a integer,", "UNIQUE (a) ON CONFLICT IGNORE", ")"},
                                    {"SELECT ", "a", "FROM X", "LIMIT 1"}},
                      StatementCase{"BlankKeyClauseIsKeptButWritesNoLine",
                                    [](TBaseTable& t) {
                                      t.AddField("a", "integer");
                                      // A key clause of blanks is kept in Indexes but writes no
                                      // line, while an empty one is not added at all, hence size
                                      // 1.
                                      t.AddIndex("   ", TIndexType::itPrimary, TConflictClause::ccAbort);
                                      t.AddIndex("", TIndexType::itPrimary, TConflictClause::ccAbort);
                                      EXPECT_EQ(t.Indexes.size(), 1);
                                    },
                                    {"CREATE TABLE X (", "a integer", ")"},
                                    {"SELECT ", "a", "FROM X", "LIMIT 1"}},
                      StatementCase{"NoColumns",
                                    [](TBaseTable&) {},
                                    {"CREATE TABLE X (", ")"},
                                    {"SELECT ", "FROM X", "LIMIT 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The type texts end in a space and the conflict texts start with one, so joining them around
// "(a)" gives correct spacing.
TEST(SchemaTexts, EnumerationsGiveTheirClauseTexts) {
  EXPECT_EQ(IndexTypeText(TIndexType::itPrimary), QStringLiteral("PRIMARY KEY "));
  EXPECT_EQ(IndexTypeText(TIndexType::itUnique), QStringLiteral("UNIQUE "));
  EXPECT_EQ(IndexTypeText(TIndexType::itForeign), QStringLiteral("FOREIGN KEY "));
  EXPECT_EQ(ConflictClauseText(TConflictClause::ccRollback), QStringLiteral(" ON CONFLICT ROLLBACK"));
  EXPECT_EQ(ConflictClauseText(TConflictClause::ccAbort), QStringLiteral(" ON CONFLICT ABORT"));
  EXPECT_EQ(ConflictClauseText(TConflictClause::ccFail), QStringLiteral(" ON CONFLICT FAIL"));
  EXPECT_EQ(ConflictClauseText(TConflictClause::ccIgnore), QStringLiteral(" ON CONFLICT IGNORE"));
  EXPECT_EQ(ConflictClauseText(TConflictClause::ccReplace), QStringLiteral(" ON CONFLICT REPLACE"));
}

// Both databases, as the program declares and creates them.
struct DatabaseFixture : ::testing::Test {
  QString dir = mttest::MakeTempDir(QStringLiteral("schema"));
};

// Rowid order in sqlite_master follows the order in which tables were created, which is their
// declared order.
TEST_F(DatabaseFixture, TheStoredSchemaTextsAreExactlyTheBuiltStatements) {
  TTorrentData torrents;
  TProgramData settings;
  ASSERT_TRUE(torrents.ConnectToBase(dir + QStringLiteral("/TorrentDatas.vxdb")));
  ASSERT_TRUE(settings.ConnectToBase(dir + QStringLiteral("/MainCfg.vxdb")));
  const QString sqlOf = QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY rowid");
  EXPECT_EQ(
      mttest::RawColumn(dir + QStringLiteral("/TorrentDatas.vxdb"), sqlOf),
      (QStringList{
          QStringList{"CREATE TABLE Torrents (", "T_ID integer primary key,", "T_Name varchar(250),",
                      "T_FlagCompleted boolean,", "T_FlagPaused boolean,", "T_TorrentFile blob,",
                      "T_DestPath varchar(1000),", "T_AddDate integer", ")"}
              .join(kCRLF),
          QStringList{"CREATE TABLE Files (", "F_Torrent integer,", "F_Index integer,", "F_Selected boolean,",
                      "PRIMARY KEY (F_Torrent, F_Index) ON CONFLICT REPLACE", ")"}
              .join(kCRLF)}));
  EXPECT_EQ(mttest::RawColumn(dir + QStringLiteral("/MainCfg.vxdb"), sqlOf),
            (QStringList{QStringList{"CREATE TABLE Options (", "O_ID integer primary key,",
                                     "O_Name varchar(100),", "O_Value varchar(400)", ")"}
                             .join(kCRLF)}));
  const QStringList check{"SELECT ", "O_ID,", "O_Name,", "O_Value", "FROM Options", "LIMIT 1"};
  // The check statement comes from the first table the validator holds for the settings database.
  EXPECT_EQ(settings.BaseValidator->Tables[0]->CheckLines(), check);
  // Made from the template: 1,024-byte pages, UTF-8, auto-vacuum.
  EXPECT_EQ(mttest::RawColumn(dir + QStringLiteral("/MainCfg.vxdb"), QStringLiteral("PRAGMA page_size")),
            QStringList{QStringLiteral("1024")});
  // A value of 1 is SQLite's full auto-vacuum mode.
  EXPECT_EQ(mttest::RawColumn(dir + QStringLiteral("/MainCfg.vxdb"), QStringLiteral("PRAGMA auto_vacuum")),
            QStringList{QStringLiteral("1")});
}

// After a row is inserted into Files the check query succeeds. Dropping a column makes its SELECT
// fail, and the optional code pointer receives SQLITE_ERROR.
TEST_F(DatabaseFixture, CheckBaseIsTrueOnAPopulatedDatabaseAndFalseOnAWrongOne) {
  TTorrentData data;
  const QString path = dir + QStringLiteral("/t.vxdb");
  ASSERT_TRUE(data.ConnectToBase(path));
  TTorrentDataTestAccess::ExecFiles(
      data, QStringLiteral("INSERT INTO Files (F_Torrent, F_Index, F_Selected) VALUES (1, 2, 1)"));
  EXPECT_TRUE(data.BaseValidator->CheckBase(TTorrentDataTestAccess::TorQuery(data)));

  data.TorrConnection.ExecSQL(QStringLiteral("ALTER TABLE Files DROP COLUMN F_Selected"));
  int code = 0;
  EXPECT_FALSE(data.BaseValidator->CheckBase(TTorrentDataTestAccess::TorQuery(data), &code));
  EXPECT_EQ(code, SQLITE_ERROR);

  // With no columns the check reads "SELECT FROM Files", which is invalid SQL, so the check is
  // false.
  TBaseValidator empty;
  empty.AddTable(QStringLiteral("Files"));
  EXPECT_FALSE(
      empty.CheckBase(TTorrentDataTestAccess::TorQuery(data)));  // a table without columns never checks
}

// Table B already exists, so creating B fails. A, created before it, stays, and C is never
// attempted. The B in the result is the table that was there before.
TEST_F(DatabaseFixture, CreateTablesStopsAtTheFirstFailureAndKeepsWhatItMade) {
  const QString path = dir + QStringLiteral("/c.db");
  mttest::RawExec(path, QStringLiteral("CREATE TABLE B (x integer)"));
  TSqlConnection conn;
  conn.Open(path);
  TSqlQuery q(conn);
  TBaseValidator v;
  v.AddTable(QStringLiteral("A"))->AddField(QStringLiteral("a"), QStringLiteral("integer"));
  v.AddTable(QStringLiteral("B"))->AddField(QStringLiteral("b"), QStringLiteral("integer"));
  v.AddTable(QStringLiteral("C"))->AddField(QStringLiteral("c"), QStringLiteral("integer"));
  EXPECT_FALSE(v.CreateTables(q));
  conn.Close();
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT name FROM sqlite_master ORDER BY name")),
            (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// A TTorrentData that never connected has no open connection, so both calls return false instead
// of throwing.
TEST(SchemaClosed, ChecksOnAClosedConnectionAreFalseWithoutRaising) {
  TTorrentData data;
  EXPECT_FALSE(data.BaseValidator->CheckBase(TTorrentDataTestAccess::TorQuery(data)));
  EXPECT_FALSE(data.BaseValidator->CreateTables(TTorrentDataTestAccess::TorQuery(data)));
}

}  // namespace
