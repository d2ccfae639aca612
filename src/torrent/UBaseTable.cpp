#include "torrent/UBaseTable.h"

#include <algorithm>
#include <vector>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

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

// What a journal beside a database file must agree with to be that file's own. A rollback
// journal starts with a header (magic, record count, checksum seed, the page count before
// the change, sector size, page size) and then holds, page by page, the pages as they were
// before the change: the record of page 1 carries the file's change counter of that time,
// which the file itself still has or has raised by one. A write-ahead log belongs only to a
// file marked for it (bytes 18 and 19 of the header are 2; ours are rollback files, 1).
//   file not a database, journal of any file             -> not its own
//   page sizes differ                                     -> not its own
//   journal's page 1 has counter 7, the file 12           -> not its own
//   journal's page 1 has counter 7, the file 7 or 8       -> its own: SQLite rolls it back
const QByteArray cDatabaseMagic("SQLite format 3\0", 16);
const QByteArray cJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
constexpr qint64 kMaxJournalRecordsLooked = 100000;

quint32 BigEndian(const QByteArray& aBytes, qsizetype aAt, int aSize) {
  quint32 value = 0;
  for (int i = 0; i < aSize; ++i) value = value << 8 | quint8(aBytes.at(aAt + i));
  return value;
}

struct TFileHeader {
  bool database = false;
  quint32 pageSize = 0;
  quint32 changeCounter = 0;
  bool wal = false;
};

TFileHeader ReadHeader(const QString& aPath) {
  TFileHeader header;
  QFile file(aPath);
  if (!file.open(QIODevice::ReadOnly)) return header;
  const QByteArray head = file.read(100);
  if (head.size() < 100 || !head.startsWith(cDatabaseMagic)) return header;
  header.database = true;
  header.pageSize = BigEndian(head, 16, 2);
  if (header.pageSize == 1) header.pageSize = 65536;
  header.wal = head.at(18) == 2 || head.at(19) == 2;
  header.changeCounter = BigEndian(head, 24, 4);
  return header;
}

// False when the rollback journal aJournal cannot be the journal of the file aHeader was
// read from (see above). A journal SQLite would not roll back (empty, or with no valid
// header yet) counts as its own: it does no harm.
bool JournalCanBeItsOwn(const QString& aJournal, const TFileHeader& aHeader) {
  QFile journal(aJournal);
  if (!journal.open(QIODevice::ReadOnly)) return true;
  const QByteArray head = journal.read(28);
  if (head.size() < 28 || !head.startsWith(cJournalMagic)) return true;
  if (!aHeader.database) return false;
  const quint32 pageSize = BigEndian(head, 24, 4);
  const quint32 sectorSize = BigEndian(head, 20, 4);
  if (pageSize != aHeader.pageSize) return false;
  const qint64 recordSize = qint64(pageSize) + 8;
  quint32 records = BigEndian(head, 8, 4);
  if (records == 0 || records == 0xffffffffu)
    records = quint32(std::max<qint64>(0, (journal.size() - sectorSize) / recordSize));
  for (qint64 i = 0; i < records && i < kMaxJournalRecordsLooked; ++i) {
    const qint64 at = qint64(sectorSize) + i * recordSize;
    if (!journal.seek(at)) break;
    const QByteArray record = journal.read(4 + 100);
    if (record.size() < 4 + 100) break;
    if (BigEndian(record, 0, 4) != 1) continue;
    const quint32 was = BigEndian(record, 4 + 24, 4);
    return aHeader.changeCounter == was || aHeader.changeCounter == was + 1;
  }
  return true;
}

// Puts a side file under a name SQLite never pairs with any database ("<name>-journal.bak"),
// or removes it when it cannot be moved.
void SetSideFileAside(const QString& aSide) {
  if (!QFile::rename(aSide, FreeBackupName(aSide))) QFile::remove(aSide);
}

// Before an existing file is opened: a journal or a write-ahead log beside it that is not
// its own (left by another database of that name) is set aside, so SQLite never applies
// another database's pages to this file.
void SetAsideForeignSideFiles(const QString& aPath) {
  const QString journal = aPath + QLatin1String("-journal");
  const QString wal = aPath + QLatin1String("-wal");
  const bool hasJournal = QFileInfo(journal).size() > 0;
  const bool hasWal = QFileInfo(wal).size() > 0;
  if (!hasJournal && !hasWal) return;
  const TFileHeader header = ReadHeader(aPath);
  if (hasJournal && !JournalCanBeItsOwn(journal, header)) SetSideFileAside(journal);
  if (hasWal && !(header.database && header.wal)) {
    SetSideFileAside(wal);
    QFile::remove(aPath + QLatin1String("-shm"));
  }
}

// True when the open file holds every page its header counts, whole: a file cut short (by
// its last byte, or inside any page) reads as if the missing bytes were zeros, so its last
// rows would come back changed without a word.
bool HoldsWholePages(TSqlQuery& aQuery, const QString& aPath) {
  const qint64 size = QFileInfo(aPath).size();
  qint64 pageSize = 0, pageCount = 0;
  aQuery.SetSQL(QStringLiteral("PRAGMA page_size"));
  aQuery.Open();
  if (!aQuery.Eof()) pageSize = aQuery.Fields(0).AsLargeInt();
  aQuery.Close();
  aQuery.SetSQL(QStringLiteral("PRAGMA page_count"));
  aQuery.Open();
  if (!aQuery.Eof()) pageCount = aQuery.Fields(0).AsLargeInt();
  aQuery.Close();
  if (pageSize <= 0) return true;
  return size % pageSize == 0 && size >= pageSize * pageCount;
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
//
// The kept file is read exactly as it lies on disk: opened as immutable, SQLite applies no
// journal and no write-ahead log to it (whatever lies beside it may belong to another
// database). A file cut inside a page is read from a copy cut back to its whole pages, so a
// row that lost bytes is left out instead of coming back with zeros in their place.
int CopyReadableRows(sqlite3* aDb, const TBaseValidator& aValidator, const QString& aKept) {
  QString source = aKept;
  const TFileHeader header = ReadHeader(aKept);
  const qint64 keptSize = QFileInfo(aKept).size();
  const bool cut = header.database && header.pageSize > 0 && keptSize % header.pageSize != 0;
  if (cut) {
    source = FreeBackupName(aKept + QStringLiteral(".whole"));
    QFile whole(source);
    if (!QFile::copy(aKept, source) || !whole.resize(keptSize - keptSize % header.pageSize)) {
      QFile::remove(source);
      return 0;
    }
  }
  struct TRemoveCopy {
    QString path;
    ~TRemoveCopy() {
      if (!path.isEmpty()) QFile::remove(path);
    }
  } removeCopy{cut ? source : QString()};
  sqlite3_stmt* st = nullptr;
  bool attached = false;
  // The header of a file cut back still counts the lost pages; this lets SQLite read the
  // pages that are there (a row on a lost page fails on its own).
  if (cut) Exec(aDb, "PRAGMA writable_schema = ON");
  if (sqlite3_prepare_v2(aDb, "ATTACH DATABASE ?1 AS kept", -1, &st, nullptr) == SQLITE_OK) {
    const QByteArray uri = QUrl::fromLocalFile(source).toEncoded() + "?immutable=1";
    sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
    attached = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  if (!attached) {
    if (cut) Exec(aDb, "PRAGMA writable_schema = OFF");
    return 0;
  }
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
  if (cut) Exec(aDb, "PRAGMA writable_schema = OFF");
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
      } else if (info.isFile() && info.size() == 0) {
        // The program never leaves an empty file: this one was cut to nothing. It is kept
        // and the user told, as for any file that cannot be read whole.
        if (!MoveAside(aPath, outcome)) return false;
        WriteTemplateAndOpen(aConnection, aPath);
      } else {
        SetAsideForeignSideFiles(aPath);
        try {
          aConnection.Open(aPath);
        } catch (const ESqlError& e) {
          outcome.ErrorCode = e.Code();
          if (!IsNotADatabase(e.Code()) || !info.isFile() || !MoveAside(aPath, outcome)) return false;
          WriteTemplateAndOpen(aConnection, aPath);
        }
      }

      int code = SQLITE_OK;
      const bool fits = aValidator.CheckBase(aQuery, &code);
      // A file cut short is kept as it is, and its whole rows carried into a new file.
      const bool cutShort = fits && !outcome.Replaced && !HoldsWholePages(aQuery, aPath);
      if (fits && !cutShort) {
        if (!PassesQuickCheck(aQuery)) KeepCopyOfDamaged(aPath, outcome);
        return true;
      }
      if (!cutShort && !IsWrongSchema(code)) {
        outcome.ErrorCode = code;
        aConnection.Close();
        return false;
      }
      if (cutShort || IsNotADatabase(code) || !HasNoTables(aQuery)) {
        aConnection.Close();
        if (!MoveAside(aPath, outcome)) {
          outcome.ErrorCode = cutShort ? SQLITE_CORRUPT : code;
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
