// A restart of the program with many complete torrents: N torrents of 4 MiB each are downloaded
// state (complete data, resume data written by the engine at close), then a new engine and
// collection restore them over the same databases with no peer.
//
//   restart [torrents]     default 200
//
// Reports how long the restore takes until every torrent reads complete, and how many bytes
// were hashed meanwhile. Every piece on disk is damaged (one byte, size and time kept) before
// the restore, so a hashed piece cannot pass: the bytes hashed are the bytes that read missing
// once the engine has settled. Goal: all complete within 2 s, 0 bytes hashed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/Seeder.h"
#include "torrent/URimeflow.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentData.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTorrentBytes = 4u * 1024 * 1024;
constexpr int kPiece = 256 * 1024;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct TRun {
  std::unique_ptr<TTorrentData> data;
  std::unique_ptr<TTorrentCollection> coll;

  explicit TRun(const QString& aDatabase) {
    data = std::make_unique<TTorrentData>();
    if (!data->ConnectToBase(aDatabase)) throw std::runtime_error("cannot open the torrent database");
    coll = std::make_unique<TTorrentCollection>(*data, RimeflowLibrary(), [](int) {});
    if (coll->Client().handle() == 0) throw std::runtime_error("the engine did not start");
  }
  ~TRun() {
    coll.reset();  // closes the engine, which writes the resume data
    data.reset();
  }

  bool AllComplete() {
    bool all = true;
    for (const TTorrentTrackerPtr& t : coll->Items()) {
      t->RefreshInfo();
      all = all && t->IsCompleted();
    }
    return all;
  }

  std::uint64_t MissingBytes() {
    std::uint64_t missing = 0;
    for (const TTorrentTrackerPtr& t : coll->Items()) {
      t->RefreshInfo();
      const TTrackerValues v = t->Values();
      missing += v.TotalSize - v.DownSize;
    }
    return missing;
  }
};

bool WaitFor(TRun& aRun, int aSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(aSeconds);
  while (Clock::now() < deadline) {
    if (aRun.AllComplete()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return aRun.AllComplete();
}

void DamageEveryPiece(const fs::path& aFile) {
  const auto mtime = fs::last_write_time(aFile);
  std::fstream io(aFile, std::ios::in | std::ios::out | std::ios::binary);
  for (std::uint64_t at = kPiece / 2; at < kTorrentBytes; at += kPiece) {
    io.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(io.get());
    io.seekp(static_cast<std::streamoff>(at));
    io.put(static_cast<char>(~c));
  }
  io.close();
  fs::last_write_time(aFile, mtime);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const QString folder = home.path() + QLatin1Char('/') + QString::fromLatin1(name);
    QDir().mkpath(folder);
    qputenv(name, folder.toUtf8());
  }
  qputenv("RIMEFLOW_LISTEN", "127.0.0.1:0");
  QCoreApplication app(argc, argv);

  const fs::path work = home.path().toStdString();
  const fs::path downloads = work / "downloads";
  const QString database = home.path() + QStringLiteral("/TorrentDatas.vxdb");
  std::vector<QString> torrents;
  for (int i = 0; i < count; ++i) {
    const std::string name = "bench" + std::to_string(i);
    mtengine::WriteRandomFile(downloads / name / "data.bin", kTorrentBytes,
                              static_cast<std::uint32_t>(i + 1));
    const fs::path file = work / (name + ".torrent");
    mtengine::MakeTorrent(downloads / name, file, kPiece, lt::create_torrent::v1_only);
    torrents.push_back(QString::fromStdString(file.string()));
  }

  {
    // The earlier run: every torrent added over its complete data, checked once, then the
    // program ends.
    TRun first(database);
    for (const QString& torrent : torrents) {
      auto t = first.coll->AddTorrent(torrent, QString::fromStdString(downloads.string()));
      if (!t) return 1;
      first.coll->SetFileStasus(*t, 0, true, true);
    }
    if (!WaitFor(first, 600)) {
      std::fprintf(stderr, "the first run never completed\n");
      return 1;
    }
  }
  for (int i = 0; i < count; ++i) DamageEveryPiece(downloads / ("bench" + std::to_string(i)) / "data.bin");

  const auto start = Clock::now();
  TRun second(database);
  const auto restored = Clock::now();
  const bool complete = WaitFor(second, 60);
  const auto allComplete = Clock::now();
  // Long enough for the engine to have read back every torrent's resume data (and to have
  // checked any torrent it did not trust).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::uint64_t hashed = second.MissingBytes();

  std::printf("torrents            %d x %llu MiB\n", second.coll->Count(),
              static_cast<unsigned long long>(kTorrentBytes >> 20));
  std::printf("restore (collection) %.3f s\n", Seconds(restored - start));
  std::printf("all complete after  %.3f s%s\n", Seconds(allComplete - start), complete ? "" : " (never)");
  std::printf("bytes hashed        %llu\n", static_cast<unsigned long long>(hashed));
  std::printf("goal                all complete within 2 s, 0 bytes hashed: %s\n",
              complete && Seconds(allComplete - start) <= 2.0 && hashed == 0 ? "met" : "NOT met");
  return 0;
}
