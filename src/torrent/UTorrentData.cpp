#include "torrent/UTorrentData.h"

TTorrentData* TorrentData = nullptr;

qint64 DateTimeToAddDate(const QDateTime& aLocal) {
  if (!aLocal.isValid()) return 0;
  const QDate d = aLocal.date();
  const QTime t = aLocal.time();
  if (d.year() < 1980 || d.year() > 2107) return 0;
  const quint32 packed = (static_cast<quint32>(d.year() - 1980) << 25) |
                         (static_cast<quint32>(d.month()) << 21) | (static_cast<quint32>(d.day()) << 16) |
                         (static_cast<quint32>(t.hour()) << 11) | (static_cast<quint32>(t.minute()) << 5) |
                         static_cast<quint32>(t.second() / 2);
  return static_cast<qint64>(packed);
}

qint64 AddDateNow() {
  return DateTimeToAddDate(QDateTime::currentDateTime());
}

bool TTorrentData::IsSelectStatement(const QString& SQL) {
  return SQL.trimmed().toUpper().startsWith(QStringLiteral("SELECT"));
}

void ExecOnQuery(TSqlQuery& aQuery, const QString& SQL, const TSqlParams& aParams) {
  std::lock_guard<std::recursive_mutex> lock(aQuery.Connection().Mutex());
  aQuery.SetSQL(SQL);
  aQuery.SetParams(aParams);
  if (TTorrentData::IsSelectStatement(SQL))
    aQuery.Open();
  else
    aQuery.ExecSQL();
}

TTorrentData::TTorrentData() {
  DataModuleCreate();
}

TTorrentData::~TTorrentData() {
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
  files->AddIndex(QStringLiteral("F_Torrent, F_Index"), TIndexType::itPrimary, TConflictClause::ccReplace);
}

void TTorrentData::DataModuleDestroy() {
  BaseValidator.reset();
}

bool TTorrentData::ConnectToBase(const QString& BasePath) {
  std::lock_guard<std::recursive_mutex> lock(TorrConnection.Mutex());
  FilesQuery.Close();
  return ConnectDatabase(TorrConnection, TorrQuery, *BaseValidator, BasePath, &Outcome);
}

bool TTorrentData::ConnectInMemory() {
  std::lock_guard<std::recursive_mutex> lock(TorrConnection.Mutex());
  FilesQuery.Close();
  Outcome = TConnectOutcome();
  return ConnectDatabaseInMemory(TorrConnection, TorrQuery, *BaseValidator, &Outcome);
}

void TTorrentData::ExecTorQuery(const QString& SQL, const TSqlParams& aParams) {
  ExecOnQuery(TorrQuery, SQL, aParams);
}

void TTorrentData::ExecFilesQuery(const QString& SQL, const TSqlParams& aParams) {
  ExecOnQuery(FilesQuery, SQL, aParams);
}
