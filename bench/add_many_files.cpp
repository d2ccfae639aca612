// Adding one torrent of many small files through the collection, over the real engine and a
// torrent database on disk: the collection's AddTorrent alone (the engine add, with the
// torrent's row) against the whole add as "Принять" runs it, the add with the choice of every
// file given to the engine and recorded. Every seventh file is left unticked, so the engine hears real
// changes. No data behind the torrent, no network.
//
//   add_many_files [files] [--per-file]    default 20000; 3 rounds of each, the order alternating
//
// --per-file also times the choices recorded one file at a time (SetFileStasus with its own
// statement and disk sync per file), for comparison; slow on a disk.
//
// Goal: the whole add at most twice the engine add, and under 1 s for 20,000 files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>

#include "support/Seeder.h"
#include "support/TorrentDataAccess.h"
#include "torrent/URimeflow.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentData.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr std::int64_t kFileBytes = 1000;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "many/d<k>/f<i>.bin", a hundred files a folder, made-up piece hashes.
void MakeManyFilesTorrent(const fs::path& aFile, int aFiles) {
  lt::file_storage storage;
  for (int f = 0; f < aFiles; ++f)
    storage.add_file("many/d" + std::to_string(f / 100) + "/f" + std::to_string(f) + ".bin", kFileBytes);
  lt::create_torrent maker(storage, 16 * 1024, lt::create_torrent::v1_only);
  for (lt::piece_index_t p(0); p < lt::piece_index_t(maker.num_pieces()); ++p)
    maker.set_hash(p, lt::hasher(std::to_string(static_cast<int>(p))).final());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), maker.generate());
  mtengine::WriteBytes(aFile, bytes);
}

enum class TWay { EngineAdd, WholeAdd, PerFile };

const char* Name(TWay aWay) {
  switch (aWay) {
    case TWay::EngineAdd:
      return "engine add            ";
    case TWay::WholeAdd:
      return "whole add (choices)   ";
    case TWay::PerFile:
      return "add, choices per file ";
  }
  return "";
}

// One add into a fresh engine and database; the seconds it took, -1 on failure.
double OneAdd(TWay aWay, const fs::path& aRun, const QString& aTorrent, const std::vector<bool>& aChosen) {
  fs::create_directories(aRun / "home");
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const fs::path folder = aRun / "home" / name;
    fs::create_directories(folder);
    qputenv(name, QByteArray::fromStdString(folder.string()));
  }
  auto data = std::make_unique<TTorrentData>();
  if (!data->ConnectToBase(QString::fromStdString((aRun / "TorrentDatas.vxdb").string()))) return -1;
  auto coll = std::make_unique<TTorrentCollection>(*data, RimeflowLibrary(), [](int) {});
  if (coll->Client().handle() == 0) return -1;
  const QString dest = QString::fromStdString((aRun / "downloads").string());

  const auto start = Clock::now();
  const TTorrentTrackerPtr t =
      aWay == TWay::WholeAdd ? coll->AddTorrent(aTorrent, dest, aChosen) : coll->AddTorrent(aTorrent, dest);
  if (!t) return -1;
  if (aWay == TWay::PerFile)
    for (std::size_t i = 0; i < aChosen.size(); ++i)
      coll->SetFileStasus(*t, static_cast<std::int32_t>(i), aChosen[i], true);
  const double seconds = Seconds(start);

  if (aWay != TWay::EngineAdd) {
    TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("SELECT COUNT(*) FROM Files"));
    const qint64 rows = TTorrentDataTestAccess::TorQuery(*data).Fields(0).AsLargeInt();
    TTorrentDataTestAccess::TorQuery(*data).Close();
    if (rows != static_cast<qint64>(aChosen.size())) {
      std::fprintf(stderr, "%lld rows of choices, %zu expected\n", static_cast<long long>(rows),
                   aChosen.size());
      return -1;
    }
  }
  coll.reset();  // closes the engine
  data.reset();
  std::error_code ec;
  fs::remove_all(aRun, ec);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000;
  bool perFile = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--per-file") == 0)
      perFile = true;
    else
      files = std::max(1, std::atoi(argv[i]));
  }
  QTemporaryDir root;
  if (!root.isValid()) return 1;
  qputenv("RIMEFLOW_LISTEN", "127.0.0.1:0");
  QCoreApplication app(argc, argv);

  const fs::path work = root.path().toStdString();
  const fs::path torrent = work / "many.torrent";
  std::printf("making a torrent of %d files of %lld bytes...\n", files, static_cast<long long>(kFileBytes));
  MakeManyFilesTorrent(torrent, files);
  const QString torrentPath = QString::fromStdString(torrent.string());
  std::vector<bool> chosen(static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) chosen[static_cast<std::size_t>(i)] = i % 7 != 3;

  std::vector<TWay> ways{TWay::EngineAdd, TWay::WholeAdd};
  if (perFile) ways.push_back(TWay::PerFile);
  std::vector<double> best(ways.size(), -1);
  int run = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<TWay> order = ways;
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    for (const TWay way : order) {
      const double s = OneAdd(way, work / ("run" + std::to_string(++run)), torrentPath, chosen);
      std::printf("%s %8.3f s\n", Name(way), s);
      std::fflush(stdout);
      const auto at = static_cast<std::size_t>(std::find(ways.begin(), ways.end(), way) - ways.begin());
      if (s > 0 && (best[at] < 0 || s < best[at])) best[at] = s;
    }
  }

  std::printf("\nbest of %d, %d files:\n", kRounds, files);
  for (std::size_t i = 0; i < ways.size(); ++i) std::printf("%s %8.3f s\n", Name(ways[i]), best[i]);
  if (best[0] <= 0 || best[1] <= 0) {
    std::printf("goal                   NOT met (a run failed)\n");
    return 1;
  }
  const double ratio = best[1] / best[0];
  std::printf("whole / engine add     %8.2f x\n", ratio);
  if (perFile && best[2] > 0) std::printf("per file / whole add   %8.1f x\n", best[2] / best[1]);
  const bool met = ratio <= 2.0 && best[1] < 1.0;
  std::printf("goal                   whole add <= 2x the engine add and under 1 s: %s\n",
              met ? "met" : "NOT met");
  return 0;
}
