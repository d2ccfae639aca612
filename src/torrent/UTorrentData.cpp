/*
 * Implements the torrent database store: the schema declared at construction, the packed add date,
 * and the typed reads and writes on Torrents and Files. Each public call takes TDbLock on the
 * connection's recursive mutex before its statements and holds it until their rows are read and
 * the query is closed, so the main thread's and the refresh's statements never interleave. Writes
 * that must stay together run in one transaction, which is rolled back before the exception is
 * rethrown. Many rows go through one prepared statement fed by a callback, not one statement per
 * row. Helpers in the anonymous namespace reach the private queries through the friend
 * TTorrentDataInside.
 */
#include "torrent/UTorrentData.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <QVariant>

// Stays null until the program main creates the store and sets it.
TTorrentData* TorrentData = nullptr;

// The store's own helpers below reach its queries through this.
struct TTorrentDataInside {
  static TSqlQuery& Tor(TTorrentData& aData) { return aData.TorrQuery; }
  static TSqlQuery& Files(TTorrentData& aData) { return aData.FilesQuery; }
};

namespace {

// Holds the torrent database for one statement or a run of them (a read with its rows, a
// transaction): the connection's recursive mutex keeps the main thread's and the refresh's
// statements apart.
class TDbLock {
 public:
  // The mutex is recursive, so a helper such as ExecFiles can lock again while InsertTorrent or
  // InTransaction already holds it.
  explicit TDbLock(TTorrentData& aData) : fConn(aData.TorrConnection.Mutex()) {}
  void unlock() { fConn.unlock(); }

 private:
  std::unique_lock<std::recursive_mutex> fConn;
};

// Runs one statement on the Torrents query as a command.
void ExecTor(TTorrentData& aData, const char* aSQL, const TSqlParams& aParams) {
  TDbLock lock(aData);
  // The query is closed right after the command, so the next statement on it starts from a closed
  // query.
  ExecOnQuery(TTorrentDataInside::Tor(aData), QString::fromUtf8(aSQL), aParams);
  TTorrentDataInside::Tor(aData).Close();
}

void ExecFiles(TTorrentData& aData, const char* aSQL, const TSqlParams& aParams) {
  TDbLock lock(aData);
  ExecOnQuery(TTorrentDataInside::Files(aData), QString::fromUtf8(aSQL), aParams);
  TTorrentDataInside::Files(aData).Close();
}

// Closes an opened query however the reading of its rows ends.
struct TQueryCloser {
  TSqlQuery& query;
  // Swallows Close's own failure: this destructor also runs while an exception from the row
  // reading is unwinding.
  ~TQueryCloser() {
    try {
      query.Close();
    } catch (...) {
    }
  }
};

// One row in Files for each choice, inside the caller's transaction, through prepared
// statements of kChoiceRowsAStatement rows each (and one for the rows left over): a torrent of
// 20,000 files costs one disk sync, not 20,000.
constexpr std::size_t kChoiceRowsAStatement = 100;

// An empty aChosen runs no statement. The index into aChosen becomes F_Index.
void InsertFileChoices(TTorrentData& aData, qint64 aBaseID, const std::vector<bool>& aChosen) {
  TSqlQuery& q = TTorrentDataInside::Files(aData);
  TQueryCloser closer{q};
  std::size_t row = 0;
  while (row < aChosen.size()) {
    // For 250 choices: rows is 100, the callback fills rows 0–99 and then 100–199, and returns
    // false at 200 because only 50 remain; the next pass builds a 50-group statement that takes
    // rows 200–249, and the loop ends.
    const std::size_t rows = std::min(kChoiceRowsAStatement, aChosen.size() - row);
    // "INSERT INTO Files (F_Torrent, F_Index, F_Selected) VALUES (?, ?, ?), (?, ?, ?), ..."
    QString sql = QStringLiteral("INSERT INTO Files (F_Torrent, F_Index, F_Selected) VALUES (?, ?, ?)");
    for (std::size_t i = 1; i < rows; ++i) sql += QStringLiteral(", (?, ?, ?)");
    q.SetSQL(sql);
    q.ExecSQLForRows([&](std::vector<QVariant>& aValues) {
      // False ends this prepared statement. A remainder smaller than the statement's group count
      // is left for the next outer pass, which builds a shorter statement.
      if (row >= aChosen.size() || aChosen.size() - row < rows) return false;
      for (std::size_t i = 0; i < rows; ++i, ++row) {
        // Parameters are positional: group i takes slots 3i, 3i+1 and 3i+2, in the column order of
        // the INSERT.
        aValues[3 * i] = aBaseID;
        aValues[3 * i + 1] = static_cast<qint64>(row);
        aValues[3 * i + 2] = static_cast<bool>(aChosen[row]);
      }
      return true;
    });
  }
}

// T_Name is not read; the restore does not need it.
void ReadRow(TSqlQuery& q, TStoredTorrent& aRow) {
  aRow.id = q.FieldByName(QStringLiteral("T_ID")).AsInteger();
  aRow.addDate = q.FieldByName(QStringLiteral("T_AddDate")).AsLargeInt();
  aRow.destPath = q.FieldByName(QStringLiteral("T_DestPath")).AsString();
  aRow.paused = q.FieldByName(QStringLiteral("T_FlagPaused")).AsBoolean();
  aRow.completed = q.FieldByName(QStringLiteral("T_FlagCompleted")).AsBoolean();
  aRow.torrentFile = q.FieldByName(QStringLiteral("T_TorrentFile")).AsBytes();
}

}  // namespace

qint64 DateTimeToAddDate(const QDateTime& aLocal) {
  if (!aLocal.isValid()) return 0;
  const QDate d = aLocal.date();
  const QTime t = aLocal.time();
  // The year takes 7 bits (0..127 after subtracting 1980). Seconds are halved so that 59 becomes
  // 29 and fits 5 bits. For 1980-01-01 00:00:00: (1 << 21) | (1 << 16) = 2162688.
  if (d.year() < 1980 || d.year() > 2107) return 0;
  const quint32 packed = (static_cast<quint32>(d.year() - 1980) << 25) |
                         (static_cast<quint32>(d.month()) << 21) | (static_cast<quint32>(d.day()) << 16) |
                         (static_cast<quint32>(t.hour()) << 11) | (static_cast<quint32>(t.minute()) << 5) |
                         static_cast<quint32>(t.second() / 2);
  // The value is built as unsigned: years from 2044 on set bit 31, which a signed 32-bit value
  // would turn negative.
  return static_cast<qint64>(packed);
}

qint64 AddDateNow() {
  return DateTimeToAddDate(QDateTime::currentDateTime());
}

TTorrentData::TTorrentData() {
  DataModuleCreate();
}

TTorrentData::~TTorrentData() {
  // The schema is freed before the connection is closed.
  DataModuleDestroy();
  TorrConnection.Close();
}

void TTorrentData::DataModuleCreate() {
  BaseValidator = std::make_unique<TBaseValidator>();
  TBaseTable* torrents = BaseValidator->AddTable(QStringLiteral("Torrents"));
  torrents->AddField(QStringLiteral("T_ID"), QStringLiteral("integer primary key"));
  torrents->AddField(QStringLiteral("T_Name"), QStringLiteral("varchar(250)"));
  torrents->AddField(QStringLiteral("T_FlagCompleted"), QStringLiteral("boolean"));
  torrents->AddField(QStringLiteral("T_FlagPaused"), QStringLiteral("boolean"));
  torrents->AddField(QStringLiteral("T_TorrentFile"), QStringLiteral("blob"));
  torrents->AddField(QStringLiteral("T_DestPath"), QStringLiteral("varchar(1000)"));
  torrents->AddField(QStringLiteral("T_AddDate"), QStringLiteral("integer"));

  TBaseTable* files = BaseValidator->AddTable(QStringLiteral("Files"));
  files->AddField(QStringLiteral("F_Torrent"), QStringLiteral("integer"));
  files->AddField(QStringLiteral("F_Index"), QStringLiteral("integer"));
  files->AddField(QStringLiteral("F_Selected"), QStringLiteral("boolean"));
  // ON CONFLICT REPLACE lets SetFileChoice overwrite an earlier choice for the same file with a
  // plain INSERT.
  files->AddIndex(QStringLiteral("F_Torrent, F_Index"), TIndexType::itPrimary, TConflictClause::ccReplace);
}

void TTorrentData::DataModuleDestroy() {
  BaseValidator.reset();
}

void TTorrentData::BeforeConnect() {
  FilesQuery.Close();
}

void TTorrentData::ExecTorQuery(const QString& SQL, const TSqlParams& aParams) {
  // Takes no lock itself; each caller already holds TDbLock while the rows are read.
  ExecOnQuery(TorrQuery, SQL, aParams);
}

void TTorrentData::ExecFilesQuery(const QString& SQL, const TSqlParams& aParams) {
  ExecOnQuery(FilesQuery, SQL, aParams);
}

// ---------------------------------------------------------------- the store

qint64 TTorrentData::InsertTorrent(const QString& aName, const QByteArray& aTorrentFile,
                                   const QString& aDestPath, const std::vector<bool>& aChosen) {
  TSqlConnection& conn = TorrConnection;
  TDbLock lock(*this);
  conn.StartTransaction();
  try {
    qint64 rowId = 0;
    TSqlQuery& q = TorrQuery;
    q.SetSQL(QString::fromUtf8(cInsertTorrentSQL));
    q.ParamByName(QStringLiteral("T_Name"), aName);
    q.ParamByName(QStringLiteral("T_FlagCompleted"), false);
    q.ParamByName(QStringLiteral("T_FlagPaused"), false);
    q.ParamByName(QStringLiteral("T_TorrentFile"), aTorrentFile);
    q.ParamByName(QStringLiteral("T_DestPath"), aDestPath);
    q.ParamByName(QStringLiteral("T_AddDate"), AddDateNow());
    q.ExecSQL();
    {
      // last_insert_rowid is read under the same lock and transaction, so another thread's insert
      // cannot come in between.
      ExecTorQuery(QString::fromUtf8(cLastInsertRowIdSQL));
      TQueryCloser closer{q};
      if (!q.Eof()) rowId = q.Fields(0).AsLargeInt();
    }
    // No row id: the insert is rolled back and the caller gets 0 with nothing kept.
    if (rowId == 0) {
      conn.Rollback();
      return 0;
    }
    // Choices left behind by an earlier torrent with the same row id are not this one's.
    ExecFiles(*this, cDeleteTorrentFilesSQL, {{QStringLiteral("F_Torrent"), rowId}});
    InsertFileChoices(*this, rowId, aChosen);
    conn.Commit();
    return rowId;
  } catch (...) {
    try {
      // A failing rollback is swallowed, so the caller sees the original exception.
      conn.Rollback();
    } catch (...) {
    }
    throw;
  }
}

namespace {

template <class TWork>
void InTransaction(TTorrentData& aData, TWork aWork) {
  TSqlConnection& conn = aData.TorrConnection;
  TDbLock lock(aData);
  conn.StartTransaction();
  try {
    // aWork's statements lock the same recursive mutex again. The transaction is committed only if
    // aWork returns without throwing.
    aWork();
    conn.Commit();
  } catch (...) {
    try {
      conn.Rollback();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

void TTorrentData::DeleteTorrent(std::int32_t aId) {
  InTransaction(*this, [&] {
    ExecTor(*this, cDeleteTorrentSQL, {{QStringLiteral("T_ID"), aId}});
    ExecFiles(*this, cDeleteTorrentFilesSQL, {{QStringLiteral("F_Torrent"), aId}});
  });
}

namespace {

// Runs aSQL, a statement of one parameter, once for each id (0 skipped), inside the caller's
// transaction, prepared once.
void ExecForIds(TSqlQuery& q, const char* aSQL, const std::vector<std::int32_t>& aIds) {
  TQueryCloser closer{q};
  q.SetSQL(QString::fromUtf8(aSQL));
  std::size_t at = 0;
  q.ExecSQLForRows([&](std::vector<QVariant>& aValues) {
    while (at < aIds.size() && aIds[at] == 0) ++at;
    if (at >= aIds.size()) return false;
    aValues[0] = aIds[at++];
    return true;
  });
}

}  // namespace

void TTorrentData::DeleteTorrents(const std::vector<std::int32_t>& aIds) {
  // An empty list returns at once, with no transaction opened.
  if (aIds.empty()) return;
  InTransaction(*this, [&] {
    ExecForIds(TorrQuery, "DELETE FROM Torrents WHERE T_ID = ?", aIds);
    ExecForIds(FilesQuery, "DELETE FROM Files WHERE F_Torrent = ?", aIds);
  });
}

void TTorrentData::SetPausedMany(const std::vector<std::int32_t>& aIds, bool aPaused) {
  if (aIds.empty()) return;
  InTransaction(*this, [&] {
    // The flag is written into the SQL text so that the id is the only parameter, the one shape
    // ExecForIds binds.
    ExecForIds(TorrQuery,
               aPaused ? "UPDATE Torrents SET T_FlagPaused = 1 WHERE T_ID = ?"
                       : "UPDATE Torrents SET T_FlagPaused = 0 WHERE T_ID = ?",
               aIds);
  });
}

void TTorrentData::SetPaused(std::int32_t aId, bool aPaused) {
  ExecTor(*this, cUpdatePausedSQL,
          {{QStringLiteral("T_FlagPaused"), aPaused}, {QStringLiteral("T_ID"), aId}});
}

void TTorrentData::SetCompleted(std::int32_t aId, bool aCompleted) {
  ExecTor(*this, cUpdateCompletedSQL,
          {{QStringLiteral("T_FlagCompleted"), aCompleted}, {QStringLiteral("T_ID"), aId}});
}

void TTorrentData::SetFileChoice(std::int32_t aId, std::int32_t aIndex, bool aChosen) {
  // Plain INSERT; the Files primary key's REPLACE clause turns a second choice for the same file
  // into an overwrite.
  ExecFiles(*this, cInsertFileSQL,
            {{QStringLiteral("F_Torrent"), aId},
             {QStringLiteral("F_Index"), aIndex},
             {QStringLiteral("F_Selected"), aChosen}});
}

bool TTorrentData::ReadTorrent(qint64 aId, TStoredTorrent& aRow) {
  // The lock is declared before the closer, so the query is closed before the mutex is released.
  // An ESqlError reaches the caller.
  TDbLock lock(*this);
  ExecTorQuery(QString::fromUtf8(cSelectTorrentByIdSQL), {{QStringLiteral("T_ID"), aId}});
  TSqlQuery& q = TorrQuery;
  TQueryCloser closer{q};
  if (q.Eof()) return false;
  ReadRow(q, aRow);
  return true;
}

bool TTorrentData::ReadAllTorrents(std::vector<TStoredTorrent>& aRows) {
  TDbLock lock(*this);
  try {
    ExecTorQuery(QString::fromUtf8(cSelectTorrentsSQL));
    TSqlQuery& q = TorrQuery;
    TQueryCloser closer{q};
    // Rows are appended to whatever aRows already holds.
    for (; !q.Eof(); q.Next()) {
      TStoredTorrent row;
      ReadRow(q, row);
      aRows.push_back(std::move(row));
    }
    return true;
  } catch (const ESqlError&) {
    // Clears all of aRows on failure, including entries held before the call. The closer has
    // already closed the query by then.
    aRows.clear();
    return false;
  }
}

bool TTorrentData::ReadTorrentIds(std::vector<qint64>& aIds) {
  TDbLock lock(*this);
  try {
    ExecTorQuery(QString::fromUtf8(cSelectTorrentIdsSQL));
    TQueryCloser closer{TorrQuery};
    // On a failure partway through, the ids pushed so far stay in aIds.
    for (; !TorrQuery.Eof(); TorrQuery.Next()) aIds.push_back(TorrQuery.Fields(0).AsLargeInt());
    return true;
  } catch (const ESqlError&) {
    return false;
  }
}

qint64 TTorrentData::HighestTorrentId() {
  TDbLock lock(*this);
  ExecTorQuery(QString::fromUtf8(cSelectMaxTorrentIdSQL));
  TQueryCloser closer{TorrQuery};
  // ESqlError is not caught here and reaches the caller.
  return TorrQuery.Eof() ? 0 : TorrQuery.Fields(0).AsLargeInt();
}

std::optional<TStoredChoices> TTorrentData::ReadAllChoices() {
  TStoredChoices choices;
  TDbLock lock(*this);
  try {
    ExecFilesQuery(QString::fromUtf8(cSelectAllChosenFilesSQL));
    TSqlQuery& q = FilesQuery;
    TQueryCloser closer{q};
    for (; !q.Eof(); q.Next()) {
      const TSqlField torrent = q.Fields(0);
      const TSqlField index = q.Fields(1);
      // The schema does not forbid NULL in these columns; such rows are skipped rather than read
      // as a number.
      if (!torrent.IsNull() && !index.IsNull()) choices.emplace_back(torrent.AsInteger(), index.AsLargeInt());
    }
  } catch (const ESqlError&) {
    return std::nullopt;
  }
  // Pairs sort by torrent id and then by file index, so a caller can find each torrent's indexes
  // as one contiguous run.
  std::sort(choices.begin(), choices.end());
  return choices;
}

std::vector<std::int64_t> TTorrentData::ReadChoices(std::int32_t aId) {
  std::vector<std::int64_t> indexes;
  TDbLock lock(*this);
  // No ORDER BY, so the indexes come in whatever order the database returns. Failures reach the
  // caller.
  ExecFilesQuery(QString::fromUtf8(cSelectChosenFilesSQL), {{QStringLiteral("F_Torrent"), aId}});
  TSqlQuery& q = FilesQuery;
  TQueryCloser closer{q};
  for (; !q.Eof(); q.Next()) {
    const TSqlField index = q.FieldByName(QStringLiteral("F_Index"));
    if (!index.IsNull()) indexes.push_back(index.AsLargeInt());
  }
  return indexes;
}
