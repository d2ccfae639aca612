// The engine alone, seeding many complete torrents with nothing to do, over the library's
// exports (no program around it, no peer; loopback only):
//   - N torrents of one 16 KiB file each, their data on disk: added and checked once, closed
//     (resume data written), then added again as a restart does;
//   - settled: from the restart's first add to the beginning of the first 500 ms in which the
//     process used under 5 % of a core (libtorrent has taken every torrent and checked its
//     resume data),
//   - heap in use per torrent once they all read complete (malloc's count of the bytes in
//     use, against the engine open with no torrent), and resident memory the same way;
//   - CPU of the process over 20 s at once, and over 20 s after the first minute (libtorrent
//     ticks a torrent every second until it has had a minute without traffic), with the share
//     of each thread (the engine names its own: rimeflow-alerts, rimeflow-adds).
// --plain runs the same torrents in a plain libtorrent session with default settings (loopback
// only, synchronous adds, no alerts read), for comparison. --hold S keeps the process idle S
// more seconds at the end, for a profiler (perf record -g -p PID); --no-idle leaves out the
// idle measures (for a heap profiler); --pause-each pauses every torrent right after its add
// in the restart, as the program's restore does for the torrents stored paused (the time of
// the adds then includes the pauses).
// Goal at 10,000: idle after the first minute <= 0.5 % of a core.
//
//   engine_idle [torrents] [--plain] [--hold S] [--no-idle] [--pause-each]      default 10000
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_status.hpp>

#include "rimeflow.h"
#include "support/Seeder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPiece = 16 * 1024;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double HeapKiB() {
  return static_cast<double>(mallinfo2().uordblks) / 1024.0;
}

double ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

// CPU seconds of every thread of the process, by thread name (threads of one name summed).
std::map<std::string, double> ThreadCpu() {
  std::map<std::string, double> cpu;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return cpu;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) stime = std::atoll(field.c_str());
    }
    cpu[name] += static_cast<double>(utime + stime) / tick;
  }
  ::closedir(dir);
  return cpu;
}

// Per cent of a core over `seconds` of waiting, for the whole process and by thread.
void ReportIdle(const char* label, int seconds) {
  const auto before = ThreadCpu();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = ThreadCpu();
  const double span = Seconds(Clock::now() - start);
  double total = 0;
  std::vector<std::pair<double, std::string>> shares;
  for (const auto& [name, used] : after) {
    const auto it = before.find(name);
    const double share = 100.0 * (used - (it == before.end() ? 0.0 : it->second)) / span;
    total += share;
    if (share > 0) shares.emplace_back(share, name);
  }
  std::sort(shares.rbegin(), shares.rend());
  std::printf("  idle, %-18s %6.2f %% of a core  (", label, total);
  for (std::size_t i = 0; i < shares.size() && i < 5; ++i)
    std::printf("%s%s %.2f", i ? ", " : "", shares[i].second.c_str(), shares[i].first);
  std::printf(")\n");
  std::fflush(stdout);
}

// One-file torrents over data written here; the piece hash is computed from the bytes.
std::vector<fs::path> MakeTorrents(const fs::path& work, int count) {
  std::vector<fs::path> torrents;
  for (int i = 0; i < count; ++i) {
    const std::string name = "t" + std::to_string(i);
    const std::vector<char> data = mtengine::RandomBytes(kPiece, static_cast<std::uint32_t>(i + 1));
    mtengine::WriteBytes(work / "downloads" / name / "data.bin", data);
    lt::file_storage storage;
    storage.add_file(name + "/data.bin", kPiece);
    lt::create_torrent maker(storage, kPiece, lt::create_torrent::v1_only);
    maker.set_hash(lt::piece_index_t(0), lt::hasher(data.data(), kPiece).final());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    torrents.push_back(work / "torrents" / (name + ".torrent"));
    mtengine::WriteBytes(torrents.back(), bytes);
  }
  return torrents;
}

std::uint32_t Add(std::uint32_t handle, const fs::path& folder, const fs::path& torrent) {
  const std::u16string f = mtengine::U16(folder.string());
  const std::u16string t = mtengine::U16(torrent.string());
  return AddTorrent(handle, f.c_str(), t.c_str(), 0);
}

double ProcessCpu() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Seconds from `start` to the first 500 ms (in steps of 100 ms) under 5 % of a core.
double Settled(Clock::time_point start) {
  std::vector<std::pair<Clock::time_point, double>> cpu{{Clock::now(), ProcessCpu()}};
  while (Seconds(Clock::now() - start) < 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cpu.emplace_back(Clock::now(), ProcessCpu());
    if (cpu.size() < 6) continue;
    const auto& from = cpu[cpu.size() - 6];
    if (cpu.back().second - from.second < 0.05 * Seconds(cpu.back().first - from.first))
      return Seconds(from.first - start);
  }
  return -1;
}

bool WaitComplete(const std::vector<std::uint32_t>& ids, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::size_t done = 0;  // ids before this one read complete
  while (Clock::now() < deadline) {
    for (; done < ids.size(); ++done) {
      TMyTorrent info{};
      if (!GetTorrentInfo(ids[done], &info) || info.DownSize != kPiece) break;
    }
    if (done == ids.size()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool gPauseEach = false;

void RunEngine(const fs::path& work, const std::vector<fs::path>& torrents, int hold, bool idle) {
  const fs::path downloads = work / "downloads";
  {
    const std::uint32_t handle = InitTrack(80, 6881);
    std::vector<std::uint32_t> ids;
    for (const fs::path& t : torrents) ids.push_back(Add(handle, downloads, t));
    if (!WaitComplete(ids, 900)) std::fprintf(stderr, "the first run never completed\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    CloseTrack(handle);
  }
  malloc_trim(0);
  const double heapBefore = HeapKiB();
  const double residentBefore = ResidentKiB();
  const auto start = Clock::now();
  const std::uint32_t handle = InitTrack(80, 6881);
  const double heapEmpty = HeapKiB();
  const double residentEmpty = ResidentKiB();
  std::vector<std::uint32_t> ids;
  for (const fs::path& t : torrents) {
    ids.push_back(Add(handle, downloads, t));
    if (gPauseEach) TorrentPause(ids.back());
  }
  const double added = Seconds(Clock::now() - start);
  const bool complete = WaitComplete(ids, 300);
  const double completeAfter = Seconds(Clock::now() - start);
  const double settled = Settled(start);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double n = static_cast<double>(torrents.size());
  std::printf("rimeflow, %zu seeding torrents\n", torrents.size());
  std::printf("  added in %.2f s, all complete after %.2f s%s, settled after %.2f s\n", added, completeAfter,
              complete ? "" : " (never)", settled);
  std::printf("  heap in use             %6.2f KiB per torrent (engine open: %+.0f KiB)\n",
              (HeapKiB() - heapEmpty) / n, heapEmpty - heapBefore);
  std::printf("  resident                %6.2f KiB per torrent (engine open: %+.0f KiB)\n",
              (ResidentKiB() - residentEmpty) / n, residentEmpty - residentBefore);
  if (idle) {
    ReportIdle("the first 20 s", 20);
    const auto minute = start + std::chrono::seconds(65);
    if (Clock::now() < minute) std::this_thread::sleep_until(minute);
    ReportIdle("after a minute", 20);
  }
  if (hold > 0) {
    std::printf("  holding %d s (pid %d)\n", hold, static_cast<int>(::getpid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(hold));
  }
  const auto closeStart = Clock::now();
  CloseTrack(handle);
  std::printf("  close                   %.2f s\n", Seconds(Clock::now() - closeStart));
}

void RunPlain(const fs::path& work, const std::vector<fs::path>& torrents, int hold, bool idle) {
  malloc_trim(0);
  const auto start = Clock::now();
  auto session = std::make_unique<lt::session>(lt::session_params(mtengine::LoopbackSettings()));
  const double heapEmpty = HeapKiB();
  const double residentEmpty = ResidentKiB();
  std::vector<lt::torrent_handle> handles;
  for (const fs::path& t : torrents) {
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(t.string());
    params.save_path = (work / "downloads").string();
    params.flags = lt::torrent_flags::seed_mode;
    handles.push_back(session->add_torrent(std::move(params)));
  }
  const double added = Seconds(Clock::now() - start);
  for (const lt::torrent_handle& h : handles) {
    while (h.status({}).state != lt::torrent_status::seeding)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double n = static_cast<double>(torrents.size());
  std::printf("plain libtorrent session (seed mode), %zu torrents\n", torrents.size());
  std::printf("  added in %.2f s, seeding after %.2f s\n", added, Seconds(Clock::now() - start) - 3);
  std::printf("  heap in use             %6.2f KiB per torrent\n", (HeapKiB() - heapEmpty) / n);
  std::printf("  resident                %6.2f KiB per torrent\n", (ResidentKiB() - residentEmpty) / n);
  if (idle) {
    ReportIdle("the first 20 s", 20);
    const auto minute = start + std::chrono::seconds(65);
    if (Clock::now() < minute) std::this_thread::sleep_until(minute);
    ReportIdle("after a minute", 20);
  }
  if (hold > 0) {
    std::printf("  holding %d s (pid %d)\n", hold, static_cast<int>(::getpid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(hold));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  int hold = 0;
  bool plain = false;
  bool idle = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0)
      plain = true;
    else if (std::strcmp(argv[i], "--no-idle") == 0)
      idle = false;
    else if (std::strcmp(argv[i], "--pause-each") == 0)
      gPauseEach = true;
    else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
      hold = std::atoi(argv[++i]);
    else
      count = std::max(1, std::atoi(argv[i]));
  }
  const fs::path work = mtengine::MakeTempDir("engine-idle");
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  const std::vector<fs::path> torrents = MakeTorrents(work, count);
  if (plain)
    RunPlain(work, torrents, hold, idle);
  else
    RunEngine(work, torrents, hold, idle);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
