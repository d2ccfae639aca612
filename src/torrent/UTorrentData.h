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
// Threads: the main thread and the background refresh both run statements here. The
// connection's recursive mutex (see TSqlite.h) serialises them: ExecTorQuery and
// ExecFilesQuery hold it for the statement, an opened SELECT holds it until its query is
// closed, and a transaction holds it until Commit or Rollback. So:
//   TorrentData->ExecTorQuery(cSelectTorrentsSQL);
//   for (; !TorrentData->TorrQuery.Eof(); TorrentData->TorrQuery.Next()) { ... }
//   TorrentData->TorrQuery.Close();            // lets the other thread go on
// Several calls that must stay together can take TorrConnection.Mutex() themselves.
#pragma once

#include <memory>

#include <QDateTime>
#include <QString>

#include "torrent/TSqlite.h"
#include "torrent/UBaseTable.h"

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

class TTorrentData {
 public:
  // Declares the schema (DataModuleCreate); the database is not opened yet.
  TTorrentData();
  // Frees the schema (DataModuleDestroy) and closes the connection.
  virtual ~TTorrentData();
  TTorrentData(const TTorrentData&) = delete;
  TTorrentData& operator=(const TTorrentData&) = delete;

  // Opens the database file at BasePath ("<data folder>/TorrentDatas.vxdb"), making it from
  // the empty template when it is missing and replacing it (the old file kept as ".bak")
  // only when it is not a database or lacks a declared column. A busy, locked or
  // unreadable file gives False and is left alone. See ConnectDatabase in UBaseTable.h.
  bool ConnectToBase(const QString& BasePath);
  // An empty database in memory in place of the file (see ConnectDatabaseInMemory).
  bool ConnectInMemory();
  // What the last ConnectToBase or ConnectInMemory found.
  TConnectOutcome Outcome;

  // Runs one statement on TorrQuery with the given parameter values. When the text,
  // trimmed and in upper case, begins with "SELECT" the query is opened and its rows are
  // read through TorrQuery (Eof/Next/FieldByName; Close when done); otherwise it is run
  // as a command. Database failures are raised as ESqlError.
  void ExecTorQuery(const QString& SQL, const TSqlParams& aParams = {});
  // The same on FilesQuery.
  void ExecFilesQuery(const QString& SQL, const TSqlParams& aParams = {});

  // True when a statement text is opened as a result set by the two calls above.
  static bool IsSelectStatement(const QString& SQL);

  TSqlConnection TorrConnection;
  TSqlQuery TorrQuery{TorrConnection};
  TSqlQuery FilesQuery{TorrConnection};
  std::unique_ptr<TBaseValidator> BaseValidator;

 protected:
  void DataModuleCreate();
  void DataModuleDestroy();
};

// The process-wide instance; made and owned by the program main.
extern TTorrentData* TorrentData;

// Runs SQL on aQuery the way ExecTorQuery does (shared with the settings database).
void ExecOnQuery(TSqlQuery& aQuery, const QString& SQL, const TSqlParams& aParams);
