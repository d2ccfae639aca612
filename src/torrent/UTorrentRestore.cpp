// The restore of the stored torrents at start (TTorrentCollection::LoadFromBase): every row
// that can be read, a damaged table walked row by row, each .torrent handed to the engine
// through a file in memory (a scratch file on disk where there is none), the stored choice of
// files set again.
#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>

#include "common/TPrompt.h"
#include "common/u_Utils.h"
#include "platform/TFreeMemory.h"
#include "platform/TMemoryFile.h"
#include "torrent/TSqlite.h"
#include "torrent/UResumeSweep.h"
#include "torrent/UTorrentCollection.h"
#include "torrent/UTorrentData.h"
#include "torrent/UTorrentTexts.h"

using namespace torrenttexts;

namespace {

// Highest row id looked for one by one past a damaged part of the table's list.
constexpr qint64 kMaxProbedRowIds = 100000;

// Every stored torrent that can be read, oldest first, in one read of the table. A damaged
// table costs its damaged rows only: the row ids come from a walk of the table that needs
// none of the rows' contents, each row is then read on its own, and when the walk itself
// breaks off the ids past it are tried one by one. aUnreadable counts the rows that could not
// be read (at least 1 after a broken walk). Fails only when not even the table's highest id
// can be read.
std::vector<TStoredTorrent> ReadStoredTorrents(TTorrentData& aData, int& aUnreadable) {
  aUnreadable = 0;
  std::vector<TStoredTorrent> whole;
  if (aData.ReadAllTorrents(whole)) return whole;
  std::vector<qint64> ids;
  const bool walkBroken = !aData.ReadTorrentIds(ids);
  if (walkBroken) {
    const qint64 highest = aData.HighestTorrentId();
    const qint64 from = ids.empty() ? 1 : ids.back() + 1;
    for (qint64 id = from; id <= highest && id < from + kMaxProbedRowIds; ++id) ids.push_back(id);
  }

  std::vector<TStoredTorrent> rows;
  for (qint64 id : ids) {
    TStoredTorrent row;
    try {
      if (aData.ReadTorrent(id, row)) rows.push_back(std::move(row));
    } catch (const ESqlError&) {
      ++aUnreadable;
    }
  }
  if (walkBroken && aUnreadable == 0) aUnreadable = 1;
  // The order of cSelectTorrentsSQL.
  std::stable_sort(rows.begin(), rows.end(), [](const TStoredTorrent& a, const TStoredTorrent& b) {
    return a.addDate != b.addDate ? a.addDate < b.addDate : a.id < b.id;
  });
  return rows;
}

// Most torrents share a few save folders: every row of one folder is given that folder's one
// copy, which the restored trackers then keep. The copies read per row go with the rows.
void ShareSaveFolders(std::vector<TStoredTorrent>& aRows) {
  QSet<QString> folders;
  for (TStoredTorrent& row : aRows) {
    const auto kept = folders.constFind(row.destPath);
    if (kept != folders.cend())
      row.destPath = *kept;
    else
      folders.insert(row.destPath);
  }
}

std::vector<std::int64_t> ChoicesOf(const TStoredChoices& aAll, std::int32_t aId) {
  std::vector<std::int64_t> indexes;
  auto it = std::lower_bound(aAll.begin(), aAll.end(),
                             std::make_pair(aId, std::numeric_limits<std::int64_t>::min()));
  for (; it != aAll.end() && it->first == aId; ++it) indexes.push_back(it->second);
  return indexes;
}

}  // namespace

namespace {

bool WriteWhole(const QString& aPath, const QByteArray& aBytes) {
  QFile::remove(aPath);
  QFile file(aPath);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(aBytes) == aBytes.size() &&
         file.flush();
}

// The engine takes a .torrent only as a file. The restore hands each stored one over through
// one file in memory (TMemoryFile), rewritten for every row, so no file on disk is written
// and removed per torrent. The scratch file (the usual one in the data folder or, when that
// cannot be written, a file of this run in the system's temporary folder) is written once, up
// front, with the last row's torrent: it is what every restored tracker names. Without a file
// in memory each row goes through the scratch file instead.
class TScratchFile {
 public:
  explicit TScratchFile(QString aUsual) : fUsual(std::move(aUsual)) {}
  ~TScratchFile() {
    if (!fFallback.isEmpty()) QFile::remove(fFallback);
  }
  // The path holding aBytes; empty when no place could be written.
  QString Write(const QByteArray& aBytes) {
    if (!fUsualFailed) {
      if (WriteWhole(fUsual, aBytes)) return fUsual;
      fUsualFailed = true;
    }
    if (fFallback.isEmpty()) {
      QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/MorvaneTorrent-XXXXXX.torrent"));
      temp.setAutoRemove(false);
      if (!temp.open()) return QString();
      fFallback = temp.fileName();
    }
    return WriteWhole(fFallback, aBytes) ? fFallback : QString();
  }

 private:
  QString fUsual;
  QString fFallback;
  bool fUsualFailed = false;
};

}  // namespace

void TTorrentCollection::LoadFromBase() {
  try {
    TScratchFile scratchFile(ScratchFilePath());
    int unreadable = 0;
    int notRestored = 0;
    std::vector<TStoredTorrent> rows = ReadStoredTorrents(fData, unreadable);
    ShareSaveFolders(rows);
    // The file choices of all torrents in one read; per torrent only when that fails.
    const std::optional<TStoredChoices> allChoices = fData.ReadAllChoices();

    TMemoryFile memory;
    // The path every restored tracker keeps; it holds the last row's torrent.
    const QString lastScratch =
        memory.IsOpen() && !rows.empty() ? scratchFile.Write(rows.back().torrentFile) : QString();
    for (const TStoredTorrent& row : rows) {
      // One torrent that cannot be handed over costs that torrent only.
      QString handedOver;
      QString scratch = lastScratch;
      if (memory.IsOpen() && !lastScratch.isEmpty()) {
        if (memory.Write(row.torrentFile.constData(), static_cast<std::size_t>(row.torrentFile.size())))
          handedOver = memory.Path();
      } else {
        scratch = handedOver = scratchFile.Write(row.torrentFile);
      }
      if (handedOver.isEmpty()) {
        ++notRestored;
        continue;
      }

      auto t = std::make_shared<TTorrentTracker>();
      t->fCollection = this;
      t->fPathToTorrent = scratch;
      t->fPathToFile = row.destPath;
      t->fValues.IsPaused = row.paused;
      t->fValues.IsCompleted = row.completed;
      t->fBaseID = row.id;
      const std::uint32_t id = Client().addTorrent(row.destPath, handedOver);
      if (!IsNewEngineId(id)) continue;
      try {
        t->fHandle = id;
        TMyTorrent info{};
        Client().TorrentInfo(id, info);
        t->SetRecord(info);
        t->fDownSizeAtStart = info.DownSize;
        if (row.paused) Client().Pause(id);

        // The stored choice holds for paused torrents too, so a later resume fetches only
        // what the user chose. Each file gets its final priority in one step: a chosen file
        // never passes through "switched off", which would move its data around. A file
        // whose engine priority already says the same is left as it is (a raised priority
        // kept in the resume data stays raised).
        std::vector<bool> chosen(info.NumFiles, false);
        const auto choices = allChoices ? ChoicesOf(*allChoices, row.id) : fData.ReadChoices(row.id);
        for (const std::int64_t index : choices)
          if (index >= 0 && static_cast<std::uint64_t>(index) < info.NumFiles)
            chosen[static_cast<std::size_t>(index)] = true;
        for (std::uint32_t i = 0; i < info.NumFiles; ++i) {
          TMyFile file{};
          Client().FileInfo(id, i, file);
          if ((file.priority > 0) != chosen[i])
            SetFileStasus(*t, static_cast<std::int32_t>(i), chosen[i], false);
        }
        Append(t);
      } catch (...) {
        // Not left running in the engine where nothing could pause or delete it.
        try {
          Client().deleteTorrent(id);
        } catch (...) {
        }
      }
    }
    // Resume data no row stands for (a deletion cut short between its rows and the engine)
    // goes, once every row has been read and understood; a torrent not restored this time
    // keeps its own.
    if (unreadable == 0) {
      std::unordered_set<QString> keep;
      bool known = true;
      for (const TStoredTorrent& row : rows) {
        const std::optional<QStringList> keys = ResumeKeysOf(row.torrentFile);
        if (!keys) {
          known = false;
          break;
        }
        keep.insert(keys->begin(), keys->end());
      }
      if (known) SweepResumeFiles(EngineResumeFolder(), keep);
    }
    if (unreadable > 0) {
      Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(),
                               kLoadFailed.arg(kRowsUnreadable.arg(unreadable)));
    }
    if (notRestored > 0) {
      Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(),
                               kLoadFailed.arg(kRowsNotRestored.arg(notRestored).arg(kScratchFailed)));
    }
  } catch (const std::exception& e) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kLoadFailed.arg(ErrorText(e)));
  } catch (...) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kLoadFailed.arg(kInternalError));
  }
  // The rows, their torrent files and the pages read for them are gone: the room they took
  // goes back to the system instead of staying with the program for good.
  fData.TorrConnection.ReleaseMemory();
  ReturnFreeMemory();
}
