// One refresh pass (GetTorrentInfo + GetFileInfo for every torrent and file) against an engine
// holding N torrents of F files each. Torrents are made locally over missing data; no network.
//
//   engine_refresh [maxTorrents]     default 1000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTorrents.h"
#include "rimeflow.h"

namespace {

using mtengine::fs::path;

// Times one pass over every engine id below GetTorrentsCount, skipping ids torrentIsOK rejects,
// and returns elapsed microseconds from the steady clock.
double RefreshPassMicros() {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sink = 0;
  const std::uint32_t count = GetTorrentsCount();
  for (std::uint32_t id = 0; id < count; ++id) {
    if (!torrentIsOK(id)) continue;
    TMyTorrent info;
    // Zeroed first because the result of GetTorrentInfo is not checked: if the call leaves the
    // record untouched, NumFiles stays 0 and the file loop is skipped.
    std::memset(&info, 0, sizeof(info));
    GetTorrentInfo(id, &info);
    sink += info.DownSize;
    for (std::uint32_t f = 0; f < info.NumFiles; ++f) {
      TMyFile file;
      GetFileInfo(id, f, &file);
      sink += file.Downloaded;
    }
  }
  const auto end = std::chrono::steady_clock::now();
  // Gives the summed sizes a visible use, so every field read in the pass counts; the all-ones
  // test practically never prints.
  if (sink == 0xFFFFFFFFFFFFFFFFull) std::puts("");
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0, which skips every size below.
  const int maxTorrents = argc > 1 ? std::atoi(argv[1]) : 1000;
  const path root = mtengine::MakeTempDir("engine-refresh");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);

  std::printf("%10s %8s %14s %14s %12s\n", "torrents", "files", "pass_us", "per_record_ns", "add_s");
  for (const int files : {1, 10, 100}) {
    for (const int torrents : {10, 100, 1000}) {
      if (torrents > maxTorrents) continue;
      // A fresh engine for each files and torrents pair, closed after its row is printed.
      const std::uint32_t handle = InitTrack(80, 6881);
      if (!handle) {
        std::fprintf(stderr, "engine did not start\n");
        return 1;
      }
      const std::vector<path> torrentFiles = mtbench::BenchTorrents(root / "torrents", torrents, files);
      const path data = root / ("data-" + std::to_string(files) + "-" + std::to_string(torrents));
      const auto addStart = std::chrono::steady_clock::now();
      for (const path& file : torrentFiles) {
        const std::u16string folder = mtengine::U16(data.string());
        const std::u16string name = mtengine::U16(file.string());
        if (!AddTorrent(handle, folder.c_str(), name.c_str(), 0)) std::fprintf(stderr, "add failed\n");
      }
      const double addSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - addStart).count();
      // Let the engine's own updates run alongside, as in the program.
      std::vector<double> passes;
      // Thirty-one passes, spaced 20 ms apart, are taken per pair.
      for (int i = 0; i < 31; ++i) {
        passes.push_back(RefreshPassMicros());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::sort(passes.begin(), passes.end());
      // After sorting, index 15 of 31 is the median.
      const double median = passes[passes.size() / 2];
      // One record per torrent plus one per file. For example, 100 torrents of 10 files gives 1100
      // records, so a 550 µs median prints 500 ns.
      const double records = static_cast<double>(torrents) * (files + 1);
      std::printf("%10d %8d %14.1f %14.1f %12.2f\n", torrents, files, median, median * 1000.0 / records,
                  addSeconds);
      std::fflush(stdout);
      CloseTrack(handle);
    }
  }
  // The error_code overload reports a failed removal in ec instead of throwing.
  std::error_code ec;
  mtengine::fs::remove_all(root, ec);
  return 0;
}
