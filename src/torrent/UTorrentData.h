// The torrent database "TorrentDatas.vxdb": one row per torrent in Torrents (with the whole
// .torrent file as a blob) and one row per recorded file choice in Files.
//
//   Torrents: T_ID integer primary key, T_Name varchar(250), T_FlagCompleted boolean,
//             T_FlagPaused boolean, T_TorrentFile blob, T_DestPath varchar(1000),
//             T_AddDate integer
//   Files:    F_Torrent integer, F_Index integer, F_Selected boolean,
//             PRIMARY KEY (F_Torrent, F_Index) ON CONFLICT REPLACE
//
// Booleans are stored as 0 and 1. No foreign key ties Files to Torrents.
//
// The program reads and writes it only through the store's typed calls (TTorrentData):
//   const qint64 id = TorrentData->InsertTorrent(name, torrentFile, destPath, chosen);
//   TorrentData->SetPaused(id, true);
//   std::vector<TStoredTorrent> rows;
//   if (TorrentData->ReadAllTorrents(rows)) { ... }   // every torrent, oldest first
//   TorrentData->DeleteTorrent(id);                    // its row and its file choices
//
// Threads: the main thread and the background refresh both call the store. The
// connection's recursive mutex (see TSqlite.h) serialises them: each call holds it for its
// statements and the reading of their rows, a transaction until Commit or Rollback.
// Several calls that must stay together can take TorrConnection.Mutex() themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "torrent/TSqlite.h"
#include "torrent/UBaseTable.h"
#include "torrent/UDatabase.h"

// T_AddDate: a local date and time packed into 32 bits, used only to order the torrents
// by age:
//   bits 0-4 seconds / 2, 5-10 minute, 11-15 hour, 16-20 day, 21-24 month,
//   25-31 year - 1980.
//   2024-03-05 14:07:09 -> (44 << 25) | (3 << 21) | (5 << 16) | (14 << 11) | (7 << 5) | 4
//                        = 1483043044
// A year outside 1980..2107 (or an invalid date) gives 0. The value is stored as a
// non-negative integer (up to 4294967295), so the order holds past 2043 too.
qint64 DateTimeToAddDate(const QDateTime& aLocal);
// The current local date and time, packed.
qint64 AddDateNow();

// The statements on this database, with every value as a named parameter.
// All torrents, oldest first; torrents added within the same two seconds share a T_AddDate
// and keep their insertion order through T_ID.
inline constexpr const char* cSelectTorrentsSQL = "SELECT * FROM Torrents ORDER BY T_AddDate, T_ID";
// The row ids alone (a walk of the table that reads none of the rows' contents), and one
// whole row: the restore reads a damaged table row by row.
inline constexpr const char* cSelectTorrentIdsSQL = "SELECT T_ID FROM Torrents ORDER BY T_ID";
inline constexpr const char* cSelectTorrentByIdSQL = "SELECT * FROM Torrents WHERE T_ID = :T_ID";
// A new torrent row (run as a command on TorrQuery inside a transaction), then
// "SELECT last_insert_rowid();" gives its T_ID.
inline constexpr const char* cInsertTorrentSQL =
    "INSERT INTO Torrents(T_Name, T_FlagCompleted, T_FlagPaused, T_TorrentFile, T_DestPath, T_AddDate)\r\n"
    "  VALUES (:T_Name, :T_FlagCompleted, :T_FlagPaused, :T_TorrentFile, :T_DestPath, :T_AddDate);";
inline constexpr const char* cLastInsertRowIdSQL = "SELECT last_insert_rowid();";
inline constexpr const char* cDeleteTorrentSQL = "DELETE FROM Torrents WHERE T_ID = :T_ID";
inline constexpr const char* cUpdatePausedSQL =
    "UPDATE Torrents SET T_FlagPaused = :T_FlagPaused WHERE T_ID = :T_ID";
inline constexpr const char* cUpdateCompletedSQL =
    "UPDATE Torrents SET T_FlagCompleted = :T_FlagCompleted WHERE T_ID = :T_ID";
// The chosen files of one torrent (on FilesQuery).
inline constexpr const char* cSelectChosenFilesSQL =
    "SELECT * FROM Files WHERE F_Torrent = :F_Torrent AND F_Selected = 1";
// The chosen files of every torrent: (F_Torrent, F_Index).
inline constexpr const char* cSelectAllChosenFilesSQL =
    "SELECT F_Torrent, F_Index FROM Files WHERE F_Selected = 1";
// One file's choice; replaces an earlier row for the same (F_Torrent, F_Index).
inline constexpr const char* cInsertFileSQL =
    "INSERT INTO Files (F_Torrent, F_Index, F_Selected) VALUES (:F_Torrent, :F_Index, :F_Selected)";
// Every file choice of one torrent.
inline constexpr const char* cDeleteTorrentFilesSQL = "DELETE FROM Files WHERE F_Torrent = :F_Torrent";
// The highest row id, read when the walk of a damaged table breaks off.
inline constexpr const char* cSelectMaxTorrentIdSQL = "SELECT max(T_ID) FROM Torrents";

// One stored torrent as the restore needs it.
struct TStoredTorrent {
  std::int32_t id = 0;
  qint64 addDate = 0;
  QString destPath;
  bool paused = false;
  bool completed = false;
  QByteArray torrentFile;
};

// The chosen files' indexes of every stored torrent, by row id, sorted by row id.
using TStoredChoices = std::vector<std::pair<std::int32_t, std::int64_t>>;

class TTorrentData : public TDatabase {
 public:
  // Declares the schema (DataModuleCreate); the database is not opened yet.
  TTorrentData();
  // Frees the schema (DataModuleDestroy) and closes the connection.
  ~TTorrentData() override;

  // ConnectToBase opens "<data folder>/TorrentDatas.vxdb" (see TDatabase).

  // ---- The store: every statement the program runs on this database. Each call holds the
  // connection for its statements and the reading of their rows; failures are raised as
  // ESqlError unless told otherwise.

  // A new torrent's row (not completed, not paused, added now) and one row in Files for
  // each choice (file i chosen when aChosen[i]), in one transaction; choices left behind by
  // an earlier torrent with the same row id go. Returns the new T_ID, or 0 (nothing kept)
  // when the database gave none; a failure leaves nothing.
  qint64 InsertTorrent(const QString& aName, const QByteArray& aTorrentFile, const QString& aDestPath,
                       const std::vector<bool>& aChosen);
  // The torrent's row and its file choices, in one transaction.
  void DeleteTorrent(std::int32_t aId);
  void SetPaused(std::int32_t aId, bool aPaused);
  // Many torrents' rows with their file choices, or many paused flags, in one transaction
  // (one disk sync however many): all of them or, on a failure, none. Ids of 0 are skipped.
  void DeleteTorrents(const std::vector<std::int32_t>& aIds);
  void SetPausedMany(const std::vector<std::int32_t>& aIds, bool aPaused);
  void SetCompleted(std::int32_t aId, bool aCompleted);
  // One file's choice; replaces an earlier one.
  void SetFileChoice(std::int32_t aId, std::int32_t aIndex, bool aChosen);

  // Every stored torrent in one read, in the order of cSelectTorrentsSQL; false (and nothing
  // in aRows) when the table cannot be read whole.
  bool ReadAllTorrents(std::vector<TStoredTorrent>& aRows);
  // The row ids in order, by a walk of the table that reads none of the rows' contents;
  // false when the walk broke off (aIds then holds the ids before the break).
  bool ReadTorrentIds(std::vector<qint64>& aIds);
  // The highest row id; 0 for an empty table.
  qint64 HighestTorrentId();
  // One row; false when there is no such row.
  bool ReadTorrent(qint64 aId, TStoredTorrent& aRow);
  // The chosen files of every torrent in one read; nothing when that read fails.
  std::optional<TStoredChoices> ReadAllChoices();
  // One torrent's chosen files.
  std::vector<std::int64_t> ReadChoices(std::int32_t aId);

  TSqlConnection& TorrConnection = fConnection;

 protected:
  void DataModuleCreate();
  void DataModuleDestroy();
  void BeforeConnect() override;

 private:
  // The store's own helpers, and the tests' seam for statements of their own
  // (tests/support/TorrentDataAccess.h): nothing else runs SQL here.
  friend struct TTorrentDataInside;
  friend struct TTorrentDataTestAccess;

  // Runs one statement on TorrQuery with the given parameter values. When the text,
  // trimmed and in upper case, begins with "SELECT" the query is opened and its rows are
  // read through TorrQuery (Eof/Next/FieldByName; Close when done); otherwise it is run
  // as a command. Database failures are raised as ESqlError.
  void ExecTorQuery(const QString& SQL, const TSqlParams& aParams = {});
  // The same on FilesQuery.
  void ExecFilesQuery(const QString& SQL, const TSqlParams& aParams = {});

  TSqlQuery& TorrQuery = fQuery;
  TSqlQuery FilesQuery{fConnection};
};

// The process-wide instance; made and owned by the program main.
extern TTorrentData* TorrentData;
