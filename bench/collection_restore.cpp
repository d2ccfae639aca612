// The torrent collection's restore of N stored torrents over the real engine (loopback only),
// without a window, against the engine's own adds of the same .torrent files:
//   - engine adds: InitTrack, AddTorrent of every file, CloseTrack,
//   - the collection's restore: rows and file choices read, each torrent added and given its
//     stored state and file priorities.
// An untimed restore first writes the resume files, so both timed runs find the same ones.
// Goal: the restore costs little beyond the engine's adds (printed as a ratio).
//
//   collection_restore [torrents] [files]      default 2000 and 10
#include "rimeflow.h"
#include "ui_bench_support.h"

using namespace mtbench;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 10;
  const path root = InstallTempHome();
  QCoreApplication app(argc, argv);
  if (!UseRealEngineQuietly()) return 1;

  const std::vector<path> torrents = OpenStoresWithTorrents(root, count, files);
  const path dest = root / "downloads";

  auto restore = [] {
    return std::make_unique<TTorrentCollection>(*TorrentData, RimeflowLibrary(), [](int) {});
  };
  restore().reset();

  const std::uint32_t handle = InitTrack(80, 6881);
  if (handle == 0) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  const std::u16string save = mtengine::U16(dest.string());
  const auto addsStart = std::chrono::steady_clock::now();
  for (const path& t : torrents) AddTorrent(handle, save.c_str(), mtengine::U16(t.string()).c_str(), 0);
  const double addsMs = MsSince(addsStart);
  CloseTrack(handle);

  const auto restoreStart = std::chrono::steady_clock::now();
  auto restored = restore();
  const double restoreMs = MsSince(restoreStart);
  const int listed = restored->Count();
  restored.reset();

  std::printf("torrents %d x %d files, listed %d\n", count, files, listed);
  std::printf("engine adds alone:       %9.1f ms\n", addsMs);
  std::printf("collection restore:      %9.1f ms  (%.2f x the adds)\n", restoreMs, restoreMs / addsMs);

  delete TorrentData;
  delete ProgramData;
  mtengine::fs::remove_all(root);
  return 0;
}
