#pragma once

// Shared pieces of the tracker and collection tests: a prompt with scripted answers, a
// torrent database in the program's data folder, a fake engine that reads its torrents
// from small text files, and a tiny bencode writer for real .torrent files.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "common/u_Utils.h"
#include "support/FakeRimeflow.h"
#include "support/ScriptedPrompt.h"
#include "support/TempHome.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentData.h"

namespace mttest {

inline bool WriteBytes(const QString& aPath, const QByteArray& aBytes) {
  QDir().mkpath(QFileInfo(aPath).path());
  QFile f(aPath);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(aBytes) == aBytes.size();
}

inline QByteArray ReadBytes(const QString& aPath) {
  QFile f(aPath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- the fake engine's torrents, described by the .torrent file's own text ----
//
//   "name=Films\nfile=a\\one.bin:100:0\nfile=two.bin:50:50\n"   two files (path:size:downloaded)
//   "refuse"                                                   the engine gives id 0
//
// The fake reads the file during AddTorrent, like the real engine, so the restore's one
// scratch file can carry a different torrent for every row.
inline QByteArray FakeTorrentText(const QString& aName, const std::vector<FakeFile>& aFiles) {
  QString text = QStringLiteral("name=") + aName + QLatin1Char('\n');
  for (const FakeFile& f : aFiles)
    text += QStringLiteral("file=%1:%2:%3\n").arg(f.path).arg(f.size).arg(f.downloaded);
  return text.toUtf8();
}

// Installs onAdd on the fake: torrents come from the text above; a torrent of a name the
// engine already holds is refused, as the real engine refuses a torrent it holds.
inline void UseTextTorrents(FakeRimeflow& aFake) {
  aFake.onAdd = [&aFake](const QString&, const QString& aFile) -> std::optional<FakeTorrent> {
    const QByteArray bytes = ReadBytes(aFile);
    if (bytes.isEmpty() || bytes.startsWith("refuse")) return std::nullopt;
    FakeTorrent t;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (line.startsWith(QStringLiteral("name="))) t.name = line.mid(5);
      if (line.startsWith(QStringLiteral("file="))) {
        const QStringList parts = line.mid(5).split(QLatin1Char(':'));
        if (parts.size() != 3) continue;
        t.files.push_back(FakeFile{parts[1].toULongLong(), parts[0], 1, parts[2].toULongLong()});
      }
    }
    // The same torrent twice (same name here) is refused.
    for (const auto& [id, held] : aFake.torrents) {
      if (held.name == t.name) return std::nullopt;
    }
    return t;
  };
}

// ---- a torrent database in the program's data folder, fresh for every test ----

inline QString DataFolder() {
  return GetAppDataPath() + QStringLiteral("Vexa/MorvaneTorrent");
}

inline QString DatabasePath() {
  return DataFolder() + QStringLiteral("/TorrentDatas.vxdb");
}

// Reads one integer: the first column of the first row of aSQL (-1 when no row).
inline qint64 QueryInt(TTorrentData& aData, const QString& aSQL, const TSqlParams& aParams = {}) {
  TTorrentDataTestAccess::ExecTor(aData, aSQL, aParams);
  qint64 value = TTorrentDataTestAccess::TorQuery(aData).Eof()
                     ? -1
                     : TTorrentDataTestAccess::TorQuery(aData).Fields(0).AsLargeInt();
  TTorrentDataTestAccess::TorQuery(aData).Close();
  return value;
}

struct TStoredRow {
  qint64 addDate = 0;
  bool paused = false;
  bool completed = false;
  QByteArray torrentFile;
  QString destPath;
  std::vector<std::pair<int, bool>> files;  // recorded choices: (index, selected)
};

// Inserts a row as an earlier run would have left it; returns its T_ID.
inline qint64 InsertStoredRow(TTorrentData& aData, const TStoredRow& aRow) {
  TTorrentDataTestAccess::ExecTor(aData, QString::fromUtf8(cInsertTorrentSQL),
                                  {{QStringLiteral("T_Name"), QStringLiteral("stored")},
                                   {QStringLiteral("T_FlagCompleted"), aRow.completed},
                                   {QStringLiteral("T_FlagPaused"), aRow.paused},
                                   {QStringLiteral("T_TorrentFile"), aRow.torrentFile},
                                   {QStringLiteral("T_DestPath"), aRow.destPath},
                                   {QStringLiteral("T_AddDate"), aRow.addDate}});
  const qint64 id = QueryInt(aData, QString::fromUtf8(cLastInsertRowIdSQL));
  for (const auto& [index, selected] : aRow.files) {
    TTorrentDataTestAccess::ExecFiles(aData, QString::fromUtf8(cInsertFileSQL),
                                      {{QStringLiteral("F_Torrent"), id},
                                       {QStringLiteral("F_Index"), index},
                                       {QStringLiteral("F_Selected"), selected}});
  }
  return id;
}

// The fixture of most collection and tracker tests: a fresh database, the fake engine,
// the scripted prompt, and a collection whose end is recorded instead of ending the test.
struct CollectionFixture : ::testing::Test {
  FakeRimeflow fake;
  ScriptedPrompt prompt;
  std::unique_ptr<TTorrentData> data;
  std::unique_ptr<TTorrentCollection> coll;
  std::vector<int> exits;
  QString work;

  void SetUp() override {
    QDir(DataFolder()).removeRecursively();
    QDir().mkpath(DataFolder());
    data = std::make_unique<TTorrentData>();
    ASSERT_TRUE(data->ConnectToBase(DatabasePath()));
    SetPrompt(&prompt);
    work = MakeTempDir(QStringLiteral("work"));
  }
  void TearDown() override {
    coll.reset();
    SetPrompt(nullptr);
    data.reset();
  }

  void Open() {
    coll = std::make_unique<TTorrentCollection>(*data, fake.table(),
                                                [this](int aCode) { exits.push_back(aCode); });
    coll->SetDeleteTimings(TDeleteTimings{0, 0, 3, 0});
  }

  // A .torrent file for the fake engine in the work folder.
  QString TorrentFile(const QString& aName, const std::vector<FakeFile>& aFiles) {
    const QString path = work + QLatin1Char('/') + aName + QStringLiteral(".torrent");
    EXPECT_TRUE(WriteBytes(path, FakeTorrentText(aName, aFiles)));
    return path;
  }

  FakeTorrent& Engine(const TTorrentTrackerPtr& t) { return fake.torrents.at(t->TorrentID()); }

  qint64 TorrentRows() { return QueryInt(*data, QStringLiteral("SELECT COUNT(*) FROM Torrents")); }
  qint64 FileRows(qint64 aId) {
    return QueryInt(*data, QStringLiteral("SELECT COUNT(*) FROM Files WHERE F_Torrent = :F"),
                    {{QStringLiteral("F"), aId}});
  }
};

// ---- a tiny bencode writer for real .torrent files ----

class Bencode {
 public:
  static QByteArray Int(qint64 v) { return "i" + QByteArray::number(v) + "e"; }
  static QByteArray Str(const QByteArray& s) { return QByteArray::number(s.size()) + ":" + s; }
  static QByteArray List(const std::vector<QByteArray>& items) {
    QByteArray out = "l";
    for (const auto& i : items) out += i;
    return out + "e";
  }
  // Keys are written in sorted order, as bencode requires.
  static QByteArray Dict(const std::map<QByteArray, QByteArray>& items) {
    QByteArray out = "d";
    for (const auto& [k, v] : items) out += Str(k) + v;
    return out + "e";
  }
};

struct TRealFile {
  QString path;  // inside the torrent, "/" separated
  QByteArray content;
};

// A multi-file torrent over the given contents (16 KiB pieces), announcing to a loopback
// tracker that nobody answers.
inline QByteArray MakeRealTorrent(const QString& aName, const std::vector<TRealFile>& aFiles) {
  constexpr int kPiece = 16384;
  QByteArray all;
  std::vector<QByteArray> files;
  for (const TRealFile& f : aFiles) {
    all += f.content;
    std::vector<QByteArray> parts;
    for (const QString& p : f.path.split(QLatin1Char('/'))) parts.push_back(Bencode::Str(p.toUtf8()));
    files.push_back(
        Bencode::Dict({{"length", Bencode::Int(f.content.size())}, {"path", Bencode::List(parts)}}));
  }
  QByteArray pieces;
  for (qsizetype at = 0; at < all.size(); at += kPiece)
    pieces += QCryptographicHash::hash(all.mid(at, kPiece), QCryptographicHash::Sha1);
  const QByteArray info = Bencode::Dict({{"files", Bencode::List(files)},
                                         {"name", Bencode::Str(aName.toUtf8())},
                                         {"piece length", Bencode::Int(kPiece)},
                                         {"pieces", Bencode::Str(pieces)}});
  return Bencode::Dict({{"announce", Bencode::Str("http://127.0.0.1:9/announce")}, {"info", info}});
}

}  // namespace mttest
