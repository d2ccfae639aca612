#pragma once

// The tests' seam into the torrent store: statements of a test's own (a row written the way
// an older program left it, a column read back) on the store's queries, which the program
// itself never reaches.

#include <QString>

#include "torrent/TSqlite.h"
#include "torrent/UTorrentData.h"

struct TTorrentDataTestAccess {
  // Runs SQL on the Torrents query (see ExecOnQuery): a SELECT's rows are read from the
  // query returned; close it when done.
  static TSqlQuery& ExecTor(TTorrentData& aData, const QString& SQL, const TSqlParams& aParams = {}) {
    aData.ExecTorQuery(SQL, aParams);
    return aData.TorrQuery;
  }
  // The same on the Files query.
  static TSqlQuery& ExecFiles(TTorrentData& aData, const QString& SQL, const TSqlParams& aParams = {}) {
    aData.ExecFilesQuery(SQL, aParams);
    return aData.FilesQuery;
  }
  static TSqlQuery& TorQuery(TTorrentData& aData) { return aData.TorrQuery; }
  static TSqlQuery& FileQuery(TTorrentData& aData) { return aData.FilesQuery; }
};
