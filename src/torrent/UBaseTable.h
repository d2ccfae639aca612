// The declarative schema of a database: tables with their columns in order and their key
// clauses. From one description the database is both checked (CheckBase) and created
// (CreateTables). The statements are built as lines joined by "\r\n"; for the table Files
// of the torrent database CreateTables runs
//   CREATE TABLE Files (
//   F_Torrent integer,
//   F_Index integer,
//   F_Selected boolean,
//   PRIMARY KEY (F_Torrent, F_Index) ON CONFLICT REPLACE
//   )
// and CheckBase runs "SELECT " / "F_Torrent," / "F_Index," / "F_Selected" / "FROM Files" /
// "LIMIT 1" (both as commands; rows are never read).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

class TSqlConnection;
class TSqlQuery;

enum class TIndexType : std::uint8_t { itPrimary, itUnique, itForeign };
enum class TConflictClause : std::uint8_t { ccRollback, ccAbort, ccFail, ccIgnore, ccReplace };

// "PRIMARY KEY ", "UNIQUE ", "FOREIGN KEY ".
QString IndexTypeText(TIndexType aType);
// " ON CONFLICT ROLLBACK", ... " ON CONFLICT REPLACE".
QString ConflictClauseText(TConflictClause aClause);

struct TTableField {
  QString FieldName;
  // The text after the name in the column definition, e.g. "integer primary key".
  QString FieldParams;

  TTableField() = default;
  TTableField(const QString& Name, const QString& Params) : FieldName(Name), FieldParams(Params) {}
};

struct TTableIndex {
  // The column list as it stands between the parentheses, e.g. "F_Torrent, F_Index".
  QString Fields;
  TIndexType IndexType = TIndexType::itPrimary;
  TConflictClause ConflictClause = TConflictClause::ccAbort;

  TTableIndex() = default;
  TTableIndex(const QString& aFields, TIndexType anIndexType, TConflictClause aConflictClause)
      : Fields(aFields), IndexType(anIndexType), ConflictClause(aConflictClause) {}
};

// One table: the list of its columns in declaration order, plus its key clauses.
class TBaseTable : public QList<TTableField> {
 public:
  explicit TBaseTable(const QString& aTableName) : TableName(aTableName) {}

  // Appends a column when both texts are non-blank; they are kept as given (untrimmed).
  void AddField(const QString& aName, const QString& aParams);
  // Appends a key clause when Fields is not empty (a clause of blanks is kept, but
  // CreateTables writes no line for it).
  void AddIndex(const QString& Fields, TIndexType IndexType, TConflictClause ConflictClause);

  // The lines of the two statements.
  QStringList CheckLines() const;
  QStringList CreateLines() const;

  QString TableName;
  QList<TTableIndex> Indexes;
};

class TBaseValidator {
 public:
  TBaseValidator() = default;
  virtual ~TBaseValidator() = default;

  // Appends a new empty table and returns it (owned by Tables).
  TBaseTable* AddTable(const QString& aTableName);

  // True when "SELECT <every column> FROM <table> LIMIT 1" runs for every table. The first
  // failure ends the check with False; aErrorCode (when given) then receives SQLite's
  // result code of that failure (SQLITE_ERROR for a missing table or column).
  bool CheckBase(TSqlQuery& SQLQuery, int* aErrorCode = nullptr);
  // Creates every table in order; False at the first failure (earlier tables stay).
  bool CreateTables(TSqlQuery& SQLQuery);

  std::vector<std::unique_ptr<TBaseTable>> Tables;
};

// What ConnectDatabase found and did, for telling the user.
struct TConnectOutcome {
  bool Opened = false;    // the database is open with its schema
  bool InMemory = false;  // a database in memory stands in for a file that could not be used
  bool Replaced = false;  // the file was not usable: a new empty database took its place
  bool Damaged = false;   // the file is used as it is, though parts of it cannot be read
  bool ReadOnly = false;  // the database can be read but nothing can be written into it
  QString KeptCopy;       // the replaced or damaged file as kept beside; empty when none was
  int KeptRows = 0;       // rows of a replaced file that could still be read, copied into the new one
  int ErrorCode = 0;      // SQLite's code of the failure that left the file unused
};

// The resource that holds the empty database file from which a database is made.
inline constexpr const char* cBaseTemplateResource = "BaseTemplate";

// Opens the database file aPath on aConnection and makes sure it has aValidator's schema;
// what both data modules do on ConnectToBase. Never throws.
//   - missing file: the empty template is written there (stale "-journal", "-wal" and
//     "-shm" files of that name are removed first) and the tables are created;
//   - an existing file: a journal or write-ahead log beside it that cannot be its own (see
//     UBaseTable.cpp) is first set aside as "<name>-journal.bak" ("-wal.bak"), so another
//     database's pages are never applied to it; its own hot journal is rolled back as usual;
//   - a database with no tables at all: the tables are created in it;
//   - a file that is not a database, whose tables lack a declared column, that was cut to
//     0 bytes, or that was cut short (its size is not the whole pages its header counts):
//     it is kept beside as aPath + ".bak" (or aPath + ".<time>.bak" when that exists, with
//     its journal files moved along), replaced by the template and given the tables; every
//     row of it that can still be read whole (row by row, a damaged or missing page costing
//     its own rows) is copied into the new database. The kept file is read as it lies,
//     without any journal;
//   - a file with the schema that fails SQLite's quick check (a damaged page): it is used
//     as it is (every row that can still be read stays available), after a copy of it was
//     kept beside as aPath + ".bak" (or a free ".<time>.bak" name);
//   - a file that cannot be opened or read for any other reason (busy, locked, no
//     permission): False, the file is left alone and the connection stays closed.
// True when the database is open and has the schema. aOutcome (when given) says what was
// found: a database that opens but cannot be written (a read-only file or folder) is
// ReadOnly; a replaced or damaged file names its kept copy.
bool ConnectDatabase(TSqlConnection& aConnection, TSqlQuery& aQuery, TBaseValidator& aValidator,
                     const QString& aPath, TConnectOutcome* aOutcome = nullptr);
// An empty database in memory with aValidator's schema, standing in for a file that cannot
// be used: the program works, and nothing of it is kept. Never throws.
bool ConnectDatabaseInMemory(TSqlConnection& aConnection, TSqlQuery& aQuery, TBaseValidator& aValidator,
                             TConnectOutcome* aOutcome = nullptr);
