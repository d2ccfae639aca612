/*
 * Keeps the program's named settings as rows of the Options table, declared as the schema when the
 * object is made. GetOption and SetOption each hold the connection's lock while they run their
 * statements through ExecQuery on the one shared ProgQuery. Every path that may write moves the
 * revision counter first, so readers that keep values know to read again.
 */
#include "torrent/UProgramData.h"

#include "common/u_Utils.h"

TProgramData* ProgramData = nullptr;

namespace {

const QString cSelectOption = QStringLiteral("SELECT * FROM Options WHERE O_Name=:O_Name");
const QString cUpdateOption = QStringLiteral("UPDATE Options SET O_Value=:O_Value WHERE O_Name=:O_Name");
const QString cDeleteOption = QStringLiteral("DELETE FROM Options WHERE O_Name=:O_Name");
const QString cInsertOption =
    QStringLiteral("INSERT INTO Options(O_Name, O_Value) VALUES (:O_Name,:O_Value)");

// Closes the query however the reading ends.
struct TCloseQuery {
  TSqlQuery& Query;
  ~TCloseQuery() { Query.Close(); }
};

}  // namespace

TProgramData::TProgramData() {
  DataModuleCreate();
}

TProgramData::~TProgramData() {
  DataModuleDestroy();
  ProgConnection.Close();
}

void TProgramData::DataModuleCreate() {
  BaseValidator = std::make_unique<TBaseValidator>();
  TBaseTable* options = BaseValidator->AddTable(QStringLiteral("Options"));
  options->AddField(QStringLiteral("O_ID"), QStringLiteral("integer primary key"));
  options->AddField(QStringLiteral("O_Name"), QStringLiteral("varchar(100)"));
  options->AddField(QStringLiteral("O_Value"), QStringLiteral("varchar(400)"));
}

void TProgramData::DataModuleDestroy() {
  BaseValidator.reset();
}

// Revision moves before the statement runs, so it moves even when the statement then fails.
void TProgramData::ExecQuery(const QString& SQL, const TSqlParams& aParams) {
  if (!IsSelectStatement(SQL)) Changed();
  ExecOnQuery(ProgQuery, SQL, aParams);
}

QString TProgramData::GetOption(const QString& OptionName) {
  // The lock is recursive, so ExecQuery and the row reading below can take it again without
  // waiting on themselves.
  std::lock_guard<std::recursive_mutex> lock(ProgConnection.Mutex());
  QString result;
  ExecQuery(cSelectOption, {{QStringLiteral("O_Name"), OptionName}});
  // Made only once ExecQuery has returned: a failed open leaves no query to close.
  TCloseQuery closer{ProgQuery};
  if (!ProgQuery.Eof()) {
    const TSqlField value = ProgQuery.FieldByName(QStringLiteral("O_Value"));
    if (!value.IsNull()) result = value.AsString();
  }
  return result;
}

void TProgramData::SetOption(const QString& OptionName, const QString& OptionValue) {
  std::lock_guard<std::recursive_mutex> lock(ProgConnection.Mutex());
  // Counted even when the connection is closed and nothing is stored.
  Changed();
  if (!ProgConnection.isOpen()) return;
  int rows = 0;
  {
    ExecQuery(cSelectOption, {{QStringLiteral("O_Name"), OptionName}});
    TCloseQuery closer{ProgQuery};
    // Counts at most two rows, enough to tell none, one and several apart.
    for (; !ProgQuery.Eof() && rows < 2; ProgQuery.Next()) ++rows;
  }
  const TSqlParams params{{QStringLiteral("O_Name"), OptionName}, {QStringLiteral("O_Value"), OptionValue}};
  // Any other count, say three rows under one name, takes the branch below: all are deleted and
  // one is inserted.
  if (rows == 1) {
    ExecQuery(cUpdateOption, params);
  } else {
    // Together or not at all: a failed insert must not leave the setting deleted.
    ProgConnection.StartTransaction();
    try {
      ExecQuery(cDeleteOption, params);
      ExecQuery(cInsertOption, params);
      ProgConnection.Commit();
    } catch (...) {
      // A failing rollback is swallowed so that the delete's or insert's own error is the one
      // rethrown.
      try {
        ProgConnection.Rollback();
      } catch (...) {
      }
      throw;
    }
  }
}

QString ProgramDataFolder() {
  return GetAppDataPath() + QStringLiteral("Vexa/MorvaneTorrent/");
}
