// Adding N torrents of 10 files one by one, through rimeflow's AddTorrent and through a plain
// libtorrent session's synchronous add_torrent of the same files, in one run and under the same
// load. Torrents are made locally over missing data; no network.
//
//   engine_add [N ...]     default 1000 2000; 3 rounds of each, the order alternating
//
// Each line is one run; the summary gives the best of each and the two ratios that matter:
// rimeflow / plain for the same N, and rimeflow's time for the largest N against the smallest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "BenchTorrents.h"
#include "rimeflow.h"

namespace {

using Clock = std::chrono::steady_clock;
using mtengine::fs::path;

constexpr int kFiles = 10;
constexpr int kRounds = 3;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every run starts from an empty resume folder, so no run finds resume data of an earlier one.
void FreshHome(const path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
}

// Seconds for the AddTorrent calls alone, and for closing the engine afterwards.
std::pair<double, double> ThroughRimeflow(const std::vector<path>& torrents, const path& target) {
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  const std::uint32_t handle = InitTrack(80, 6881);
  if (!handle) return {-1, -1};
  const std::u16string folder = mtengine::U16(target.string());
  std::vector<std::u16string> names;
  for (const path& file : torrents) names.push_back(mtengine::U16(file.string()));
  int failed = 0;
  const auto start = Clock::now();
  for (const std::u16string& name : names) {
    if (!AddTorrent(handle, folder.c_str(), name.c_str(), 0)) ++failed;
  }
  const double adds = Seconds(start);
  if (GetTorrentsCount() != torrents.size() + 1) ++failed;
  const auto closeStart = Clock::now();
  CloseTrack(handle);
  const double close = Seconds(closeStart);
  if (failed) std::fprintf(stderr, "rimeflow: %d adds failed\n", failed);
  return {failed ? -1 : adds, close};
}

double ThroughPlainSession(const std::vector<path>& torrents, const path& target) {
  lt::session session(lt::session_params(mtengine::LoopbackSettings(0)));
  const auto start = Clock::now();
  for (const path& file : torrents) {
    lt::add_torrent_params params;  // libtorrent's default flags
    params.ti = std::make_shared<lt::torrent_info>(file.string());
    params.save_path = target.string();
    session.add_torrent(std::move(params));
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 2000};
  std::sort(sizes.begin(), sizes.end());
  const path root = mtengine::MakeTempDir("engine-add");

  std::printf("making %d torrents of %d files...\n", sizes.back(), kFiles);
  const std::vector<path> all = mtbench::BenchTorrents(root / "torrents", sizes.back(), kFiles);

  std::map<int, double> bestPlain;
  std::map<int, double> bestEngine;
  int run = 0;
  for (const int n : sizes) {
    const std::vector<path> torrents(all.begin(), all.begin() + n);
    for (int round = 0; round < kRounds; ++round) {
      const bool plainFirst = round % 2 == 0;
      for (int side = 0; side < 2; ++side) {
        const path dir = root / ("run" + std::to_string(++run));
        FreshHome(dir / "home");
        if ((side == 0) == plainFirst) {
          const double s = ThroughPlainSession(torrents, dir / "data");
          std::printf("N=%5d  plain libtorrent  %8.3f s  %6.3f ms an add\n", n, s, s * 1000 / n);
          if (s > 0 && (!bestPlain.count(n) || s < bestPlain[n])) bestPlain[n] = s;
        } else {
          const auto [s, close] = ThroughRimeflow(torrents, dir / "data");
          std::printf("N=%5d  rimeflow          %8.3f s  %6.3f ms an add  (close %.2f s)\n", n, s,
                      s * 1000 / n, close);
          if (s > 0 && (!bestEngine.count(n) || s < bestEngine[n])) bestEngine[n] = s;
        }
        std::fflush(stdout);
        std::error_code ec;
        mtengine::fs::remove_all(dir, ec);
      }
    }
  }

  std::printf("\nbest of %d:\n", kRounds);
  bool ok = true;
  for (const int n : sizes) {
    if (!bestPlain.count(n) || !bestEngine.count(n)) {
      ok = false;
      continue;
    }
    std::printf("N=%5d  plain %8.3f s  rimeflow %8.3f s  rimeflow/plain %.3f\n", n, bestPlain[n],
                bestEngine[n], bestEngine[n] / bestPlain[n]);
  }
  if (ok && sizes.size() > 1) {
    const int small = sizes.front();
    const int large = sizes.back();
    std::printf("rimeflow N=%d / N=%d: %.3f (linear: %.3f)\n", large, small,
                bestEngine[large] / bestEngine[small], static_cast<double>(large) / small);
  }
  std::error_code ec;
  mtengine::fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
