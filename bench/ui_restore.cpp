// The main window restoring stored torrents over the real engine (loopback only), on the
// offscreen platform:
//   - the engine's bare AddTorrent time for the same .torrent files,
//   - the time from the window's creation to the full list (every panel made and filled),
//   - the longest time the main thread stayed away from its event loop meanwhile.
// Goals: full list <= 1.5 x the bare adds; no main-thread stall above 100 ms.
//
//   ui_restore [torrents] [files]      default 1000 and 10
#include "ui_bench_support.h"

#include "rimeflow.h"

using namespace mtbench;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 10;
  const path root = InstallTempHome();
  QApplication app(argc, argv);

  ProgramData = new TProgramData();
  TorrentData = new TTorrentData();
  const QString folder = TFMain::DataFolder();
  mtengine::fs::create_directories(folder.toStdString());
  TorrentData->ConnectToBase(folder + QStringLiteral("TorrentDatas.vxdb"));
  const path dest = root / "downloads";
  mtengine::fs::create_directories(dest);
  const std::vector<path> torrents = StoreTorrents(root, QString::fromStdString(dest.string()), count, files);

  // The bare adds, then every torrent out again (its resume data with it).
  const std::uint32_t handle = InitTrack(80, 6881);
  if (handle == 0) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  const std::u16string save = mtengine::U16(dest.string());
  std::vector<std::uint32_t> ids;
  const auto bareStart = std::chrono::steady_clock::now();
  for (const path& t : torrents)
    ids.push_back(AddTorrent(handle, save.c_str(), mtengine::U16(t.string()).c_str(), 0));
  const double bareMs = MsSince(bareStart);
  for (std::uint32_t id : ids) DeleteTorrent(handle, id);
  CloseTrack(handle);

  if (!UseRealEngineQuietly()) return 1;
  THeartbeat beat;
  const auto start = std::chrono::steady_clock::now();
  auto* window = new TFMain();
  const double constructMs = MsSince(start);
  const auto showStart = std::chrono::steady_clock::now();
  window->show();
  const double showMs = MsSince(showStart);
  beat.Start();
  beat.Note(constructMs);
  beat.Note(showMs);
  double restoredMs = 0;
  while (!window->RestoreDone()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (restoredMs == 0 && window->PanelCollection && window->PanelCollection->TorrentCollection())
      restoredMs = MsSince(start);
  }
  const double fullMs = MsSince(start);
  beat.Stop();

  const int panels = window->PanelCollection ? window->PanelCollection->PanelsCount() : 0;
  std::printf("torrents %d x %d files, panels made %d\n", count, files, panels);
  std::printf("bare AddTorrent of all:      %9.1f ms\n", bareMs);
  std::printf("window construction:         %9.1f ms\n", constructMs);
  std::printf("window first showing:        %9.1f ms\n", showMs);
  std::printf("engine restore done at:       %9.1f ms\n", restoredMs);
  std::printf("creation to full list:       %9.1f ms  (%.2f x bare; goal <= 1.5)\n", fullMs, fullMs / bareMs);
  std::printf("longest main-thread stall:   %9.1f ms  (goal <= 100)\n", beat.LongestMs());

  delete window;
  delete TorrentData;
  delete ProgramData;
  mtengine::fs::remove_all(root);
  return 0;
}
