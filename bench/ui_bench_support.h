#pragma once

// Shared by the main-window benchmarks: a temporary HOME, N stored torrents of F files in the
// program's torrent database (v1 torrents over missing data, made-up piece hashes), the
// main window over the real engine on loopback, and a heartbeat that measures how long the
// main thread stays away from its event loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>

#include "app/TProgramCore.h"
#include "components/nFMX_Trayicon.h"
#include "rimeflow.h"
#include "support/QuietTray.h"
#include "support/Seeder.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "torrent/UTorrentData.h"
#include "ui/UPanelCollection.h"
#include "ui/fm_UMain.h"

namespace mtbench {

using mtengine::fs::path;

// HOME, the XDG folders and the platform of this run; call before QApplication.
inline path InstallTempHome() {
  const path root = mtengine::MakeTempDir("mt-ui-bench");
  for (const char* sub : {"home", "config", "data", "runtime", "cache"})
    mtengine::fs::create_directories(root / sub);
  // The runtime folder is the user's private one: Qt warns about any other mode.
  mtengine::fs::permissions(root / "runtime", mtengine::fs::perms::owner_all,
                            mtengine::fs::perm_options::replace);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  return root;
}

// A v1 torrent of `files` files of 40000 bytes each, with made-up piece hashes.
inline std::vector<char> MakeTorrentBytes(int number, int files) {
  lt::file_storage storage;
  for (int f = 0; f < files; ++f)
    storage.add_file("Торрент " + std::to_string(number) + "/файл" + std::to_string(f) + ".bin", 40000);
  lt::create_torrent maker(storage, 16 * 1024, lt::create_torrent::v1_only);
  for (lt::piece_index_t p(0); p < lt::piece_index_t(maker.num_pieces()); ++p) {
    const std::string seed = std::to_string(number) + ":" + std::to_string(static_cast<int>(p));
    maker.set_hash(p, lt::hasher(seed).final());
  }
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), maker.generate());
  return bytes;
}

// Writes the .torrent files to `folder` and stores them as rows, every file chosen.
inline std::vector<path> StoreTorrents(const path& folder, const QString& dest, int count, int files) {
  std::vector<path> made;
  TorrentData->TorrConnection.StartTransaction();
  for (int i = 0; i < count; ++i) {
    const std::vector<char> bytes = MakeTorrentBytes(i, files);
    const path file = folder / ("t" + std::to_string(i) + ".torrent");
    mtengine::WriteBytes(file, bytes);
    made.push_back(file);
    TTorrentDataTestAccess::ExecTor(
        *TorrentData, QString::fromUtf8(cInsertTorrentSQL),
        {{QStringLiteral("T_Name"), QStringLiteral("stored")},
         {QStringLiteral("T_FlagCompleted"), false},
         {QStringLiteral("T_FlagPaused"), false},
         {QStringLiteral("T_TorrentFile"), QByteArray(bytes.data(), static_cast<int>(bytes.size()))},
         {QStringLiteral("T_DestPath"), dest},
         {QStringLiteral("T_AddDate"), AddDateNow()}});
    const qint64 id = TorrentData->TorrConnection.last_insert_rowid();
    for (int f = 0; f < files; ++f)
      TTorrentDataTestAccess::ExecFiles(*TorrentData, QString::fromUtf8(cInsertFileSQL),
                                        {{QStringLiteral("F_Torrent"), id},
                                         {QStringLiteral("F_Index"), f},
                                         {QStringLiteral("F_Selected"), true}});
  }
  TorrentData->TorrConnection.Commit();
  return made;
}

// Fresh databases (only the torrent one connected) in the temporary home's data folder, with
// `count` stored torrents of `files` files each, to be downloaded into root/downloads. Gives
// their .torrent files.
inline std::vector<path> OpenStoresWithTorrents(const path& root, int count, int files) {
  ProgramData = new TProgramData();
  TorrentData = new TTorrentData();
  const QString folder = ProgramDataFolder();
  mtengine::fs::create_directories(folder.toStdString());
  TorrentData->ConnectToBase(folder + QStringLiteral("TorrentDatas.vxdb"));
  const path dest = root / "downloads";
  mtengine::fs::create_directories(dest);
  return StoreTorrents(root, QString::fromStdString(dest.string()), count, files);
}

// The window's dependencies for a benchmark: the real engine, a quiet tray, and a collection
// whose end does not end the benchmark.
inline bool UseRealEngineQuietly() {
  // Links the engine library into the benchmark, so the binding finds it loaded.
  volatile auto keep = &GetTorrentsCount;
  (void)keep;
  if (!RimeflowLoadError().isEmpty()) {
    std::fprintf(stderr, "engine library: %s\n", qPrintable(RimeflowLoadError()));
    return false;
  }
  TFMain::Deps().MakeTrayBackend = [] { return std::make_unique<mttest::TQuietTray>(); };
  TProgramCore::Deps().MakeCollection = [] {
    return std::make_unique<TTorrentCollection>(*TorrentData, RimeflowLibrary(), [](int) {});
  };
  return true;
}

// The program's core started as the program starts it (the SQLite check, the settings store)
// and a main window over aModel with the core's restore, as the program makes them.
inline TFMain* NewMainWindowOverCore(TTorrentListModel& aModel) {
  TProgramCore core;
  if (!core.Start()) return nullptr;
  return new TFMain(aModel, core.Restore(aModel));
}

// Fires from the event loop every millisecond and keeps the longest gap between two firings:
// the longest time the main thread did not come back to its event loop. (A zero timer would
// keep a core busy that the engine's threads need while they restore.)
class THeartbeat {
 public:
  THeartbeat() {
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      const qint64 now = fClock.nsecsElapsed();
      fLongest = std::max(fLongest, now - fLast);
      fLast = now;
    });
  }
  void Start() {
    fClock.start();
    fLast = 0;
    fLongest = 0;
    fTimer.setTimerType(Qt::PreciseTimer);
    fTimer.start(1);
  }
  void Stop() { fTimer.stop(); }
  // Counts a stretch measured outside the loop (a constructor run before Start).
  void Note(double aMs) { fLongest = std::max(fLongest, static_cast<qint64>(aMs * 1e6)); }
  double LongestMs() const { return fLongest / 1e6; }

 private:
  QTimer fTimer;
  QElapsedTimer fClock;
  qint64 fLast = 0;
  qint64 fLongest = 0;
};

inline double MsSince(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - aStart).count();
}

}  // namespace mtbench
