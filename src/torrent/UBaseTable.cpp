#include "torrent/UBaseTable.h"

#include <vector>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include "common/u_Utils.h"
#include "torrent/TSqlite.h"

namespace {

void ChopTrailingCommas(QStringList& aLines) {
  if (aLines.isEmpty()) return;
  QString& last = aLines.last();
  while (last.endsWith(u',')) last.chop(1);
}

}  // namespace

QString IndexTypeText(TIndexType aType) {
  switch (aType) {
    case TIndexType::itPrimary:
      return QStringLiteral("PRIMARY KEY ");
    case TIndexType::itUnique:
      return QStringLiteral("UNIQUE ");
    case TIndexType::itForeign:
      return QStringLiteral("FOREIGN KEY ");
  }
  return QString();
}

QString ConflictClauseText(TConflictClause aClause) {
  switch (aClause) {
    case TConflictClause::ccRollback:
      return QStringLiteral(" ON CONFLICT ROLLBACK");
    case TConflictClause::ccAbort:
      return QStringLiteral(" ON CONFLICT ABORT");
    case TConflictClause::ccFail:
      return QStringLiteral(" ON CONFLICT FAIL");
    case TConflictClause::ccIgnore:
      return QStringLiteral(" ON CONFLICT IGNORE");
    case TConflictClause::ccReplace:
      return QStringLiteral(" ON CONFLICT REPLACE");
  }
  return QString();
}

void TBaseTable::AddField(const QString& aName, const QString& aParams) {
  if (aName.trimmed().isEmpty() || aParams.trimmed().isEmpty()) return;
  append(TTableField(aName, aParams));
}

void TBaseTable::AddIndex(const QString& Fields, TIndexType IndexType, TConflictClause ConflictClause) {
  if (Fields.isEmpty()) return;
  Indexes.append(TTableIndex(Fields, IndexType, ConflictClause));
}

QStringList TBaseTable::CheckLines() const {
  QStringList lines{QStringLiteral("SELECT ")};
  for (const TTableField& f : *this) lines.append(f.FieldName + u',');
  ChopTrailingCommas(lines);
  lines.append(QStringLiteral("FROM ") + TableName);
  lines.append(QStringLiteral("LIMIT 1"));
  return lines;
}

QStringList TBaseTable::CreateLines() const {
  QStringList lines{QStringLiteral("CREATE TABLE ") + TableName + QStringLiteral(" (")};
  for (const TTableField& f : *this) lines.append(f.FieldName + u' ' + f.FieldParams + u',');
  for (const TTableIndex& ix : Indexes) {
    if (ix.Fields.trimmed().isEmpty()) continue;
    lines.append(IndexTypeText(ix.IndexType) + u'(' + ix.Fields + u')' +
                 ConflictClauseText(ix.ConflictClause) + u',');
  }
  ChopTrailingCommas(lines);
  lines.append(QStringLiteral(")"));
  return lines;
}

TBaseTable* TBaseValidator::AddTable(const QString& aTableName) {
  Tables.push_back(std::make_unique<TBaseTable>(aTableName));
  return Tables.back().get();
}

bool TBaseValidator::CheckBase(TSqlQuery& SQLQuery, int* aErrorCode) {
  if (aErrorCode != nullptr) *aErrorCode = SQLITE_OK;
  try {
    for (const auto& table : Tables) {
      SQLQuery.SetSQL(table->CheckLines());
      SQLQuery.ExecSQL();
    }
    return true;
  } catch (const ESqlError& e) {
    if (aErrorCode != nullptr) *aErrorCode = e.Code();
  } catch (...) {
    if (aErrorCode != nullptr) *aErrorCode = SQLITE_INTERNAL;
  }
  return false;
}

bool TBaseValidator::CreateTables(TSqlQuery& SQLQuery) {
  try {
    for (const auto& table : Tables) {
      SQLQuery.SetSQL(table->CreateLines());
      SQLQuery.ExecSQL();
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Connecting a database file

namespace {

const char* const cSideSuffixes[] = {"-journal", "-wal", "-shm"};

// Failures that say the file itself is unusable: only these let a file be replaced.
bool IsNotADatabase(int aCode) {
  return aCode == SQLITE_NOTADB || aCode == SQLITE_CORRUPT;
}
bool IsWrongSchema(int aCode) {
  return aCode == SQLITE_ERROR || IsNotADatabase(aCode);
}

void RemoveSideFiles(const QString& aPath) {
  for (const char* suffix : cSideSuffixes) QFile::remove(aPath + QLatin1String(suffix));
}

QString FreeBackupName(const QString& aPath) {
  const QString plain = aPath + QStringLiteral(".bak");
  if (!QFileInfo::exists(plain) && !QFileInfo(plain).isSymLink()) return plain;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
  QString name = aPath + u'.' + stamp + QStringLiteral(".bak");
  for (int n = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
    name = aPath + u'.' + stamp + u'-' + QString::number(n) + QStringLiteral(".bak");
  return name;
}

// Moves the unusable file aside with its journal files, so nothing of it can be replayed
// into the new database and nothing of the user's data is lost.
bool MoveAside(const QString& aPath, TConnectOutcome& aOutcome) {
  const QString backup = FreeBackupName(aPath);
  if (!QFile::rename(aPath, backup)) return false;
  aOutcome.KeptCopy = backup;
  aOutcome.Replaced = true;
  for (const char* suffix : cSideSuffixes) {
    const QString side = aPath + QLatin1String(suffix);
    if (!QFileInfo::exists(side)) continue;
    if (!QFile::rename(side, backup + QLatin1String(suffix))) QFile::remove(side);
  }
  return true;
}

// True unless SQLite's own check of the open database finds damage.
bool PassesQuickCheck(TSqlQuery& aQuery) {
  try {
    aQuery.SetSQL(QStringLiteral("PRAGMA quick_check"));
    aQuery.Open();
    const bool ok = !aQuery.Eof() && aQuery.Fields(0).AsString() == QStringLiteral("ok");
    aQuery.Close();
    return ok;
  } catch (const ESqlError&) {
    aQuery.Close();
    return false;
  }
}

// A copy of a damaged file beside it, taken before anything is written into it again: what
// the rows that can no longer be read held may still be recovered from it.
void KeepCopyOfDamaged(const QString& aPath, TConnectOutcome& aOutcome) {
  aOutcome.Damaged = true;
  const QString backup = FreeBackupName(aPath);
  if (QFile::copy(aPath, backup)) aOutcome.KeptCopy = backup;
}

// Whether anything can be written into the open database: a read-only file opens for
// reading only, and a read-only folder lets no journal be made, which only a write shows.
// The probe rewrites one header field with its own value and rolls back.
bool Writable(TSqlConnection& aConnection, TSqlQuery& aQuery) {
  if (sqlite3_db_readonly(aConnection.Handle(), "main") == 1) return false;
  try {
    aQuery.SetSQL(QStringLiteral("PRAGMA user_version"));
    aQuery.Open();
    const qint64 version = aQuery.Eof() ? 0 : aQuery.Fields(0).AsLargeInt();
    aQuery.Close();
    aConnection.StartTransaction();
    try {
      aConnection.ExecSQL(QStringLiteral("PRAGMA user_version = ") + QString::number(version));
    } catch (...) {
      try {
        aConnection.Rollback();
      } catch (...) {
      }
      throw;
    }
    aConnection.Rollback();
    return true;
  } catch (const ESqlError&) {
    aQuery.Close();
    return false;
  }
}

void WriteTemplateAndOpen(TSqlConnection& aConnection, const QString& aPath) {
  RemoveSideFiles(aPath);
  SaveResourceToFile(QLatin1String(cBaseTemplateResource), aPath, true);
  aConnection.Open(aPath);
}

// Highest row id looked for one by one past a damaged part of a table.
constexpr sqlite3_int64 kMaxProbedRows = 100000;

bool Exec(sqlite3* aDb, const char* aSQL) {
  return sqlite3_exec(aDb, aSQL, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The row ids of a table of the kept file: a walk of the table, and past a break in it the
// ids up to the highest one, tried one by one.
std::vector<sqlite3_int64> KeptRowIds(sqlite3* aDb, const QString& aTable) {
  std::vector<sqlite3_int64> ids;
  bool broken = false;
  sqlite3_stmt* st = nullptr;
  const QByteArray walk = ("SELECT rowid FROM kept." + aTable + " ORDER BY rowid").toUtf8();
  if (sqlite3_prepare_v2(aDb, walk.constData(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return ids;
  }
  for (int rc = sqlite3_step(st);; rc = sqlite3_step(st)) {
    if (rc == SQLITE_ROW) {
      ids.push_back(sqlite3_column_int64(st, 0));
      continue;
    }
    broken = rc != SQLITE_DONE;
    break;
  }
  sqlite3_finalize(st);
  if (!broken) return ids;
  sqlite3_int64 highest = 0;
  const QByteArray max = ("SELECT max(rowid) FROM kept." + aTable).toUtf8();
  if (sqlite3_prepare_v2(aDb, max.constData(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    highest = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  const sqlite3_int64 from = ids.empty() ? 1 : ids.back() + 1;
  for (sqlite3_int64 id = from; id <= highest && id < from + kMaxProbedRows; ++id) ids.push_back(id);
  return ids;
}

// Copies every row of the kept file aKept that can still be read into the new database
// open on aDb; answers how many were copied.
int CopyReadableRows(sqlite3* aDb, const TBaseValidator& aValidator, const QString& aKept) {
  sqlite3_stmt* st = nullptr;
  bool attached = false;
  if (sqlite3_prepare_v2(aDb, "ATTACH DATABASE ?1 AS kept", -1, &st, nullptr) == SQLITE_OK) {
    const QByteArray path = aKept.toUtf8();
    sqlite3_bind_text(st, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
    attached = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  if (!attached) return 0;
  // Row by row, each on its own: SQLite rolls a whole transaction back when a read in it
  // meets a damaged page. The new file is not synced row by row meanwhile.
  int synchronous = 2;
  if (sqlite3_prepare_v2(aDb, "PRAGMA main.synchronous", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    synchronous = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  Exec(aDb, "PRAGMA main.synchronous = OFF");
  int copied = 0;
  for (const auto& table : aValidator.Tables) {
    const std::vector<sqlite3_int64> ids = KeptRowIds(aDb, table->TableName);
    const QByteArray copy = ("INSERT OR IGNORE INTO main." + table->TableName + " SELECT * FROM kept." +
                             table->TableName + " WHERE rowid = ?1")
                                .toUtf8();
    if (sqlite3_prepare_v2(aDb, copy.constData(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      continue;
    }
    for (sqlite3_int64 id : ids) {
      sqlite3_bind_int64(st, 1, id);
      if (sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(aDb) > 0) ++copied;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  Exec(aDb, QByteArray("PRAGMA main.synchronous = " + QByteArray::number(synchronous)).constData());
  Exec(aDb, "DETACH DATABASE kept");
  return copied;
}

bool HasNoTables(TSqlQuery& aQuery) {
  aQuery.SetSQL(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  aQuery.Open();
  const bool empty = !aQuery.Eof() && aQuery.Fields(0).AsLargeInt() == 0;
  aQuery.Close();
  return empty;
}

}  // namespace

bool ConnectDatabase(TSqlConnection& aConnection, TSqlQuery& aQuery, TBaseValidator& aValidator,
                     const QString& aPath, TConnectOutcome* aOutcome) {
  TConnectOutcome local;
  TConnectOutcome& outcome = aOutcome ? *aOutcome : local;
  outcome = TConnectOutcome();
  const bool opened = [&] {
    try {
      aQuery.Close();
      aConnection.Close();
      const QFileInfo info(aPath);
      if (!info.exists() && !info.isSymLink()) {
        WriteTemplateAndOpen(aConnection, aPath);
      } else {
        try {
          aConnection.Open(aPath);
        } catch (const ESqlError& e) {
          outcome.ErrorCode = e.Code();
          if (!IsNotADatabase(e.Code()) || !info.isFile() || !MoveAside(aPath, outcome)) return false;
          WriteTemplateAndOpen(aConnection, aPath);
        }
      }

      int code = SQLITE_OK;
      if (aValidator.CheckBase(aQuery, &code)) {
        if (!PassesQuickCheck(aQuery)) KeepCopyOfDamaged(aPath, outcome);
        return true;
      }
      if (!IsWrongSchema(code)) {
        outcome.ErrorCode = code;
        aConnection.Close();
        return false;
      }
      if (IsNotADatabase(code) || !HasNoTables(aQuery)) {
        aConnection.Close();
        if (!MoveAside(aPath, outcome)) {
          outcome.ErrorCode = code;
          return false;
        }
        WriteTemplateAndOpen(aConnection, aPath);
      }
      if (aValidator.CreateTables(aQuery) && aValidator.CheckBase(aQuery)) {
        if (outcome.Replaced && !outcome.KeptCopy.isEmpty())
          outcome.KeptRows = CopyReadableRows(aConnection.Handle(), aValidator, outcome.KeptCopy);
        return true;
      }
      aConnection.Close();
      return false;
    } catch (const ESqlError& e) {
      outcome.ErrorCode = e.Code();
    } catch (...) {
    }
    aConnection.Close();
    return false;
  }();
  if (!opened) {
    if (outcome.ErrorCode == SQLITE_OK) outcome.ErrorCode = SQLITE_CANTOPEN;
    return false;
  }
  outcome.Opened = true;
  outcome.ErrorCode = SQLITE_OK;
  outcome.ReadOnly = !Writable(aConnection, aQuery);
  return true;
}

bool ConnectDatabaseInMemory(TSqlConnection& aConnection, TSqlQuery& aQuery, TBaseValidator& aValidator,
                             TConnectOutcome* aOutcome) {
  try {
    aQuery.Close();
    aConnection.Close();
    aConnection.Open(QStringLiteral(":memory:"));
    if (aValidator.CreateTables(aQuery) && aValidator.CheckBase(aQuery)) {
      if (aOutcome) {
        aOutcome->Opened = true;
        aOutcome->InMemory = true;
      }
      return true;
    }
  } catch (...) {
  }
  aConnection.Close();
  return false;
}
