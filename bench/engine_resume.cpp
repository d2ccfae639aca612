// What the engine writes to its resume folder, how long its close takes and what it costs
// when nothing happens, over the library's exports (no program around it).
//
//   engine_resume [complete] [idle]     defaults 1000 and 10000
//
// 1. `complete` torrents of 64 KiB (four 16 KiB pieces) over their complete data: added and
//    checked once, closed (every torrent writes its resume file then), then a restart: every
//    torrent re-added, complete again, the engine left running for a while and closed. Counts
//    the resume files written (new or replaced) during the restart and at its close.
// 2. `idle` torrents without data or peers (made-up hashes): added, left to settle, closed.
//    Counts the files written at close and times the close.
// Each part also measures the process's CPU time over a few idle seconds.
//
// Goals: a restart of complete torrents writes no resume file; a close after nothing changed
// writes none and ends within 3 s; idle CPU under 1 % of a core.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchTorrents.h"
#include "rimeflow.h"
#include "support/Seeder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPiece = 16 * 1024;
constexpr std::uint64_t kTorrentBytes = 4 * kPiece;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Per cent of one core the process used over `seconds` of waiting.
double IdleCpu(int seconds) {
  const double before = CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 100.0 * (CpuSeconds() - before) / Seconds(Clock::now() - start);
}

// Waits until a whole second passes with the process under 10 % of a core (the adds and
// checks are over), at most `limit` seconds.
void Settle(int limit) {
  for (int i = 0; i < limit; ++i) {
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (CpuSeconds() - before < 0.1) return;
  }
}

using TStamps = std::map<std::string, std::pair<ino_t, std::int64_t>>;

TStamps ResumeStamps(const fs::path& folder) {
  TStamps stamps;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".resume") continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    stamps[entry.path().filename().string()] = {
        st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return stamps;
}

// Files new or replaced since `before`.
int Written(const TStamps& before, const TStamps& after) {
  int n = 0;
  for (const auto& [name, stamp] : after) {
    const auto it = before.find(name);
    if (it == before.end() || it->second != stamp) ++n;
  }
  return n;
}

std::uint32_t Open() {
  const std::uint32_t handle = InitTrack(80, 6881);
  if (!handle) {
    std::fprintf(stderr, "the engine did not start\n");
    std::exit(1);
  }
  return handle;
}

std::uint32_t Add(std::uint32_t handle, const fs::path& folder, const fs::path& torrent) {
  const std::u16string f = mtengine::U16(folder.string());
  const std::u16string t = mtengine::U16(torrent.string());
  return AddTorrent(handle, f.c_str(), t.c_str(), 0);
}

bool AllComplete(const std::vector<std::uint32_t>& ids) {
  for (std::uint32_t id : ids) {
    TMyTorrent info{};
    if (!GetTorrentInfo(id, &info) || info.DownSize != kTorrentBytes) return false;
  }
  return true;
}

bool WaitComplete(const std::vector<std::uint32_t>& ids, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (AllComplete(ids)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return AllComplete(ids);
}

const char* Met(bool met) {
  return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  const int complete = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int idle = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
  const fs::path work = mtengine::MakeTempDir("engine-resume");
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  const fs::path resume = work / "data" / "rimeflow" / "resume";

  // ---- 1. restart of complete torrents ----
  const fs::path downloads = work / "downloads";
  std::vector<fs::path> torrents;
  for (int i = 0; i < complete; ++i) {
    const fs::path content = downloads / ("t" + std::to_string(i));
    mtengine::WriteRandomFile(content / "data.bin", kTorrentBytes, static_cast<std::uint32_t>(i + 1));
    torrents.push_back(work / ("t" + std::to_string(i) + ".torrent"));
    mtengine::MakeTorrent(content, torrents.back(), kPiece, lt::create_torrent::v1_only);
  }
  {
    const std::uint32_t handle = Open();
    std::vector<std::uint32_t> ids;
    for (const fs::path& t : torrents) ids.push_back(Add(handle, downloads, t));
    if (!WaitComplete(ids, 600)) {
      std::fprintf(stderr, "the first run never completed\n");
      return 1;
    }
    Settle(120);  // every completion written before the close
    CloseTrack(handle);
  }
  const TStamps first = ResumeStamps(resume);

  const auto start = Clock::now();
  const std::uint32_t handle = Open();
  std::vector<std::uint32_t> ids;
  for (const fs::path& t : torrents) ids.push_back(Add(handle, downloads, t));
  const bool completeAgain = WaitComplete(ids, 120);
  const double completeAfter = Seconds(Clock::now() - start);
  Settle(60);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double restartCpu = IdleCpu(5);
  const TStamps running = ResumeStamps(resume);
  const auto closeStart = Clock::now();
  CloseTrack(handle);
  const double restartClose = Seconds(Clock::now() - closeStart);
  const TStamps closed = ResumeStamps(resume);
  const int writtenAtRestart = Written(first, running);
  const int writtenAtClose = Written(running, closed);

  std::printf("complete torrents         %d x %llu KiB, %zu resume files after the first run\n", complete,
              static_cast<unsigned long long>(kTorrentBytes >> 10), first.size());
  std::printf("  all complete after      %.3f s%s\n", completeAfter, completeAgain ? "" : " (never)");
  std::printf("  written at restart      %d resume files\n", writtenAtRestart);
  std::printf("  idle CPU                %.2f %% of a core\n", restartCpu);
  std::printf("  close                   %.3f s, %d resume files written\n", restartClose, writtenAtClose);
  std::printf("  goal                    restart writes no resume file: %s\n",
              Met(completeAgain && writtenAtRestart == 0));
  std::printf("  goal                    close after nothing changed writes none, within 3 s: %s\n",
              Met(writtenAtClose == 0 && restartClose <= 3.0));

  // ---- 2. many torrents, nothing happening ----
  const std::vector<fs::path> empty = mtbench::BenchTorrents(work / "bench", idle, 1);
  const TStamps before = ResumeStamps(resume);
  const auto addStart = Clock::now();
  const std::uint32_t idleHandle = Open();
  for (const fs::path& t : empty) Add(idleHandle, work / "nowhere", t);
  const double added = Seconds(Clock::now() - addStart);
  Settle(120);
  const double idleCpu = IdleCpu(5);
  const auto idleCloseStart = Clock::now();
  CloseTrack(idleHandle);
  const double idleClose = Seconds(Clock::now() - idleCloseStart);
  const int idleWritten = Written(before, ResumeStamps(resume));

  std::printf("torrents without data     %d, added in %.3f s\n", idle, added);
  std::printf("  idle CPU                %.2f %% of a core\n", idleCpu);
  std::printf("  close                   %.3f s, %d resume files written\n", idleClose, idleWritten);
  std::printf("  goal                    close after nothing changed writes none, within 3 s: %s\n",
              Met(idleWritten == 0 && idleClose <= 3.0));
  std::printf("  goal                    idle CPU under 1 %% of a core: %s\n",
              Met(idleCpu < 1.0 && restartCpu < 1.0));

  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
