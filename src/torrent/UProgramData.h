// The settings database "MainCfg.vxdb": named values as text in one table,
//   Options: O_ID integer primary key, O_Name varchar(100), O_Value varchar(400)
// with one row per name (SetOption keeps it so; no constraint does). The typed settings of
// TProgramParams are built on GetOption and SetOption. Names and values always reach SQL as
// bound parameters, so any text (quotes, Cyrillic, long) is stored exactly as given.
//
// Used on the main thread; the connection has the same lock as every TSqlConnection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QString>

#include "torrent/TSqlite.h"
#include "torrent/UBaseTable.h"
#include "torrent/UDatabase.h"

class TProgramData : public TDatabase {
 public:
  // Declares the schema (DataModuleCreate); the database is not opened yet.
  TProgramData();
  ~TProgramData() override;

  // ConnectToBase opens "<data folder>/MainCfg.vxdb" (see TDatabase).

  // Runs one statement on ProgQuery: a text that begins with "SELECT" (after trimming, in
  // any case) is opened, with its rows readable through ProgQuery until it is closed;
  // anything else runs as a command. Failures are raised as ESqlError.
  void ExecQuery(const QString& SQL, const TSqlParams& aParams = {});

  // The value stored under the name; "" when there is no row or its value is empty or
  // NULL. Does not look at the connection: a closed one raises ESqlError.
  QString GetOption(const QString& OptionName);
  // Stores the value under the name: updates the one row in place, or replaces none or
  // several rows by one. Nothing happens while the connection is closed. Failures are
  // raised as ESqlError.
  void SetOption(const QString& OptionName, const QString& OptionValue);
  // Counts what may have changed the stored options: every SetOption, every statement of
  // ExecQuery that is not a SELECT, every connect. A reader that keeps values in memory
  // takes them again once this has moved.
  std::uint64_t Revision() const { return fRevision.load(std::memory_order_relaxed); }

  TSqlConnection& ProgConnection = fConnection;
  TSqlQuery& ProgQuery = fQuery;

 protected:
  void DataModuleCreate();
  void DataModuleDestroy();
  void BeforeConnect() override { Changed(); }

 private:
  void Changed() { fRevision.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<std::uint64_t> fRevision{0};
};

// The process-wide instance; made and owned by the program main.
extern TProgramData* ProgramData;

// The program's data folder, "<roaming app data>/Vexa/MorvaneTorrent/": the two databases
// and the folder of add previews live there.
QString ProgramDataFolder();
