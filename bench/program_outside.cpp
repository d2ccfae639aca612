// The whole program as a user starts it, watched from outside through /proc. For each count:
// a home with that many complete torrents is made once (a one-file torrent of 16 KiB each,
// its data on disk, stored through the collection, checked once and closed, so the resume
// data is written), then the program is started on it (offscreen without a display; loopback
// only) and measured:
//   - settled: from the start to the beginning of the first 2 s in which the program used
//     under 5 % of a core (the list is up and its states known; the loading overlay goes
//     800 ms after the first tick, which this does not wait for),
//   - resident memory once settled, against the program with no torrents,
//   - CPU over 20 s of idle at once, and over 20 s after the first minute (libtorrent ticks
//     every torrent until it has had a minute without traffic),
//   - the close: "Закрыть" chosen through the whole-program test hook, until the process ends,
//   - resume files written from the start to the end (none should be: nothing changed),
//   - from the start until settled, the program's write calls and the bytes they wrote, and
//     the bytes its read calls read (/proc/PID/io: syscw, wchar, rchar), to see files written
//     or read again per torrent,
//   - main-thread stalls, from outside: every 5 ms the main thread's time on a core and
//     waiting for one (/proc/PID/task/PID/schedstat, the first two fields, in ns) and its
//     voluntary context switches (.../status) are read, from the start until the close
//     begins. A step is busy when the thread never went to sleep in it (no voluntary switch)
//     and ran or waited to run at least half of it: the kernel adds run time a tick (4 ms)
//     at a time, so a thread that ran the whole of a 5 ms step may show 4 ms of it, and time
//     the host takes from this virtual machine is not counted at all. A stall is a row of
//     busy steps: the main thread ran (or wanted to) all along and never came back to wait
//     in its event loop. Those over 50 ms are counted, with the longest, until settled and
//     over the idle minutes after, with when the longest began. The process's own start,
//     from the exec until the main thread is first seen waiting in poll (its event loop;
//     /proc/PID/task/PID/syscall), is shown apart and not counted: most of it is the loader
//     mapping and binding the program's libraries (Qt, ICU, ...), and none of it depends on
//     the torrents, so a count whose start grows beyond the empty program's does work there.
// Goals: memory <= 6 KiB per torrent beyond the empty program; idle <= 0.5 % of a core up to
// 10,000; settled within 1 s at 1000, 3 s at 10,000 and 8 s at 50,000; close within 2 s; no
// main-thread stall over 50 ms.
//
//   program_outside <path to MorvaneTorrent> [torrents ...] [--homes DIR]
//     default 1000 10000; homes are kept in DIR (default /tmp/mt-outside-homes) and reused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include "support/Seeder.h"
#include "torrent/UProgramData.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentData.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kDataBytes = 16 * 1024;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// HOME and the XDG folders under aHome, for this process and the program it starts.
void UseHome(const fs::path& aHome) {
  for (const char* sub : {"home", "config", "data", "runtime", "cache"}) fs::create_directories(aHome / sub);
  fs::permissions(aHome / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", (aHome / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (aHome / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (aHome / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (aHome / "runtime").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (aHome / "cache").c_str(), 1);
  // The program's single instance is per user: this home's starts keep to themselves.
  ::setenv("MORVANE_HANDOVER_SCOPE", aHome.c_str(), 1);
}

bool AllComplete(TTorrentCollection& aCollection) {
  for (const TTorrentTrackerPtr& t : aCollection.Items()) {
    t->RefreshInfo();
    if (!t->IsCompleted()) return false;
  }
  return true;
}

// The torrents of the home: data, .torrent files, rows; checked once and closed.
bool MakeHome(const fs::path& aHome, int aCount) {
  const fs::path downloads = aHome / "home" / "downloads";
  const fs::path torrents = aHome / "torrents";
  fs::create_directories(torrents);
  TTorrentData data;
  const QString folder = ProgramDataFolder();
  QDir().mkpath(folder);
  if (!data.ConnectToBase(folder + QStringLiteral("TorrentDatas.vxdb"))) return false;
  TTorrentCollection collection(data, RimeflowLibrary(), [](int) {});
  if (collection.Client().handle() == 0) return false;
  for (int i = 0; i < aCount; ++i) {
    const std::string name = "Торрент " + std::to_string(i);
    const fs::path content = downloads / name / "data.bin";
    mtengine::WriteRandomFile(content, kDataBytes, static_cast<std::uint32_t>(i + 1));
    const fs::path file = torrents / (std::to_string(i) + ".torrent");
    mtengine::MakeTorrent(downloads / name, file, 16 * 1024, lt::create_torrent::v1_only);
    const TTorrentTrackerPtr t = collection.AddTorrent(QString::fromStdString(file.string()),
                                                       QString::fromStdString(downloads.string()));
    if (!t) return false;
    collection.SetFileStasus(*t, 0, true, true);
  }
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  while (!AllComplete(collection)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

struct TSample {
  double cpuSeconds = 0;
  double rssKiB = 0;
};

// The process's counts of read and write calls and their bytes so far (/proc/PID/io).
struct TInOut {
  double readBytes = 0, writtenBytes = 0, writeCalls = 0;
};

TInOut InOut(qint64 aPid) {
  TInOut io;
  std::ifstream file("/proc/" + std::to_string(aPid) + "/io");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("rchar:", 0) == 0) io.readBytes = std::atof(line.c_str() + 6);
    if (line.rfind("wchar:", 0) == 0) io.writtenBytes = std::atof(line.c_str() + 6);
    if (line.rfind("syscw:", 0) == 0) io.writeCalls = std::atof(line.c_str() + 6);
  }
  return io;
}

TSample Sample(qint64 aPid) {
  TSample s;
  std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) stime = std::atoll(field.c_str());
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::atof(line.c_str() + 6);
  return s;
}

// Stretches of a main thread that kept running, seen from outside.
struct TStalls {
  int over50 = 0;  // stretches over 50 ms
  double longestMs = 0;
  double longestAtS = 0;  // when the longest began, from the start
};

// Samples the main thread every 5 ms on a thread of its own until Stop (see the top of the
// file), then finds its stalls: rows of busy steps.
class TMainThreadSampler {
 public:
  explicit TMainThreadSampler(qint64 aPid)
      : fTask("/proc/" + std::to_string(aPid) + "/task/" + std::to_string(aPid) + "/") {
    fSamples.reserve(1 << 15);
    fThread = std::thread([this] { Loop(); });
  }
  ~TMainThreadSampler() { Stop(); }
  void Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
  }
  // From the first sample until the main thread was first seen waiting in its event loop
  // (the whole sampling when it never was).
  double StartMs() const {
    if (fSamples.empty()) return 0;
    return std::chrono::duration<double, std::milli>(fSamples[First()].at - fSamples.front().at).count();
  }
  // The stalls that began within [aFrom, aTo), after the start.
  TStalls Stalls(Clock::time_point aFrom, Clock::time_point aTo) const {
    TStalls stalls;
    std::size_t i = First() + 1;
    while (i < fSamples.size()) {
      if (!Busy(i)) {
        ++i;
        continue;
      }
      const std::size_t first = i - 1;
      while (i < fSamples.size() && Busy(i)) ++i;
      const Clock::time_point begin = fSamples[first].at;
      if (begin < aFrom || begin >= aTo) continue;
      const double ms = std::chrono::duration<double, std::milli>(fSamples[i - 1].at - begin).count();
      if (ms > 50) ++stalls.over50;
      if (ms > stalls.longestMs) {
        stalls.longestMs = ms;
        stalls.longestAtS = std::chrono::duration<double>(begin - fSamples.front().at).count();
      }
    }
    return stalls;
  }

 private:
  struct TSample {
    Clock::time_point at;
    long long ranNs = 0, waitedNs = 0, sleeps = 0;
  };
  // The first sample that found the main thread waiting in poll (the last without one).
  std::size_t First() const { return std::min(fFirstWait, fSamples.empty() ? 0 : fSamples.size() - 1); }
  // The main thread waits in poll (x86-64: poll 7, ppoll 271).
  bool WaitsInPoll() const {
    std::FILE* f = std::fopen((fTask + "syscall").c_str(), "r");
    if (!f) return false;
    long number = -1;
    const int read = std::fscanf(f, "%ld", &number);
    std::fclose(f);
    return read == 1 && (number == 7 || number == 271);
  }
  // Step i (from sample i - 1 to i).
  bool Busy(std::size_t i) const {
    const TSample& a = fSamples[i - 1];
    const TSample& b = fSamples[i];
    const double wall = std::chrono::duration<double, std::nano>(b.at - a.at).count();
    const double used = static_cast<double>(b.ranNs - a.ranNs + b.waitedNs - a.waitedNs);
    return b.sleeps == a.sleeps && wall > 0 && used >= 0.5 * wall;
  }
  bool Read(TSample& aSample) const {
    std::FILE* f = std::fopen((fTask + "schedstat").c_str(), "r");
    if (!f) return false;
    const int read = std::fscanf(f, "%lld %lld", &aSample.ranNs, &aSample.waitedNs);
    std::fclose(f);
    if (read != 2) return false;
    f = std::fopen((fTask + "status").c_str(), "r");
    if (!f) return false;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, f))
      found = std::sscanf(line, "voluntary_ctxt_switches: %lld", &aSample.sleeps) == 1;
    std::fclose(f);
    return found;
  }
  void Loop() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!fStop) {
      TSample sample;
      if (!Read(sample)) break;
      sample.at = Clock::now();
      if (fFirstWait == kNone && WaitsInPoll()) fFirstWait = fSamples.size();
      fSamples.push_back(sample);
      next.tv_nsec += 5'000'000;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string fTask;
  std::vector<TSample> fSamples;
  std::size_t fFirstWait = kNone;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

struct TRun {
  double settledS = -1, rssKiB = 0, idlePercent = 0, idleLaterPercent = 0, closeS = -1;
  double rssLaterKiB = 0;  // after the first minute and its idle
  bool ended = false;
  int resumeWritten = 0;
  TInOut settledIo;                   // from the start until settled
  TStalls settledStalls, idleStalls;  // until settled; from then until the close
  double startMs = 0;                 // the process's start, until the main thread first slept
};

// Resume files of the engine written since aSince.
int ResumeFilesSince(const fs::path& aHome, fs::file_time_type aSince) {
  int written = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(aHome / "data" / "rimeflow" / "resume", ec))
    if (entry.is_regular_file(ec) && entry.last_write_time(ec) > aSince) ++written;
  return written;
}

TRun RunProgram(const QString& aProgram, const fs::path& aHome) {
  TRun run;
  UseHome(aHome);
  const QString menuFile = QString::fromStdString((aHome / "menu").string());
  QFile::remove(menuFile);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("RIMEFLOW_LISTEN"), QStringLiteral("127.0.0.1:0"));
  env.insert(QStringLiteral("MORVANE_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9"));
  env.insert(QStringLiteral("MORVANE_TEST_MENU_FILE"), menuFile);
  if (!env.contains(QStringLiteral("DISPLAY")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.setStandardOutputFile(QProcess::nullDevice());
  const auto writtenSince = fs::file_time_type::clock::now();
  const auto start = Clock::now();
  program.start(aProgram, {});
  if (!program.waitForStarted(10000)) return run;
  const qint64 pid = program.processId();
  TMainThreadSampler sampler(pid);

  // Settled: the first 2 s under 5 % of a core, in steps of 100 ms.
  constexpr auto kStep = std::chrono::milliseconds(100);
  std::vector<std::pair<Clock::time_point, double>> cpu;
  while (Seconds(Clock::now() - start) < 120) {
    std::this_thread::sleep_for(kStep);
    cpu.emplace_back(Clock::now(), Sample(pid).cpuSeconds);
    // 2 s back from now.
    size_t from = cpu.size();
    while (from > 0 && Seconds(cpu.back().first - cpu[from - 1].first) <= 2.0) --from;
    if (from == 0 || Seconds(cpu.back().first - cpu[from].first) < 1.9) continue;
    const double used = cpu.back().second - cpu[from].second;
    if (used < 0.05 * Seconds(cpu.back().first - cpu[from].first)) {
      run.settledS = Seconds(cpu[from].first - start);
      break;
    }
  }
  run.rssKiB = Sample(pid).rssKiB;
  run.settledIo = InOut(pid);

  auto idleOver20s = [pid] {
    const TSample from = Sample(pid);
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 100.0 * (Sample(pid).cpuSeconds - from.cpuSeconds) / Seconds(Clock::now() - begin);
  };
  run.idlePercent = idleOver20s();
  // libtorrent ticks every torrent until it has been a minute without traffic.
  const auto minute = start + std::chrono::seconds(65);
  if (Clock::now() < minute) std::this_thread::sleep_until(minute);
  run.idleLaterPercent = idleOver20s();
  run.rssLaterKiB = Sample(pid).rssKiB;
  sampler.Stop();
  const auto settledAt = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::max(0.0, run.settledS)));
  run.startMs = sampler.StartMs();
  run.settledStalls = sampler.Stalls(start, run.settledS >= 0 ? settledAt : Clock::now());
  run.idleStalls = sampler.Stalls(run.settledS >= 0 ? settledAt : Clock::now(), Clock::now());

  {
    // Written aside and moved in whole, so the program never finds it half written.
    QFile menu(menuFile + QStringLiteral(".new"));
    if (menu.open(QIODevice::WriteOnly)) menu.write(QStringLiteral("Закрыть").toUtf8());
    menu.close();
    QFile::rename(menu.fileName(), menuFile);
  }
  const auto closeStart = Clock::now();
  run.ended = program.waitForFinished(60000);
  run.closeS = Seconds(Clock::now() - closeStart);
  if (!run.ended) {
    program.kill();
    program.waitForFinished(5000);
  }
  run.resumeWritten = ResumeFilesSince(aHome, writtenSince);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: program_outside <path to MorvaneTorrent> [torrents ...] [--homes DIR]\n");
    return 2;
  }
  const QString program = QString::fromLocal8Bit(argv[1]);
  std::vector<int> counts;
  fs::path homes = "/tmp/mt-outside-homes";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--homes") == 0 && i + 1 < argc)
      homes = argv[++i];
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {1000, 10000};
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  UseHome(homes / "0");
  QCoreApplication app(argc, argv);

  for (int count : counts) {
    const fs::path home = homes / std::to_string(count);
    if (!fs::exists(home / "made")) {
      fs::remove_all(home);
      UseHome(home);
      std::printf("making a home of %d complete torrents in %s ...\n", count, home.c_str());
      std::fflush(stdout);
      if (!MakeHome(home, count)) {
        std::fprintf(stderr, "the home of %d torrents could not be made\n", count);
        return 1;
      }
      std::ofstream(home / "made") << count;
    }
  }

  fs::remove_all(homes / "0");
  const TRun empty = RunProgram(program, homes / "0");
  std::printf(
      "empty program: settled %.2f s, resident %.0f KiB, idle %.2f / %.2f %% of a core, close %.2f s, "
      "until settled %.0f write calls, start %.0f ms\n",
      empty.settledS, empty.rssKiB, empty.idlePercent, empty.idleLaterPercent, empty.closeS,
      empty.settledIo.writeCalls, empty.startMs);
  for (int count : counts) {
    const fs::path home = homes / std::to_string(count);
    UseHome(home);
    const TRun run = RunProgram(program, home);
    const double perTorrent = (run.rssKiB - empty.rssKiB) / count;
    const double settledGoal = count <= 1000 ? 1.0 : count <= 10000 ? 3.0 : 8.0;
    std::printf("%d torrents:\n", count);
    std::printf("  settled after           %6.2f s   (goal <= %.0f s at this count: %s)\n", run.settledS,
                settledGoal, run.settledS >= 0 && run.settledS <= settledGoal ? "pass" : "FAIL");
    std::printf("  resident memory         %6.1f KiB per torrent beyond the empty program (goal <= 6: %s)\n",
                perTorrent, perTorrent <= 6 ? "pass" : "FAIL");
    std::printf("  resident after a minute %6.1f KiB per torrent (what the start freed has gone back)\n",
                (run.rssLaterKiB - empty.rssLaterKiB) / count);
    std::printf("  idle, the first 20 s    %6.2f %% of a core\n", run.idlePercent);
    if (count <= 10000)
      std::printf("  idle after a minute     %6.2f %% of a core (goal <= 0.5 up to 10,000: %s)\n",
                  run.idleLaterPercent, run.idleLaterPercent <= 0.5 ? "pass" : "FAIL");
    else
      std::printf("  idle after a minute     %6.2f %% of a core\n", run.idleLaterPercent);
    std::printf("  close                   %6.2f s   (goal <= 2: %s)\n", run.closeS,
                run.ended && run.closeS <= 2 ? "pass" : "FAIL");
    std::printf("  resume files written    %6d     (goal 0: %s)\n", run.resumeWritten,
                run.resumeWritten == 0 ? "pass" : "FAIL");
    std::printf(
        "  until settled           %6.0f write calls, %.1f MiB written, %.1f MiB read by read calls\n",
        run.settledIo.writeCalls, run.settledIo.writtenBytes / 1048576.0,
        run.settledIo.readBytes / 1048576.0);
    const int stalls = run.settledStalls.over50 + run.idleStalls.over50;
    std::printf(
        "  main-thread stalls      %6d     over 50 ms (goal 0: %s): until settled %d, longest %.0f ms at "
        "%.2f s; "
        "idle %d, longest %.0f ms\n",
        stalls, stalls == 0 ? "pass" : "FAIL", run.settledStalls.over50, run.settledStalls.longestMs,
        run.settledStalls.longestAtS, run.idleStalls.over50, run.idleStalls.longestMs);
    std::printf(
        "  the process's start     %6.0f ms  until its main thread first waited in poll (empty program: "
        "%.0f)\n",
        run.startMs, empty.startMs);
    std::fflush(stdout);
  }
  return 0;
}
