// What the settings database and the torrent database share (TDatabase): one connection
// with its main query, the declared schema, the opening of the file (or of an empty
// database in memory in its place) with what that found, and the running of one statement.
#pragma once

#include <memory>

#include <QString>

#include "torrent/TSqlite.h"
#include "torrent/UBaseTable.h"

class TDatabase {
 public:
  virtual ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // Opens the database file at BasePath, making it from the empty template when it is
  // missing and replacing it (the old file kept as ".bak") only when it is not a database or
  // lacks a declared column. A busy, locked or unreadable file gives False and is left
  // alone. See ConnectDatabase in UBaseTable.h.
  bool ConnectToBase(const QString& BasePath);
  // An empty database in memory in place of the file (see ConnectDatabaseInMemory).
  bool ConnectInMemory();
  // What the last ConnectToBase or ConnectInMemory found.
  TConnectOutcome Outcome;

  // True when a statement text is opened as a result set (it begins with "SELECT", after
  // trimming, in any case); anything else runs as a command.
  static bool IsSelectStatement(const QString& SQL);

  // The declared schema; made by the database's DataModuleCreate.
  std::unique_ptr<TBaseValidator> BaseValidator;

 protected:
  TDatabase() = default;
  // Runs before the connection is made again: queries on it other than the main one close.
  virtual void BeforeConnect() {}

  TSqlConnection fConnection;
  TSqlQuery fQuery{fConnection};
};

// Runs SQL on aQuery: a SELECT is opened, with its rows readable until the query is closed;
// anything else runs as a command. Holds the connection's lock for the statement. Failures
// are raised as ESqlError.
void ExecOnQuery(TSqlQuery& aQuery, const QString& SQL, const TSqlParams& aParams);
