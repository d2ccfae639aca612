// A small layer of our own over the SQLite C API: a connection, query objects with named
// parameters, stepping rows and reading columns, transactions.
//
// Locking: every connection owns one recursive mutex. Each call on the connection or on one
// of its queries holds it for its own duration; on top of that
//   - an open query (Open() that gave a result set) holds it from Open() until Close(),
//     so a statement together with the reading of its rows is never interleaved with
//     another thread's statement on the same connection;
//   - a transaction holds it from StartTransaction() until Commit() or Rollback().
// The thread that opened a query (or began a transaction) must be the one that closes it.
// Close a query as soon as its rows are read: while it stays open, other threads wait.
//
// Failures raise ESqlError, which carries SQLite's result code.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;
class TSqlQuery;

// Named values for a statement: {"T_ID", 5}, {":T_Name", "a"} (the ':' may be left out).
// QString binds as text, QByteArray as a blob, bool as 0/1, integers as integers, double as
// a real, a null or invalid QVariant as NULL.
using TSqlParams = std::vector<std::pair<QString, QVariant>>;

class ESqlError : public std::runtime_error {
 public:
  ESqlError(int aCode, const QString& aMessage);
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...); SQLITE_MISUSE for
  // mistakes of the caller (no such column, query not open, parameter without a value).
  int Code() const { return fCode; }
  QString Message() const { return fMessage; }

 private:
  int fCode;
  QString fMessage;
};

class TSqlConnection {
 public:
  TSqlConnection();
  ~TSqlConnection();
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  // Opens an existing database file for reading and writing; a missing file is never
  // created (SQLITE_CANTOPEN). The file's header is read at once, so a file that is not a
  // database (SQLITE_NOTADB) or is locked (SQLITE_BUSY) fails here, not on a later
  // statement. A connection that was open is closed first.
  void Open(const QString& aPath);
  // Closes every query of this connection and the connection itself; open transactions
  // are rolled back by SQLite.
  void Close();
  bool isOpen() const;
  QString Database() const { return fPath; }

  // Runs every statement of aSQL as a command (no parameters).
  void ExecSQL(const QString& aSQL);

  void StartTransaction();
  // After a failed Commit the transaction may still be active: call Rollback.
  void Commit();
  void Rollback();
  bool InTransaction() const;

  qint64 last_insert_rowid() const;

  // Gives back the memory of database pages cached by this connection (after a read of the
  // whole table, for one); later reads fill the cache again from the file.
  void ReleaseMemory();

  // The connection's lock, for callers that need several calls to stay together.
  std::recursive_mutex& Mutex() const { return fMutex; }
  sqlite3* Handle() const { return fDb; }

 private:
  friend class TSqlQuery;
  void CheckOpen() const;
  [[noreturn]] void Raise(int aCode, const QString& aWhat) const;

  mutable std::recursive_mutex fMutex;
  sqlite3* fDb = nullptr;
  QString fPath;
  bool fTransLocked = false;
  std::vector<TSqlQuery*> fQueries;
};

// One column of the current row, read when asked for.
class TSqlField {
 public:
  TSqlField() = default;
  TSqlField(QString aName, QVariant aValue) : fName(std::move(aName)), fValue(std::move(aValue)) {}

  QString FieldName() const { return fName; }
  bool IsNull() const { return fValue.isNull(); }
  QVariant Value() const { return fValue; }
  QString AsString() const;
  int AsInteger() const;
  qint64 AsLargeInt() const;
  bool AsBoolean() const;
  QByteArray AsBytes() const;

 private:
  QString fName;
  QVariant fValue;
};

class TSqlQuery {
 public:
  explicit TSqlQuery(TSqlConnection& aConnection);
  ~TSqlQuery();
  TSqlQuery(const TSqlQuery&) = delete;
  TSqlQuery& operator=(const TSqlQuery&) = delete;

  TSqlConnection& Connection() const { return fConn; }

  // Replaces the statement text; closes the query and forgets the parameter values.
  void SetSQL(const QString& aSQL);
  // The lines joined by "\r\n".
  void SetSQL(const QStringList& aLines);
  QString SQL() const;

  // Parameter values by name, kept until the next SetSQL.
  void ParamByName(const QString& aName, const QVariant& aValue);
  void SetParams(const TSqlParams& aParams);

  // Runs the text as a command: every statement in it is stepped once, and SQLITE_DONE and
  // SQLITE_ROW both count as success. Closes an open result set first.
  void ExecSQL();
  // Runs the one statement of the text once for each row of values, preparing it only once:
  // aNextRow puts the row's values into aValues, one for each parameter in the order the
  // parameters first appear in the text (a name used twice is one parameter), and returns
  // false when no row is left. The values set with ParamByName play no part. Many rows of
  // one command, inside a transaction, cost little more than one:
  //   q.SetSQL("INSERT INTO Files (F_Torrent, F_Index) VALUES (:F_Torrent, :F_Index)");
  //   int i = 0;
  //   q.ExecSQLForRows([&](std::vector<QVariant>& v) { v = {7, i}; return i++ < 3; });
  //   -> rows (7, 0), (7, 1), (7, 2)
  void ExecSQLForRows(const std::function<bool(std::vector<QVariant>& aValues)>& aNextRow);
  // Opens the first statement of the text as a result set positioned on its first row
  // (Eof() at once when there is none). Holds the connection's lock until Close().
  void Open();
  void Close();
  bool Active() const;

  bool Eof() const;
  void Next();

  int FieldCount() const;
  // -1 when the result set has no such column (names compare without regard to case).
  int FieldIndex(const QString& aName) const;
  TSqlField FieldByName(const QString& aName) const;
  TSqlField Fields(int aIndex) const;

 private:
  friend class TSqlConnection;
  void Bind(sqlite3_stmt* aStmt);
  void BindValue(sqlite3_stmt* aStmt, int aIndex, const QVariant& aValue);
  // Prepares the first statement of aSql, binds the parameters and takes the first step
  // (aRc: SQLITE_ROW or SQLITE_DONE). Null when aSql holds no statement; raises on failure.
  sqlite3_stmt* PrepareBindStep(const char* aSql, const char** aTail, int& aRc);
  void Finalize();
  void CheckRow() const;

  TSqlConnection& fConn;
  QString fSQL;
  TSqlParams fParams;
  sqlite3_stmt* fStmt = nullptr;
  bool fEof = true;
  bool fHoldsLock = false;
};

// The SQLite library the program runs with can open a database (an in-memory one, so no
// file is made).
bool SqliteLibraryUsable();
