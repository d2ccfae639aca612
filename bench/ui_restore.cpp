// The main window restoring stored torrents over the real engine (loopback only), on the
// offscreen platform, for each count given (in one run, so the ratios compare like with like):
//   - the collection's restore without a window (after an untimed first restore, so both
//     timed restores find the same resume files),
//   - the time from the window's creation to the end of the first refresh after the list
//     is full (the states of all torrents known),
//   - the longest time the main thread stayed away from its event loop meanwhile, the first
//     refresh's hand-back included,
//   - panels made and resident memory.
// Goals: window <= 1.25 x the restore without a window; no stall above 50 ms; the largest
// count costs at most 11 x the smallest when they are 1000 and 10,000.
//
//   ui_restore [torrents ...] [-f files]      default 1000 10000, 10 files
#include <atomic>
#include <ctime>

#include <sys/resource.h>
#include <cstring>
#include <map>
#include <thread>

#include "rimeflow.h"
#include "ui_bench_support.h"

using namespace mtbench;

namespace {

struct TRound {
  double bareMs = 0, windowMs = 0, stallMs = 0, kibPerTorrent = 0;
  int panels = 0;
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long ThreadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

double ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024.0) : 0;
}

TRound RunRound(int count, int files) {
  TRound round;
  const path root = InstallTempHome();
  OpenStoresWithTorrents(root, count, files);

  // Each restore runs on a thread of its own, as the window's does: the C library gives a
  // new thread its own heap, and the heap of a thread that ended goes to the next one, so the
  // timed restores all start from the same kind of heap. The time to open the database is
  // left out of both, as the window opens it before it starts its restore.
  double bareCpuMs = 0;
  long bareFaults = 0;
  auto restore = [&bareCpuMs, &bareFaults] {
    // From a freshly opened database, as the window's restore reads it.
    TorrentData->ConnectToBase(ProgramDataFolder() + QStringLiteral("TorrentDatas.vxdb"));
    std::unique_ptr<TTorrentCollection> made;
    std::thread([&] {
      const double cpuStart = ThreadCpuMs();
      const long faultsStart = ThreadPageFaults();
      made = std::make_unique<TTorrentCollection>(*TorrentData, RimeflowLibrary(), [](int) {});
      bareCpuMs = ThreadCpuMs() - cpuStart;
      bareFaults = ThreadPageFaults() - faultsStart;
    }).join();
    return made;
  };
  restore().reset();
  const auto bareStart = std::chrono::steady_clock::now();
  auto bare = restore();
  round.bareMs = MsSince(bareStart);
  bare.reset();

  // The window's own restore, timed where it runs.
  static std::atomic<double> windowRestoreMs{0}, windowRestoreCpuMs{0};
  static std::atomic<long> windowFaults{0};
  TProgramCore::Deps().MakeCollection = [] {
    const auto begin = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    const long faultsStart = ThreadPageFaults();
    auto made = std::make_unique<TTorrentCollection>(*TorrentData, RimeflowLibrary(), [](int) {});
    windowRestoreMs = MsSince(begin);
    windowRestoreCpuMs = ThreadCpuMs() - cpuStart;
    windowFaults = ThreadPageFaults() - faultsStart;
    return made;
  };
  const double before = ResidentKiB();
  THeartbeat beat;
  const auto start = std::chrono::steady_clock::now();
  auto* model = new TTorrentListModel();
  auto* window = NewMainWindowOverCore(*model);
  const double madeMs = MsSince(start);
  beat.Note(madeMs);
  const auto showStart = std::chrono::steady_clock::now();
  window->show();
  const double shownMs = MsSince(showStart);
  beat.Note(shownMs);
  beat.Start();
  bool connected = false;
  double handedMs = 0, filledMs = 0;
  while (round.windowMs == 0) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (handedMs == 0 && window->PanelList() && window->PanelList()->Model().TorrentCollection())
      handedMs = MsSince(start);
    if (filledMs == 0 && window->RestoreDone()) filledMs = MsSince(start);
    if (!connected && window->PanelList()) {
      connected = true;
      QObject::connect(&window->PanelList()->Model().Refresher(), &TPanelRefresher::Refreshed, window,
                       [&, window](const TRefreshChanges&) {
                         if (round.windowMs == 0 && window->RestoreDone()) round.windowMs = MsSince(start);
                       });
    }
  }
  beat.Stop();
  round.stallMs = beat.LongestMs();
  round.panels = window->PanelList()->PanelsMade();
  round.kibPerTorrent = (ResidentKiB() - before) / count;

  std::printf("torrents %d x %d files, panels made %d\n", count, files, round.panels);
  std::printf(
      "  restore without a window:            %9.1f ms  (%.1f ms of its thread's CPU, %ld page faults)\n",
      round.bareMs, bareCpuMs, bareFaults);
  std::printf("  window to the first refresh's end:   %9.1f ms  (%.2f x; goal <= 1.25: %s)\n", round.windowMs,
              round.windowMs / round.bareMs, round.windowMs <= 1.25 * round.bareMs ? "pass" : "FAIL");
  std::printf(
      "  the window's restore took %.1f ms (%.1f ms of its thread's CPU, %ld page faults); handed over at "
      "%.1f ms, list full at %.1f ms\n",
      windowRestoreMs.load(), windowRestoreCpuMs.load(), windowFaults.load(), handedMs, filledMs);
  std::printf("  the window was made in %.1f ms and shown in %.1f ms\n", madeMs, shownMs);
  std::printf("  longest main-thread stall:           %9.1f ms  (goal <= 50: %s)\n", round.stallMs,
              round.stallMs <= 50 ? "pass" : "FAIL");
  std::printf("  resident memory of the window, list and engine: %.1f KiB per torrent\n",
              round.kibPerTorrent);
  std::fflush(stdout);

  delete window;
  delete model;
  delete TorrentData;
  delete ProgramData;
  TorrentData = nullptr;
  ProgramData = nullptr;
  mtengine::fs::remove_all(root);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  int files = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc)
      files = std::atoi(argv[++i]);
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {1000, 10000};
  InstallTempHome();
  QApplication app(argc, argv);
  if (!UseRealEngineQuietly()) return 1;

  std::map<int, TRound> rounds;
  for (int count : counts) rounds[count] = RunRound(count, files);
  if (rounds.count(1000) && rounds.count(10000)) {
    const double ratio = rounds[10000].windowMs / rounds[1000].windowMs;
    std::printf("10,000 against 1000: %.2f x (goal <= 11: %s)\n", ratio, ratio <= 11 ? "pass" : "FAIL");
  }
  return 0;
}
