/*
 * Tests for TProgramData's option storage. Each test connects a new database file in its own
 * temporary directory, works through SetOption, GetOption and ExecQuery, and then checks the
 * Options table with separate raw SQL reads. The cases cover missing, empty and NULL values,
 * insert versus update, collapsing duplicate rows, a failed write that must leave rows and
 * transaction state intact, hostile or unusual text, and a closed connection.
 */
#include <gtest/gtest.h>

#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "torrent/UProgramData.h"

namespace {

struct ProgramDataFixture : ::testing::Test {
  // gtest builds a new fixture for every test, so each test gets its own directory and database
  // file.
  QString path = mttest::MakeTempDir(QStringLiteral("pdata")) + QStringLiteral("/MainCfg.vxdb");
  TProgramData data;
  void SetUp() override { ASSERT_TRUE(data.ConnectToBase(path)); }
  // Apostrophes are doubled so that any name forms a valid SQL literal; for example, a' OR '1'='1
  // becomes 'a'' OR ''1''=''1'. Rows come back in O_ID order, so duplicate rows of one name all
  // show up.
  QStringList Stored(const QString& name) {
    return mttest::RawColumn(path,
                             QStringLiteral("SELECT O_Value FROM Options WHERE O_Name = '%1' ORDER BY O_ID")
                                 .arg(QString(name).replace(u'\'', QStringLiteral("''"))));
  }
};

TEST_F(ProgramDataFixture, AMissingNameAnEmptyValueAndANullAllReadAsEmpty) {
  EXPECT_EQ(data.GetOption(QStringLiteral("absent")), QString());
  mttest::RawExec(
      path, QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES ('empty', ''), ('null', NULL)"));
  EXPECT_EQ(data.GetOption(QStringLiteral("empty")), QString());
  EXPECT_EQ(data.GetOption(QStringLiteral("null")), QString());
}

// The O_ID column is captured before the second write. An equal list afterwards shows the row was
// updated in place, not deleted and inserted again.
TEST_F(ProgramDataFixture, ANewNameIsInsertedAndWritingAgainUpdatesThatRow) {
  data.SetOption(QStringLiteral("MaxActiveTorrents"), QStringLiteral("5"));
  const QStringList id = mttest::RawColumn(path, QStringLiteral("SELECT O_ID FROM Options"));
  data.SetOption(QStringLiteral("MaxActiveTorrents"), QStringLiteral("6"));
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT O_ID FROM Options")), id);
  EXPECT_EQ(Stored(QStringLiteral("MaxActiveTorrents")), QStringList{QStringLiteral("6")});
  EXPECT_EQ(data.GetOption(QStringLiteral("MaxActiveTorrents")), QStringLiteral("6"));
}

// The trigger aborts every insert, so replacing the two 'dup' rows fails partway. Both old rows
// must survive and no transaction may stay open, which means the replacement is undone as a whole.
TEST_F(ProgramDataFixture, AFailedReplacementOfTwoRowsKeepsThemBoth) {
  mttest::RawExec(path,
                  QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES ('dup', 'a'), ('dup', 'b')"));
  mttest::RawExec(path, QStringLiteral("CREATE TRIGGER RefuseInsert BEFORE INSERT ON Options "
                                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  EXPECT_THROW(data.SetOption(QStringLiteral("dup"), QStringLiteral("c")), ESqlError);
  EXPECT_EQ(Stored(QStringLiteral("dup")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_FALSE(data.ProgConnection.InTransaction());
  // The connection goes on working once the database accepts writes again.
  mttest::RawExec(path, QStringLiteral("DROP TRIGGER RefuseInsert"));
  data.SetOption(QStringLiteral("dup"), QStringLiteral("c"));
  EXPECT_EQ(Stored(QStringLiteral("dup")), QStringList{QStringLiteral("c")});
}

// With no trigger in the way, a single SetOption replaces every row of that name with one row.
TEST_F(ProgramDataFixture, TwoRowsOfOneNameBecomeOne) {
  mttest::RawExec(path,
                  QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES ('dup', 'a'), ('dup', 'b')"));
  data.SetOption(QStringLiteral("dup"), QStringLiteral("c"));
  EXPECT_EQ(Stored(QStringLiteral("dup")), QStringList{QStringLiteral("c")});
}

// name becomes the suffix of the test name.
struct TextCase {
  const char* name;
  QString key;
  QString value;
};

class OptionTexts : public ProgramDataFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(OptionTexts, AreStoredAndReadBackExactly) {
  data.SetOption(GetParam().key, GetParam().value);
  EXPECT_EQ(data.GetOption(GetParam().key), GetParam().value);
  EXPECT_EQ(Stored(GetParam().key), QStringList{GetParam().value});
  data.SetOption(GetParam().key, GetParam().value + QStringLiteral("!"));  // the update path
  EXPECT_EQ(data.GetOption(GetParam().key), GetParam().value + QStringLiteral("!"));
  // A count of one shows that neither write added an extra row.
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Options")), QStringList{"1"});
}

// These cases cover quotes, non-ASCII text, SQL text in a value and in a name, 1000 characters
// against the declared varchar(400), and blanks and CRLF that must not be trimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionTexts,
    ::testing::Values(TextCase{"FolderWithApostrophe", "DownloadPath", "/home/o'neil/Don't \"stop\""},
                      TextCase{"Cyrillic", "DownloadPath", "/home/пользователь/Загрузки"},
                      TextCase{"HostileValue", "PathForTorrents", "x'); DROP TABLE Options; --"},
                      TextCase{"HostileName", "a' OR '1'='1", "v"},
                      TextCase{"LongerThanDeclared", "DownloadPath", QString(1000, QChar(u'Ж'))},
                      TextCase{"BlanksAndLineBreaks", "DownloadPath", "  a\r\nb\t "}),
    [](const auto& info) { return std::string(info.param.name); });

// After Close, SetOption reports no error and writes nothing, while GetOption throws ESqlError.
TEST_F(ProgramDataFixture, OnAClosedConnectionSetStoresNothingAndGetRaises) {
  data.ProgConnection.Close();
  EXPECT_NO_THROW(data.SetOption(QStringLiteral("k"), QStringLiteral("v")));
  EXPECT_THROW(data.GetOption(QStringLiteral("k")), ESqlError);
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Options")), QStringList{"0"});
}

// Parameter names are passed without the colon. A statement with leading spaces and mixed case is
// still treated as a SELECT and left open on ProgQuery, so the caller reads it and closes it.
TEST_F(ProgramDataFixture, ExecQueryOpensSelectsAndRunsOtherStatements) {
  data.ExecQuery(QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES (:n, :v)"),
                 {{"n", "a"}, {"v", "1"}});
  data.ExecQuery(QStringLiteral("  Select O_Value FROM Options"));
  ASSERT_FALSE(data.ProgQuery.Eof());
  EXPECT_EQ(data.ProgQuery.Fields(0).AsString(), QStringLiteral("1"));
  data.ProgQuery.Close();
}

}  // namespace
