/*
 * Runs SQL on a query while holding its connection's recursive mutex, and connects a TDatabase to
 * its file or to memory, calling BeforeConnect first.
 */
#include "torrent/UDatabase.h"

#include <mutex>

TDatabase::~TDatabase() = default;

// Leading blanks and letter case are ignored, so " select x" counts as a SELECT, but a statement
// beginning with WITH does not.
bool TDatabase::IsSelectStatement(const QString& SQL) {
  return SQL.trimmed().toUpper().startsWith(QStringLiteral("SELECT"));
}

void ExecOnQuery(TSqlQuery& aQuery, const QString& SQL, const TSqlParams& aParams) {
  std::lock_guard<std::recursive_mutex> lock(aQuery.Connection().Mutex());
  aQuery.SetSQL(SQL);
  aQuery.SetParams(aParams);
  if (TDatabase::IsSelectStatement(SQL))
    aQuery.Open();
  else
    aQuery.ExecSQL();
}

bool TDatabase::ConnectToBase(const QString& BasePath) {
  std::lock_guard<std::recursive_mutex> lock(fConnection.Mutex());
  BeforeConnect();
  return ConnectDatabase(fConnection, fQuery, *BaseValidator, BasePath, &Outcome);
}

bool TDatabase::ConnectInMemory() {
  std::lock_guard<std::recursive_mutex> lock(fConnection.Mutex());
  BeforeConnect();
  // Reset first so that no flag from an earlier connection is left in Outcome.
  Outcome = TConnectOutcome();
  return ConnectDatabaseInMemory(fConnection, fQuery, *BaseValidator, &Outcome);
}
