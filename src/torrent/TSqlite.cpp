/*
 * Wraps the SQLite C API in a connection and query objects that serialize on the connection's one
 * recursive mutex. Each query enters itself in its connection's list when built and leaves it when
 * destroyed, so closing the connection closes every query first. Statements go from SetSQL and
 * named values through PrepareBindStep; Open keeps the statement and one extra hold on the mutex
 * until Close, as StartTransaction does until Commit or Rollback. Column values are copied into
 * TSqlField and converted on request.
 */
#include "torrent/TSqlite.h"

#include <algorithm>

#include <sqlite3.h>

namespace {

// How long a statement waits for another process's lock before it reports SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 1000;

// Uses the handle's own message only when its latest error code is aCode, so text left from an
// earlier failure is never paired with another code; otherwise gives SQLite's generic text for the
// code.
QString DbMessage(sqlite3* aDb, int aCode) {
  if (aDb != nullptr && sqlite3_errcode(aDb) == aCode) return QString::fromUtf8(sqlite3_errmsg(aDb));
  return QString::fromUtf8(sqlite3_errstr(aCode));
}

// Strips one leading ':', '@' or '$', so ":T_Name" and "T_Name" are one parameter; a '?' prefix is
// kept.
QString BareParamName(const QString& aName) {
  if (!aName.isEmpty() && (aName[0] == u':' || aName[0] == u'@' || aName[0] == u'$')) return aName.mid(1);
  return aName;
}

// True when only blanks and semicolons remain, as after the last statement of "DELETE FROM
// T;\r\n", which ends ExecSQL's loop.
bool IsBlank(const char* aText) {
  for (; *aText != 0; ++aText) {
    if (!(*aText == ' ' || *aText == '\t' || *aText == '\r' || *aText == '\n' || *aText == ';')) return false;
  }
  return true;
}

}  // namespace

ESqlError::ESqlError(int aCode, const QString& aMessage)
    : std::runtime_error(aMessage.toStdString()), fCode(aCode), fMessage(aMessage) {}

void TSqlConnection::ReleaseMemory() {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  if (fDb) sqlite3_db_release_memory(fDb);
}

// ---------------------------------------------------------------------------------------
// TSqlConnection

TSqlConnection::TSqlConnection() = default;

TSqlConnection::~TSqlConnection() {
  Close();
  for (TSqlQuery* q : fQueries) q->Finalize();
}

// The message uses the full code, the exception only its low byte, the primary code: 261
// (SQLITE_BUSY_RECOVERY) arrives as 5, SQLITE_BUSY.
void TSqlConnection::Raise(int aCode, const QString& aWhat) const {
  const int code = aCode & 0xff;
  QString text = DbMessage(fDb, aCode);
  if (!aWhat.isEmpty()) text = aWhat + QStringLiteral(": ") + text;
  throw ESqlError(code, text);
}

void TSqlConnection::CheckOpen() const {
  if (fDb == nullptr) throw ESqlError(SQLITE_MISUSE, QStringLiteral("Database connection is not open"));
}

void TSqlConnection::Open(const QString& aPath) {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  Close();
  sqlite3* db = nullptr;
  const QByteArray path = aPath.toUtf8();
  // URI names are allowed so that a file can be attached as "file:...?immutable=1" (read
  // as it lies, without any journal beside it); the program's own paths are absolute.
  int rc = sqlite3_open_v2(path.constData(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI, nullptr);
  // A failed open may still hand back a handle, which is closed here; Close ran first, so the
  // connection stays closed with fDb null.
  if (rc != SQLITE_OK) {
    const QString text = DbMessage(db, rc);
    sqlite3_close_v2(db);
    throw ESqlError(rc & 0xff, QStringLiteral("Cannot open database \"%1\": %2").arg(aPath, text));
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // SQLite reads the file lazily; read the header now so that a foreign or locked file
  // fails the opening itself.
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  // Pages changed by a transaction reach the file only in its commit, and that writes page 1
  // first: so a journal that ever preceded a change of the file holds the file's page 1 as it
  // was, which is what proves the journal is this file's own (see UBaseTable.cpp).
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA cache_spill = OFF", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const QString text = DbMessage(db, rc);
    sqlite3_close_v2(db);
    throw ESqlError(rc & 0xff, QStringLiteral("Cannot open database \"%1\": %2").arg(aPath, text));
  }
  fDb = db;
  fPath = aPath;
}

// Closing each query also gives back the hold its open result set took, and the transaction's hold
// goes next; the guard's own hold lasts until return, so no other thread slips in between.
// fQueries is kept, so the queries serve a later Open.
void TSqlConnection::Close() {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  for (TSqlQuery* q : fQueries) q->Close();
  if (fTransLocked) {
    fTransLocked = false;
    fMutex.unlock();
  }
  if (fDb != nullptr) {
    sqlite3_close_v2(fDb);
    fDb = nullptr;
  }
}

bool TSqlConnection::isOpen() const {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  return fDb != nullptr;
}

void TSqlConnection::ExecSQL(const QString& aSQL) {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  CheckOpen();
  const QByteArray text = aSQL.toUtf8();
  const int rc = sqlite3_exec(fDb, text.constData(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Raise(rc, QString());
}

// Locked by hand so the hold outlives the call until Commit or Rollback. On a closed connection, a
// running transaction or a failed BEGIN the hold is given back before the error leaves, and
// fTransLocked is set only once BEGIN worked.
void TSqlConnection::StartTransaction() {
  fMutex.lock();
  try {
    CheckOpen();
    if (fTransLocked) throw ESqlError(SQLITE_MISUSE, QStringLiteral("A transaction is already active"));
    ExecSQL(QStringLiteral("BEGIN"));
  } catch (...) {
    fMutex.unlock();
    throw;
  }
  fTransLocked = true;
}

void TSqlConnection::Commit() {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  if (!fTransLocked) throw ESqlError(SQLITE_MISUSE, QStringLiteral("No transaction is active"));
  const int rc = sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr);
  // The hold goes only when COMMIT worked or SQLite left the transaction anyway (autocommit on
  // again). After SQLITE_BUSY, say, the transaction is still open, so the hold and the flag stay
  // for the caller's Rollback.
  if (rc == SQLITE_OK || sqlite3_get_autocommit(fDb) != 0) {
    fTransLocked = false;
    fMutex.unlock();
  }
  if (rc != SQLITE_OK) Raise(rc, QStringLiteral("Commit"));
}

void TSqlConnection::Rollback() {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  if (!fTransLocked) return;
  int rc = SQLITE_OK;
  // ROLLBACK is sent only while SQLite still has a transaction, not after a failed COMMIT ended it
  // or after Close; the hold is given back even when ROLLBACK fails.
  if (fDb != nullptr && sqlite3_get_autocommit(fDb) == 0)
    rc = sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
  fTransLocked = false;
  fMutex.unlock();
  if (rc != SQLITE_OK) Raise(rc, QStringLiteral("Rollback"));
}

bool TSqlConnection::InTransaction() const {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  return fTransLocked;
}

qint64 TSqlConnection::last_insert_rowid() const {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  CheckOpen();
  return sqlite3_last_insert_rowid(fDb);
}

// ---------------------------------------------------------------------------------------
// TSqlField

QString TSqlField::AsString() const {
  if (fValue.typeId() == QMetaType::QByteArray) return QString::fromUtf8(fValue.toByteArray());
  return fValue.toString();
}

// Reals are truncated toward zero (2.9 gives 2); text, blobs and NULL are parsed as trimmed text,
// so " 42 " gives 42 while "4x" and NULL give 0.
qint64 TSqlField::AsLargeInt() const {
  switch (fValue.typeId()) {
    case QMetaType::LongLong:
      return fValue.toLongLong();
    case QMetaType::Double:
      return static_cast<qint64>(fValue.toDouble());
    default: {
      bool ok = false;
      const qint64 v = AsString().trimmed().toLongLong(&ok);
      return ok ? v : 0;
    }
  }
}

int TSqlField::AsInteger() const {
  return static_cast<int>(AsLargeInt());
}

// Text is true when it reads "true" in any case or parses to a nonzero number: "TRUE" and "1" are
// true, "yes" is false.
bool TSqlField::AsBoolean() const {
  if (fValue.typeId() == QMetaType::QString) {
    const QString s = fValue.toString().trimmed();
    return s.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || AsLargeInt() != 0;
  }
  return AsLargeInt() != 0;
}

QByteArray TSqlField::AsBytes() const {
  if (fValue.typeId() == QMetaType::QString) return fValue.toString().toUtf8();
  return fValue.toByteArray();
}

// ---------------------------------------------------------------------------------------
// TSqlQuery

TSqlQuery::TSqlQuery(TSqlConnection& aConnection) : fConn(aConnection) {
  // Registered under the lock so the connection's Close and destructor reach this query; the query
  // keeps a reference, so the connection must outlive it.
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  fConn.fQueries.push_back(this);
}

TSqlQuery::~TSqlQuery() {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  Close();
  auto& qs = fConn.fQueries;
  qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
}

void TSqlQuery::SetSQL(const QString& aSQL) {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  Close();
  fSQL = aSQL;
  fParams.clear();
}

void TSqlQuery::SetSQL(const QStringList& aLines) {
  SetSQL(aLines.join(QStringLiteral("\r\n")));
}

QString TSqlQuery::SQL() const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  return fSQL;
}

// Names match without regard to case after the prefix is stripped: "T_ID" after ":t_id" replaces
// the value but keeps the first spelling.
void TSqlQuery::ParamByName(const QString& aName, const QVariant& aValue) {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  const QString bare = BareParamName(aName);
  for (auto& p : fParams) {
    if (p.first.compare(bare, Qt::CaseInsensitive) == 0) {
      p.second = aValue;
      return;
    }
  }
  fParams.emplace_back(bare, aValue);
}

// Merges into the values already set rather than replacing them.
void TSqlQuery::SetParams(const TSqlParams& aParams) {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  for (const auto& p : aParams) ParamByName(p.first, p.second);
}

// Walks the statement's slots from 1; a name used several times in the text is one slot. A slot
// with no stored value raises SQLITE_MISUSE instead of binding NULL, and a bare '?' slot has no
// name, so it always raises.
void TSqlQuery::Bind(sqlite3_stmt* aStmt) {
  const int count = sqlite3_bind_parameter_count(aStmt);
  for (int i = 1; i <= count; ++i) {
    const char* rawName = sqlite3_bind_parameter_name(aStmt, i);
    const QString name = BareParamName(QString::fromUtf8(rawName != nullptr ? rawName : ""));
    const QVariant* value = nullptr;
    for (const auto& p : fParams) {
      if (!name.isEmpty() && p.first.compare(name, Qt::CaseInsensitive) == 0) {
        value = &p.second;
        break;
      }
    }
    if (value == nullptr)
      throw ESqlError(SQLITE_MISUSE, QStringLiteral("No value for parameter '%1'").arg(name));
    BindValue(aStmt, i, *value);
  }
}

void TSqlQuery::BindValue(sqlite3_stmt* aStmt, int aIndex, const QVariant& aValue) {
  int rc = SQLITE_OK;
  if (!aValue.isValid() || aValue.typeId() == QMetaType::Nullptr) {
    rc = sqlite3_bind_null(aStmt, aIndex);
  } else {
    switch (aValue.typeId()) {
      case QMetaType::QString: {
        const QByteArray text = aValue.toString().toUtf8();
        // Bound with its byte length and SQLITE_TRANSIENT, so SQLite copies the text before the
        // temporary array goes away; an empty string's null data becomes "" so it binds as empty
        // text, not NULL.
        rc = sqlite3_bind_text(aStmt, aIndex, text.isNull() ? "" : text.constData(),
                               static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      case QMetaType::QByteArray: {
        const QByteArray bytes = aValue.toByteArray();
        // An empty array binds as a zero-length blob, kept apart from NULL.
        if (bytes.isEmpty())
          rc = sqlite3_bind_zeroblob(aStmt, aIndex, 0);
        else
          rc = sqlite3_bind_blob64(aStmt, aIndex, bytes.constData(),
                                   static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
      case QMetaType::Bool:
        rc = sqlite3_bind_int64(aStmt, aIndex, aValue.toBool() ? 1 : 0);
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        rc = sqlite3_bind_double(aStmt, aIndex, aValue.toDouble());
        break;
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Long:
      case QMetaType::ULong:
      case QMetaType::Char:
      case QMetaType::SChar:
      case QMetaType::UChar:
        rc = sqlite3_bind_int64(aStmt, aIndex, aValue.toLongLong());
        break;
      // Other types, a QDateTime for one, bind as the text their QVariant conversion gives.
      default: {
        const QByteArray text = aValue.toString().toUtf8();
        rc = sqlite3_bind_text(aStmt, aIndex, text.isNull() ? "" : text.constData(),
                               static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
    }
  }
  if (rc != SQLITE_OK) {
    const char* rawName = sqlite3_bind_parameter_name(aStmt, aIndex);
    fConn.Raise(
        rc, QStringLiteral("Parameter '%1'").arg(BareParamName(QString::fromUtf8(rawName ? rawName : ""))));
  }
}

// The statement is null when aSql holds only comments or blanks, and then nothing is bound or
// stepped. On a bind or step failure it is finalized before the error leaves, so the caller owns
// only a statement that came back.
sqlite3_stmt* TSqlQuery::PrepareBindStep(const char* aSql, const char** aTail, int& aRc) {
  sqlite3_stmt* stmt = nullptr;
  aRc = sqlite3_prepare_v2(fConn.fDb, aSql, -1, &stmt, aTail);
  if (aRc != SQLITE_OK) fConn.Raise(aRc, QString());
  if (stmt == nullptr) return nullptr;
  try {
    Bind(stmt);
  } catch (...) {
    sqlite3_finalize(stmt);
    throw;
  }
  aRc = sqlite3_step(stmt);
  if (aRc != SQLITE_DONE && aRc != SQLITE_ROW) {
    sqlite3_finalize(stmt);
    fConn.Raise(aRc, QString());
  }
  return stmt;
}

// Each statement is prepared, bound from the same values, stepped once and finalized; one that
// yields rows produces only its first. A failure stops the loop and leaves earlier statements'
// effects unless a transaction rolls them back. "DELETE FROM T WHERE id = :id; INSERT INTO T (id)
// VALUES (:id)" runs both with the one value of id.
void TSqlQuery::ExecSQL() {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  Close();
  fConn.CheckOpen();
  const QByteArray text = fSQL.toUtf8();
  const char* cursor = text.constData();
  bool ranOne = false;
  while (cursor != nullptr && !IsBlank(cursor)) {
    const char* tail = nullptr;
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = PrepareBindStep(cursor, &tail, rc);
    if (stmt == nullptr) break;  // only a comment was left
    sqlite3_finalize(stmt);
    ranOne = true;
    cursor = tail;
  }
  if (!ranOne) throw ESqlError(SQLITE_MISUSE, QStringLiteral("Empty statement"));
}

// Only the first statement of the text is prepared; any rest is ignored. The vector passed to
// aNextRow still holds the previous row's values, so the callback may change only some of them.
void TSqlQuery::ExecSQLForRows(const std::function<bool(std::vector<QVariant>& aValues)>& aNextRow) {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  Close();
  fConn.CheckOpen();
  const QByteArray text = fSQL.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const int prepared = sqlite3_prepare_v2(fConn.fDb, text.constData(), -1, &stmt, nullptr);
  if (prepared != SQLITE_OK) fConn.Raise(prepared, QString());
  if (stmt == nullptr) throw ESqlError(SQLITE_MISUSE, QStringLiteral("Empty statement"));
  // Finalizes the statement on every way out, a throw from the callback or a failed step included.
  struct TFinalizer {
    sqlite3_stmt* stmt;
    ~TFinalizer() { sqlite3_finalize(stmt); }
  } finalizer{stmt};
  const int count = sqlite3_bind_parameter_count(stmt);
  std::vector<QVariant> values(static_cast<std::size_t>(count));
  while (aNextRow(values)) {
    if (values.size() != static_cast<std::size_t>(count))
      throw ESqlError(SQLITE_MISUSE,
                      QStringLiteral("%1 values for %2 parameters").arg(values.size()).arg(count));
    for (int i = 0; i < count; ++i) BindValue(stmt, i + 1, values[static_cast<std::size_t>(i)]);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fConn.Raise(rc, QString());
    // Reset keeps the bindings, but each row rebinds every slot from the vector.
    sqlite3_reset(stmt);
  }
}

// Runs only the first statement of the text. On success the statement is kept for Next and Fields,
// fEof tells whether the first step found no row, and the mutex is locked once more so the result
// set holds the connection until Close.
void TSqlQuery::Open() {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  Close();
  fConn.CheckOpen();
  const QByteArray text = fSQL.toUtf8();
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = PrepareBindStep(text.constData(), nullptr, rc);
  if (stmt == nullptr) throw ESqlError(SQLITE_MISUSE, QStringLiteral("Empty statement"));
  fStmt = stmt;
  fEof = (rc == SQLITE_DONE);
  fConn.fMutex.lock();
  fHoldsLock = true;
}

// Takes no lock and gives back no hold; Close does both, while the connection's destructor calls
// this after its own Close.
void TSqlQuery::Finalize() {
  if (fStmt != nullptr) {
    sqlite3_finalize(fStmt);
    fStmt = nullptr;
  }
  fEof = true;
}

void TSqlQuery::Close() {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  Finalize();
  if (fHoldsLock) {
    fHoldsLock = false;
    fConn.fMutex.unlock();
  }
}

bool TSqlQuery::Active() const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  return fStmt != nullptr;
}

bool TSqlQuery::Eof() const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  return fStmt == nullptr || fEof;
}

// A failing step marks the set ended before raising, so Eof() is true afterwards; the statement
// and the hold stay until Close.
void TSqlQuery::Next() {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  if (fStmt == nullptr || fEof) return;
  const int rc = sqlite3_step(fStmt);
  if (rc == SQLITE_ROW) return;
  fEof = true;
  if (rc != SQLITE_DONE) fConn.Raise(rc, QString());
}

int TSqlQuery::FieldCount() const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  return fStmt != nullptr ? sqlite3_column_count(fStmt) : 0;
}

// The first matching column wins, so of two columns named alike only the first is reached by name.
int TSqlQuery::FieldIndex(const QString& aName) const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  if (fStmt == nullptr) return -1;
  const int count = sqlite3_column_count(fStmt);
  for (int i = 0; i < count; ++i) {
    if (QString::fromUtf8(sqlite3_column_name(fStmt, i)).compare(aName, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void TSqlQuery::CheckRow() const {
  if (fStmt == nullptr) throw ESqlError(SQLITE_MISUSE, QStringLiteral("The query is not open"));
  if (fEof) throw ESqlError(SQLITE_MISUSE, QStringLiteral("The query has no current row"));
}

TSqlField TSqlQuery::FieldByName(const QString& aName) const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  CheckRow();
  const int index = FieldIndex(aName);
  if (index < 0) throw ESqlError(SQLITE_MISUSE, QStringLiteral("Field '%1' not found").arg(aName));
  return Fields(index);
}

// The value is copied at once, so the field stays valid after Next or Close. Text is taken with
// its byte count, so an embedded zero byte does not cut it; a NULL column gives an invalid
// QVariant, which IsNull reports.
TSqlField TSqlQuery::Fields(int aIndex) const {
  std::lock_guard<std::recursive_mutex> lock(fConn.fMutex);
  CheckRow();
  if (aIndex < 0 || aIndex >= sqlite3_column_count(fStmt))
    throw ESqlError(SQLITE_MISUSE, QStringLiteral("Field index %1 out of range").arg(aIndex));
  const QString name = QString::fromUtf8(sqlite3_column_name(fStmt, aIndex));
  switch (sqlite3_column_type(fStmt, aIndex)) {
    case SQLITE_INTEGER:
      return TSqlField(name, QVariant(static_cast<qlonglong>(sqlite3_column_int64(fStmt, aIndex))));
    case SQLITE_FLOAT:
      return TSqlField(name, QVariant(sqlite3_column_double(fStmt, aIndex)));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fStmt, aIndex));
      const int bytes = sqlite3_column_bytes(fStmt, aIndex);
      return TSqlField(name, QVariant(QString::fromUtf8(text, bytes)));
    }
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(fStmt, aIndex);
      const int bytes = sqlite3_column_bytes(fStmt, aIndex);
      return TSqlField(name, QVariant(QByteArray(static_cast<const char*>(data), bytes)));
    }
    default:
      return TSqlField(name, QVariant());
  }
}

bool SqliteLibraryUsable() {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
  if (db) sqlite3_close(db);
  return rc == SQLITE_OK;
}
