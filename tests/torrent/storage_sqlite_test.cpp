/*
 * Exercises the SQLite wrapper. TSqlConnection opens an existing file, and TSqlQuery binds named
 * parameters, then either opens a row set read through TSqlField or runs a command. The connection
 * also runs transactions. The fixture builds its table through a separate raw connection first,
 * because Open refuses a missing file, and then hands the one connection to every query. An open
 * query or a transaction keeps the connection's mutex locked, so other threads wait until Close,
 * Commit or Rollback; the thread tests probe that lock from a second thread. The last test checks
 * field conversions with no database at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QFileInfo>

#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "torrent/TSqlite.h"

namespace {

struct SqliteFixture : ::testing::Test {
  QString path = mttest::MakeTempDir(QStringLiteral("sqlite")) + QStringLiteral("/t.db");
  TSqlConnection conn;

  void SetUp() override {
    // The table is made through a separate raw connection before Open, since Open does not create
    // a missing file (see AMissingFileIsNeverCreated).
    mttest::RawExec(path,
                    QStringLiteral("CREATE TABLE t (id integer primary key, name text, n integer, b blob)"));
    conn.Open(path);
  }

  // Whether another thread can take the connection's lock right now.
  bool OtherThreadCanLock() {
    std::atomic<bool> got{false};
    // The probe must run on another thread: trying the lock from the test thread says nothing
    // about what other threads see. join() makes the flag final before it is read, and the
    // immediate unlock leaves the lock as it was found.
    std::thread([&] {
      if (conn.Mutex().try_lock()) {
        got = true;
        conn.Mutex().unlock();
      }
    }).join();
    return got;
  }
};

TEST(SqliteOpen, AMissingFileIsNeverCreated) {
  const QString path = mttest::MakeTempDir(QStringLiteral("sqlite")) + QStringLiteral("/missing.db");
  TSqlConnection conn;
  try {
    conn.Open(path);
    // Reached only if Open returns normally; the catch expects SQLITE_CANTOPEN, and the file must
    // still be absent afterwards.
    FAIL() << "opened a missing file";
  } catch (const ESqlError& e) {
    EXPECT_EQ(e.Code(), SQLITE_CANTOPEN);
  }
  EXPECT_FALSE(conn.isOpen());
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(SqliteOpen, AFileThatIsNotADatabaseFailsTheOpeningItself) {
  const QString path = mttest::MakeTempDir(QStringLiteral("sqlite")) + QStringLiteral("/junk.db");
  // 4096 bytes of 'x' make a file that exists but carries no SQLite header, so the failure must
  // come from Open itself rather than from a first statement.
  mttest::WriteBytes(path, QByteArray(4096, 'x'));
  TSqlConnection conn;
  try {
    conn.Open(path);
    FAIL() << "opened junk";
  } catch (const ESqlError& e) {
    EXPECT_EQ(e.Code(), SQLITE_NOTADB);
  }
  EXPECT_FALSE(conn.isOpen());
}

TEST_F(SqliteFixture, NamedParametersOfEveryKindRoundTripAndColumnsReadByNameOrPosition) {
  EXPECT_TRUE(conn.isOpen());
  TSqlQuery q(conn);
  // The explicit length 15 keeps the leading NUL and every byte after it; without it the array
  // would stop at the first zero byte.
  const QByteArray blob("\x00\x01\xff zero inside", 15);
  // Quotes, a semicolon, a comment marker and Cyrillic text come back unchanged only if the value
  // is bound, not pasted into the SQL.
  const QString name = QStringLiteral("O'Brien \"x\"; DROP TABLE t; -- Пётр");
  q.SetSQL(
      QStringList{QStringLiteral("INSERT INTO t(name, n, b)"), QStringLiteral("  VALUES (:name, :n, :b);")});
  // A list of lines is joined with CRLF between them and none after the last.
  EXPECT_EQ(q.SQL(), QStringLiteral("INSERT INTO t(name, n, b)\r\n  VALUES (:name, :n, :b);"));
  q.ParamByName(QStringLiteral(":name"), name);
  // Parameter names match with or without the colon and in any letter case, so ":name", "N" and
  // "b" all bind. The value 1 << 40 needs more than 32 bits.
  q.ParamByName(QStringLiteral("N"), qint64(1) << 40);
  q.ParamByName(QStringLiteral("b"), blob);
  q.ExecSQL();
  EXPECT_EQ(conn.last_insert_rowid(), 1);

  q.SetSQL(QStringLiteral("select id, name, n, b, NULL AS nada from t where name = :name"));
  q.ParamByName(QStringLiteral("name"), name);
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldCount(), 5);
  EXPECT_EQ(q.FieldByName(QStringLiteral("NAME")).AsString(), name);
  EXPECT_EQ(q.FieldByName(QStringLiteral("n")).AsLargeInt(), qint64(1) << 40);
  EXPECT_EQ(q.FieldByName(QStringLiteral("b")).AsBytes(), blob);
  // Fields(0) is the id column; the first insert into the empty table got rowid 1.
  EXPECT_EQ(q.Fields(0).AsInteger(), 1);
  EXPECT_TRUE(q.FieldByName(QStringLiteral("nada")).IsNull());
  EXPECT_EQ(q.FieldIndex(QStringLiteral("absent")), -1);
  EXPECT_THROW(q.FieldByName(QStringLiteral("absent")), ESqlError);
  q.Next();
  EXPECT_TRUE(q.Eof());
  // Past the last row, reading a field throws instead of returning the previous row's data.
  EXPECT_THROW(q.Fields(0), ESqlError);
  q.Close();
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM t")),
            QStringList{QStringLiteral("1")});
}

TEST_F(SqliteFixture, AParameterWithoutAValueIsAnErrorNotANull) {
  TSqlQuery q(conn);
  q.SetSQL(QStringLiteral("INSERT INTO t(name) VALUES (:name)"));
  // Leaving :name unbound must throw rather than insert NULL; the count of 0 confirms nothing was
  // written.
  EXPECT_THROW(q.ExecSQL(), ESqlError);
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM t")),
            QStringList{QStringLiteral("0")});
}

TEST_F(SqliteFixture, ACommandSucceedsWhenItYieldsRowsAndWhenItIsDone) {
  TSqlQuery q(conn);
  q.SetSQL(QStringLiteral("SELECT * FROM t LIMIT 1"));
  EXPECT_NO_THROW(q.ExecSQL());  // done: no rows
  conn.ExecSQL(QStringLiteral("INSERT INTO t(name) VALUES ('a')"));
  EXPECT_NO_THROW(q.ExecSQL());  // a row
  // ExecSQL steps the statement without keeping a row set open, even when that statement yielded a
  // row.
  EXPECT_FALSE(q.Active());
  q.SetSQL(QStringLiteral("SELECT nope FROM t"));
  try {
    q.ExecSQL();
    FAIL();
  } catch (const ESqlError& e) {
    // An unknown column fails during preparation, with SQLite's generic error code.
    EXPECT_EQ(e.Code(), SQLITE_ERROR);
  }
}

TEST_F(SqliteFixture, TwoStatementsCanBeLiveAtOnce) {
  conn.ExecSQL(QStringLiteral("INSERT INTO t(name) VALUES ('a'); INSERT INTO t(name) VALUES ('b');"));
  TSqlQuery outer(conn), inner(conn);
  outer.SetSQL(QStringLiteral("SELECT id FROM t ORDER BY id"));
  outer.Open();
  QStringList seen;
  for (; !outer.Eof(); outer.Next()) {
    inner.SetSQL(QStringLiteral("SELECT name FROM t WHERE id = :id"));
    inner.ParamByName(QStringLiteral("id"), outer.Fields(0).AsLargeInt());
    inner.Open();
    seen << inner.Fields(0).AsString();
    inner.Close();
    // writing while a reader is live on the same connection
    TSqlQuery writer(conn);
    writer.SetSQL(QStringLiteral("UPDATE t SET n = :n WHERE id = :id"));
    // Each pass sets n = 7 on one of the two rows, so the expected sum is 14.
    writer.SetParams({{QStringLiteral("n"), 7}, {QStringLiteral("id"), outer.Fields(0).AsLargeInt()}});
    writer.ExecSQL();
  }
  outer.Close();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT sum(n) FROM t")),
            QStringList{QStringLiteral("14")});
}

TEST_F(SqliteFixture, TransactionsCommitAndRollBack) {
  TSqlQuery q(conn);
  conn.StartTransaction();
  EXPECT_TRUE(conn.InTransaction());
  q.SetSQL(QStringLiteral("INSERT INTO t(name) VALUES (:n)"));
  q.ParamByName(QStringLiteral("n"), QStringLiteral("gone"));
  q.ExecSQL();
  conn.Rollback();
  EXPECT_FALSE(conn.InTransaction());
  conn.StartTransaction();
  q.ParamByName(QStringLiteral("n"), QStringLiteral("kept"));
  q.ExecSQL();
  // A second StartTransaction inside an open one throws but leaves the open transaction in place,
  // so the Commit below still keeps "kept".
  EXPECT_THROW(conn.StartTransaction(), ESqlError);  // no nesting
  conn.Commit();
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT name FROM t")),
            QStringList{QStringLiteral("kept")});
  // With no transaction open, Commit throws.
  EXPECT_THROW(conn.Commit(), ESqlError);
}

TEST_F(SqliteFixture, AnOpenQueryAndATransactionHoldTheConnectionAgainstOtherThreads) {
  TSqlQuery q(conn);
  EXPECT_TRUE(OtherThreadCanLock());

  q.SetSQL(QStringLiteral("SELECT * FROM t"));
  q.Open();  // no rows, still open
  // An open query holds the lock even when it has no rows; ExecSQL further down releases the lock
  // as soon as it finishes.
  EXPECT_FALSE(OtherThreadCanLock());
  q.Close();
  EXPECT_TRUE(OtherThreadCanLock());

  q.SetSQL(QStringLiteral("UPDATE t SET n = 1"));
  q.ExecSQL();
  EXPECT_TRUE(OtherThreadCanLock());

  conn.StartTransaction();
  EXPECT_FALSE(OtherThreadCanLock());
  conn.Commit();
  EXPECT_TRUE(OtherThreadCanLock());

  conn.StartTransaction();
  conn.Rollback();
  EXPECT_TRUE(OtherThreadCanLock());

  q.SetSQL(QStringLiteral("SELECT * FROM t"));
  q.Open();
  // Closing the connection also closes its still-open query, and so releases that query's hold on
  // the lock.
  conn.Close();  // closes its queries too
  EXPECT_FALSE(q.Active());
  EXPECT_TRUE(OtherThreadCanLock());
}

TEST_F(SqliteFixture, AStatementOfAnotherThreadWaitsForTheOpenQueryToClose) {
  conn.ExecSQL(QStringLiteral("INSERT INTO t(name) VALUES ('a')"));
  TSqlQuery reader(conn), writer(conn);
  reader.SetSQL(QStringLiteral("SELECT name FROM t"));
  reader.Open();
  std::atomic<bool> written{false};
  std::thread other([&] {
    writer.SetSQL(QStringLiteral("UPDATE t SET name = 'b'"));
    writer.ExecSQL();
    written = true;
  });
  // Whatever the other thread does, it cannot get past the lock while the row is read.
  EXPECT_EQ(reader.Fields(0).AsString(), QStringLiteral("a"));
  // The writer is stuck on the lock held by the open reader, so the flag is still false here.
  EXPECT_FALSE(written.load());
  // Close must come before join: the other thread cannot finish until the reader releases the
  // lock, so joining first would wait forever.
  reader.Close();
  other.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT name FROM t")), QStringList{QStringLiteral("b")});
}

TEST(SqliteField, ConversionsFollowTheStoredType) {
  // Text is trimmed before parsing, so " 42 " gives 42, while text that is not a number gives 0.
  EXPECT_EQ(TSqlField(QString(), QVariant(QStringLiteral(" 42 "))).AsInteger(), 42);
  EXPECT_EQ(TSqlField(QString(), QVariant(QStringLiteral("x"))).AsInteger(), 0);
  EXPECT_TRUE(TSqlField(QString(), QVariant(qlonglong(1))).AsBoolean());
  EXPECT_FALSE(TSqlField(QString(), QVariant(qlonglong(0))).AsBoolean());
  EXPECT_EQ(TSqlField(QString(), QVariant(qlonglong(5))).AsString(), QStringLiteral("5"));
  EXPECT_TRUE(TSqlField(QString(), QVariant()).IsNull());
  // Only an invalid QVariant counts as null; an empty QString is a value. A null field still reads
  // back as an empty string.
  EXPECT_FALSE(TSqlField(QString(), QVariant(QString())).IsNull());
  EXPECT_EQ(TSqlField(QString(), QVariant()).AsString(), QString());
}

}  // namespace
