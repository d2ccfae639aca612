#include "torrent/UBaseTable.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

// What proves a rollback journal beside a database file to be that file's own. The journal
// starts with a header (magic, record count, checksum nonce, the file's page count before
// the change, sector size, page size); records follow from the first sector on, each the
// page number, the page as it was, and a checksum of the nonce and every 200th byte. SQLite
// itself ties nothing of it to the file: it cuts the file to the journal's page count and
// writes the pages back. Our connections never spill changed pages before the commit, and
// a commit writes page 1 first (pages go out in order), so a journal that any change of the
// file followed holds the file's old page 1: the same page size, the same identity (each
// file gets a random application id of its own when first connected), and a change counter
// one below the file's. The journal is taken as the file's own only when
//   - its page size is the file's and its sector size one SQLite writes (512 .. 64 KiB);
//   - its page count before the change is at least 1 (a commit may have cut the file below
//     it since: the files vacuum themselves);
//   - every record up to the first one whose checksum fails (where SQLite stops) names a page
//     within that count, and there is no second part after them;
//   - among them is page 1 of a database whose page size and application id are the file's,
//     whose page count (when valid) is the journal's, and whose change counter is one below
//     the file's: the commit got as far as writing page 1.
// Anything else is set aside: another database's journal, one of an earlier change, one whose
// changes never reached the file (nothing to undo), or one SQLite would only use to cut the
// file short (no records).
//   MainCfg's journal beside TorrentDatas                 -> application ids differ: aside
//   the file's journal of five changes ago                -> counter 7 in it, the file 12: aside
//   a journal without page 1 (the change never reached it) -> aside
//   its own journal, the commit cut off after page 1      -> its own: SQLite rolls it back
// A journal exactly one change behind whose commit completed cannot be told from one whose
// commit was cut off; rolling it back gives the file as it was before that change, whole.
// A write-ahead log belongs only to a file marked for it (bytes 18 and 19 of the header are
// 2; ours are rollback files, 1).
const QByteArray cDatabaseMagic("SQLite format 3\0", 16);
const QByteArray cJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
constexpr qint64 kMaxJournalRecordsLooked = 1000000;

quint32 BigEndian(const QByteArray& aBytes, qsizetype aAt, int aSize) {
  quint32 value = 0;
  for (int i = 0; i < aSize; ++i) value = value << 8 | quint8(aBytes.at(aAt + i));
  return value;
}

struct TFileHeader {
  bool database = false;
  quint32 pageSize = 0;
  quint32 changeCounter = 0;
  quint32 applicationId = 0;
  bool wal = false;
  qint64 fileSize = 0;
};

// The fields of a database header in aHead (at least 100 bytes).
TFileHeader ParseHeader(const QByteArray& aHead) {
  TFileHeader header;
  if (aHead.size() < 100 || !aHead.startsWith(cDatabaseMagic)) return header;
  header.database = true;
  header.pageSize = BigEndian(aHead, 16, 2);
  if (header.pageSize == 1) header.pageSize = 65536;
  header.wal = aHead.at(18) == 2 || aHead.at(19) == 2;
  header.changeCounter = BigEndian(aHead, 24, 4);
  header.applicationId = BigEndian(aHead, 68, 4);
  return header;
}

TFileHeader ReadHeader(const QString& aPath) {
  QFile file(aPath);
  if (!file.open(QIODevice::ReadOnly)) return TFileHeader();
  TFileHeader header = ParseHeader(file.read(100));
  header.fileSize = file.size();
  return header;
}

bool ValidPageSize(quint32 aSize) {
  return aSize >= 512 && aSize <= 65536 && (aSize & (aSize - 1)) == 0;
}

enum class TJournalVerdict : std::uint8_t {
  kNothing,  // no journal SQLite would use (empty, no header): harmless
  kOwn,      // proved the file's own: SQLite rolls it back
  kAside,    // not proved: it must never reach the file
};

TJournalVerdict JudgeJournal(const QString& aJournal, const TFileHeader& aFile) {
  QFile journal(aJournal);
  if (!journal.open(QIODevice::ReadOnly)) return TJournalVerdict::kNothing;
  const QByteArray head = journal.read(28);
  if (head.size() < 28 || !head.startsWith(cJournalMagic)) return TJournalVerdict::kNothing;
  if (!aFile.database) return TJournalVerdict::kAside;
  const quint32 nonce = BigEndian(head, 12, 4);
  const quint32 pagesBefore = BigEndian(head, 16, 4);
  const quint32 sectorSize = BigEndian(head, 20, 4);
  const quint32 pageSize = BigEndian(head, 24, 4);
  if (pageSize != aFile.pageSize || !ValidPageSize(pageSize) || !ValidPageSize(sectorSize))
    return TJournalVerdict::kAside;
  if (pagesBefore == 0) return TJournalVerdict::kAside;
  const qint64 recordSize = qint64(pageSize) + 8;
  qint64 records = BigEndian(head, 8, 4);
  // A journal written without syncs counts its records by its size, and then SQLite reads no
  // second part.
  const bool counted = records != 0xffffffffLL;
  if (!counted) records = std::max<qint64>(0, (journal.size() - sectorSize) / recordSize);
  records = std::min(records, kMaxJournalRecordsLooked);
  bool pageOneFits = false;
  qint64 i = 0;
  for (; i < records; ++i) {
    if (!journal.seek(qint64(sectorSize) + i * recordSize)) break;
    const QByteArray record = journal.read(recordSize);
    if (record.size() < recordSize) break;
    const quint32 page = BigEndian(record, 0, 4);
    quint32 sum = nonce;
    for (qint64 at = qint64(pageSize) - 200; at > 0; at -= 200) sum += quint8(record.at(4 + at));
    if (sum != BigEndian(record, 4 + pageSize, 4)) break;
    if (page == 0 || page > pagesBefore) return TJournalVerdict::kAside;
    if (page != 1) continue;
    const TFileHeader was = ParseHeader(record.mid(4, 100));
    const bool countValid = BigEndian(record, 4 + 92, 4) == was.changeCounter;
    pageOneFits = was.database && was.pageSize == pageSize && was.applicationId == aFile.applicationId &&
                  was.changeCounter + 1 == aFile.changeCounter &&
                  (!countValid || BigEndian(record, 4 + 28, 4) == pagesBefore);
    if (!pageOneFits) return TJournalVerdict::kAside;
  }
  // A second part after the records would be played back too; ours never have one. (SQLite
  // stops at the first record whose checksum fails.)
  if (counted && i == records) {
    const qint64 next = ((qint64(sectorSize) + i * recordSize + sectorSize - 1) / sectorSize) * sectorSize;
    if (journal.seek(next) && journal.read(8) == cJournalMagic) return TJournalVerdict::kAside;
  }
  return pageOneFits ? TJournalVerdict::kOwn : TJournalVerdict::kAside;
}

// Puts a side file under a name SQLite never pairs with any database ("<name>-journal.bak"),
// or removes it when it cannot be moved.
void SetSideFileAside(const QString& aSide) {
  if (!QFile::rename(aSide, FreeBackupName(aSide))) QFile::remove(aSide);
}

// Before an existing file is opened: a journal or a write-ahead log beside it that is not
// proved its own is set aside, so SQLite never applies another database's pages (or stale
// ones) to this file. When its own journal is to be rolled back, the file and the journal
// are first copied byte for byte beside it (aPath + ".bak" or a free ".<time>.bak", the
// journal as that name + "-journal"); the name of that copy is the answer (empty when none).
QString SetAsideForeignSideFiles(const QString& aPath) {
  const QString journal = aPath + QLatin1String("-journal");
  const QString wal = aPath + QLatin1String("-wal");
  const bool hasJournal = QFileInfo(journal).size() > 0;
  const bool hasWal = QFileInfo(wal).size() > 0;
  if (!hasJournal && !hasWal) return QString();
  const TFileHeader header = ReadHeader(aPath);
  if (hasWal && !(header.database && header.wal)) {
    SetSideFileAside(wal);
    QFile::remove(aPath + QLatin1String("-shm"));
  }
  if (!hasJournal) return QString();
  switch (JudgeJournal(journal, header)) {
    case TJournalVerdict::kNothing:
      return QString();
    case TJournalVerdict::kAside:
      SetSideFileAside(journal);
      return QString();
    case TJournalVerdict::kOwn:
      break;
  }
  const QString copy = FreeBackupName(aPath);
  if (QFile::copy(aPath, copy) && QFile::copy(journal, copy + QLatin1String("-journal"))) return copy;
  QFile::remove(copy);
  QFile::remove(copy + QLatin1String("-journal"));
  return QString();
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
// into the new database and nothing of the user's data is lost. When aOriginal names the
// copy taken before its own journal was rolled back, that copy is what the user keeps, and
// the rolled-back file only stays until its rows are read (aRowsFrom names the file to read
// them from either way).
bool MoveAside(const QString& aPath, TConnectOutcome& aOutcome, const QString& aOriginal,
               QString& aRowsFrom) {
  const QString backup = aOriginal.isEmpty() ? FreeBackupName(aPath) : FreeBackupName(aPath + ".read");
  if (!QFile::rename(aPath, backup)) return false;
  aOutcome.KeptCopy = aOriginal.isEmpty() ? backup : aOriginal;
  aOutcome.Replaced = true;
  aRowsFrom = backup;
  for (const char* suffix : cSideSuffixes) {
    const QString side = aPath + QLatin1String(suffix);
    if (!QFileInfo::exists(side)) continue;
    if (!aOriginal.isEmpty() || !QFile::rename(side, backup + QLatin1String(suffix))) QFile::remove(side);
  }
  return true;
}

// True unless SQLite's full check of the open database finds damage: besides the pages
// (what quick_check sees) it compares every index with its table, so a row missing from an
// index, which would let a key be stored twice or a row be skipped, counts as damage.
bool PassesIntegrityCheck(TSqlQuery& aQuery) {
  try {
    aQuery.SetSQL(QStringLiteral("PRAGMA integrity_check(1)"));
    aQuery.Open();
    const bool ok = !aQuery.Eof() && aQuery.Fields(0).AsString() == QStringLiteral("ok");
    aQuery.Close();
    return ok;
  } catch (const ESqlError&) {
    aQuery.Close();
    return false;
  }
}

// A copy of a damaged file that cannot be replaced (its folder takes no new file), taken
// before anything is written into it again.
void KeepCopyOfDamaged(const QString& aPath, const QString& aOriginal, TConnectOutcome& aOutcome) {
  aOutcome.Damaged = true;
  if (!aOriginal.isEmpty()) {
    aOutcome.KeptCopy = aOriginal;
    return;
  }
  const QString backup = FreeBackupName(aPath);
  if (QFile::copy(aPath, backup)) aOutcome.KeptCopy = backup;
}

void RemoveCopy(const QString& aCopy) {
  if (aCopy.isEmpty()) return;
  QFile::remove(aCopy);
  RemoveSideFiles(aCopy);
}

// Each file gets an identity of its own, a random application id in its header, which its
// journals carry in the copy of page 1 they keep. Nothing else reads it.
void GiveIdentity(TSqlConnection& aConnection, TSqlQuery& aQuery) {
  try {
    aQuery.SetSQL(QStringLiteral("PRAGMA application_id"));
    aQuery.Open();
    const qint64 id = aQuery.Eof() ? 0 : aQuery.Fields(0).AsLargeInt();
    aQuery.Close();
    if (id != 0) return;
    const qint64 fresh = QRandomGenerator::system()->bounded(1, std::numeric_limits<qint32>::max());
    aConnection.ExecSQL(QStringLiteral("PRAGMA application_id = ") + QString::number(fresh));
  } catch (const ESqlError&) {
    aQuery.Close();
  }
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
  const sqlite3_int64 from = ids.empty() ? 1 : ids.back() + 1;
  // When the way to the highest id is lost too, ids are tried up to the bound.
  sqlite3_int64 highest = from + kMaxProbedRows - 1;
  const QByteArray max = ("SELECT max(rowid) FROM kept." + aTable).toUtf8();
  if (sqlite3_prepare_v2(aDb, max.constData(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    highest = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  for (sqlite3_int64 id = from; id <= highest && id < from + kMaxProbedRows; ++id) ids.push_back(id);
  return ids;
}

// A copy of aKept at aCopy, with whatever its header counts but the file lacks (the rest of
// a page cut inside, whole pages cut off) filled with aFill.
bool PaddedCopy(const QString& aKept, const QString& aCopy, const TFileHeader& aHeader, char aFill) {
  QFile::remove(aCopy);
  if (!QFile::copy(aKept, aCopy)) return false;
  QFile copy(aCopy);
  if (!copy.open(QIODevice::ReadWrite)) return false;
  const qint64 page = aHeader.pageSize;
  const qint64 size = copy.size();
  qint64 target = (size + page - 1) / page * page;
  copy.seek(28);
  const QByteArray counted = copy.read(4);
  if (counted.size() == 4) {
    // The count, however large a damaged header says it is, adds at most 256 MiB.
    const qint64 pages = BigEndian(counted, 0, 4);
    target = std::max(target, std::min(pages * page, target + (qint64(256) << 20)));
  }
  if (target <= size) return true;
  if (!copy.seek(size)) return false;
  const QByteArray fill(qint64(1) << 16, aFill);
  for (qint64 left = target - size; left > 0;) {
    const qint64 part = std::min<qint64>(left, fill.size());
    if (copy.write(fill.constData(), part) != part) return false;
    left -= part;
  }
  return true;
}

bool Attach(sqlite3* aDb, const QString& aPath, const char* aName) {
  sqlite3_stmt* st = nullptr;
  bool attached = false;
  const QByteArray sql = QByteArray("ATTACH DATABASE ?1 AS ") + aName;
  if (sqlite3_prepare_v2(aDb, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
    const QByteArray uri = QUrl::fromLocalFile(aPath).toEncoded() + "?immutable=1";
    sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
    attached = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  return attached;
}

// Copies every row of the kept file aKept that can still be read whole into the new
// database open on aDb; answers how many were copied.
//
// The kept file is read exactly as it lies on disk: opened as immutable, SQLite applies no
// journal and no write-ahead log to it (whatever lies beside it may belong to another
// database). A file cut short, wherever the cut is, is read from two copies whose missing
// part is filled once with zeros and once with ones: a row comes over only when both read it
// alike, so a row with any byte in the missing part is left out instead of coming back with
// made-up bytes, and every row that lies wholly in what is left comes over.
// The ids of aIds whose rows both kept copies read alike. Only reads, all in one read
// transaction: a probe of an id that is not there (a walk broken by a cut tries many) then
// costs a lookup instead of a transaction of its own, and a damaged page fails its probe alone.
std::vector<sqlite3_int64> ReadAlike(sqlite3* aDb, const std::vector<sqlite3_int64>& aIds,
                                     const QString& aTable, const QString& aAlike) {
  std::vector<sqlite3_int64> found;
  const QByteArray probe = ("SELECT 1 FROM kept." + aTable + " a, kept2." + aTable +
                            " b WHERE a.rowid = ?1 AND b.rowid = ?1" + aAlike)
                               .toUtf8();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(aDb, probe.constData(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return aIds;
  }
  Exec(aDb, "BEGIN");
  for (sqlite3_int64 id : aIds) {
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW) found.push_back(id);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (!sqlite3_get_autocommit(aDb)) Exec(aDb, "COMMIT");
  return found;
}

int CopyReadableRows(sqlite3* aDb, const TBaseValidator& aValidator, const QString& aKept) {
  const TFileHeader header = ReadHeader(aKept);
  if (!header.database || !ValidPageSize(header.pageSize)) return 0;
  const QString zeros = FreeBackupName(aKept + QStringLiteral(".zeros"));
  const QString ones = FreeBackupName(aKept + QStringLiteral(".ones"));
  struct TRemoveCopies {
    QStringList paths;
    ~TRemoveCopies() {
      for (const QString& path : paths) QFile::remove(path);
    }
  } removeCopies{{zeros, ones}};
  if (!PaddedCopy(aKept, zeros, header, '\0') || !PaddedCopy(aKept, ones, header, '\xff')) return 0;
  // The header of a damaged file may not agree with its schema; this lets SQLite read the
  // pages that are there (a row on a lost page fails on its own).
  Exec(aDb, "PRAGMA writable_schema = ON");
  const bool attached = Attach(aDb, zeros, "kept") && Attach(aDb, ones, "kept2");
  if (!attached) {
    Exec(aDb, "DETACH DATABASE kept");
    Exec(aDb, "PRAGMA writable_schema = OFF");
    return 0;
  }
  // Row by row, each on its own: SQLite rolls a whole transaction back when a read in it
  // meets a damaged page. The new file is not synced row by row meanwhile.
  sqlite3_stmt* st = nullptr;
  int synchronous = 2;
  if (sqlite3_prepare_v2(aDb, "PRAGMA main.synchronous", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    synchronous = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  Exec(aDb, "PRAGMA main.synchronous = OFF");
  int copied = 0;
  for (const auto& table : aValidator.Tables) {
    const std::vector<sqlite3_int64> ids = KeptRowIds(aDb, table->TableName);
    QString alike;
    for (const TTableField& field : *table) alike += " AND a." + field.FieldName + " IS b." + field.FieldName;
    const QByteArray copy =
        ("INSERT OR IGNORE INTO main." + table->TableName + " SELECT a.* FROM kept." + table->TableName +
         " a, kept2." + table->TableName + " b WHERE a.rowid = ?1 AND b.rowid = ?1" + alike)
            .toUtf8();
    if (sqlite3_prepare_v2(aDb, copy.constData(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      continue;
    }
    for (sqlite3_int64 id : ReadAlike(aDb, ids, table->TableName, alike)) {
      sqlite3_bind_int64(st, 1, id);
      if (sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(aDb) > 0) ++copied;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  Exec(aDb, QByteArray("PRAGMA main.synchronous = " + QByteArray::number(synchronous)).constData());
  Exec(aDb, "DETACH DATABASE kept");
  Exec(aDb, "DETACH DATABASE kept2");
  Exec(aDb, "PRAGMA writable_schema = OFF");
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
  // The file as it was before its own journal was rolled back, when it was.
  QString original;
  // The file whose rows come over into a new one: the kept copy, or the rolled-back file.
  QString rowsFrom;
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
        if (!MoveAside(aPath, outcome, QString(), rowsFrom)) return false;
        WriteTemplateAndOpen(aConnection, aPath);
      } else {
        original = SetAsideForeignSideFiles(aPath);
        try {
          aConnection.Open(aPath);
        } catch (const ESqlError& e) {
          outcome.ErrorCode = e.Code();
          if (!IsNotADatabase(e.Code()) || !info.isFile() || !MoveAside(aPath, outcome, original, rowsFrom))
            return false;
          WriteTemplateAndOpen(aConnection, aPath);
        }
      }

      int code = SQLITE_OK;
      const bool fits = aValidator.CheckBase(aQuery, &code);
      // A file cut short is kept as it is, and its whole rows carried into a new file; so is
      // a file whose pages or indexes are damaged.
      const bool cutShort = fits && !outcome.Replaced && !HoldsWholePages(aQuery, aPath);
      const bool damaged = fits && !cutShort && !outcome.Replaced && !PassesIntegrityCheck(aQuery);
      if (fits && !cutShort && !damaged) return true;
      if (!cutShort && !damaged && !IsWrongSchema(code)) {
        outcome.ErrorCode = code;
        aConnection.Close();
        return false;
      }
      if (cutShort || damaged || IsNotADatabase(code) || !HasNoTables(aQuery)) {
        aConnection.Close();
        if (!MoveAside(aPath, outcome, original, rowsFrom)) {
          if (damaged) {
            // The folder takes no new file: the file is used as it is.
            aConnection.Open(aPath);
            KeepCopyOfDamaged(aPath, original, outcome);
            original.clear();
            return true;
          }
          outcome.ErrorCode = cutShort ? SQLITE_CORRUPT : code;
          return false;
        }
        WriteTemplateAndOpen(aConnection, aPath);
      }
      if (aValidator.CreateTables(aQuery) && aValidator.CheckBase(aQuery)) {
        if (outcome.Replaced && !rowsFrom.isEmpty())
          outcome.KeptRows = CopyReadableRows(aConnection.Handle(), aValidator, rowsFrom);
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
  if (!rowsFrom.isEmpty() && rowsFrom != outcome.KeptCopy) RemoveCopy(rowsFrom);
  if (!original.isEmpty() && original != outcome.KeptCopy) RemoveCopy(original);
  if (!opened) {
    if (outcome.ErrorCode == SQLITE_OK) outcome.ErrorCode = SQLITE_CANTOPEN;
    return false;
  }
  outcome.Opened = true;
  outcome.ErrorCode = SQLITE_OK;
  outcome.ReadOnly = !Writable(aConnection, aQuery);
  if (!outcome.ReadOnly) GiveIdentity(aConnection, aQuery);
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
