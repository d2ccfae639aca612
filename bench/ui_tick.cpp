// The main window's refresh ticks with many panels, over the real engine (loopback only),
// on the offscreen platform, at the shortest refresh interval (100 ms):
//   - the longest time one tick handler held the main thread,
//   - the longest time the main thread stayed away from its event loop (the tick and the
//     refresh's main-thread part included),
//   - paint events received by panels out of view.
// Goal: nothing holds the main thread longer than 16 ms; panels out of view paint nothing.
//
//   ui_tick [torrents] [ticks]      default 1000 and 200
#include "ui_bench_support.h"

#include <QEvent>
#include <set>

using namespace mtbench;

namespace {

// Counts paint events of the panels that lie out of view when they arrive.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(TPanelCollection* aList) : fList(aList) {}
  int outOfView = 0;
  int inView = 0;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Paint) {
      auto* panel = static_cast<TTorrentPanel*>(aWatched);
      (fList->InView(panel) ? inView : outOfView)++;
    }
    return false;
  }

 private:
  TPanelCollection* fList;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 200;
  const path root = InstallTempHome();
  QApplication app(argc, argv);

  ProgramData = new TProgramData();
  TorrentData = new TTorrentData();
  const QString folder = TFMain::DataFolder();
  mtengine::fs::create_directories(folder.toStdString());
  TorrentData->ConnectToBase(folder + QStringLiteral("TorrentDatas.vxdb"));
  ProgramData->ConnectToBase(folder + QStringLiteral("MainCfg.vxdb"));
  TProgramParams(ProgramData).SetRefreshInterval(100);
  const path dest = root / "downloads";
  mtengine::fs::create_directories(dest);
  StoreTorrents(root, QString::fromStdString(dest.string()), count, 10);

  if (!UseRealEngineQuietly()) return 1;
  auto* window = new TFMain();
  window->show();
  while (!window->RestoreDone() || !window->pnl_Loading->isHidden())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  TPanelCollection* list = window->PanelCollection;

  TPaintCounter paints(list);
  for (TTorrentPanel* p : list->PanelsOnScreen()) p->installEventFilter(&paints);

  // Times every tick from the timer's own signal: connected last, it runs right after the
  // window's handler, and the handler's start is the timer's previous return to the loop.
  std::vector<double> tickMs;
  QElapsedTimer sinceLoop;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] { sinceLoop.restart(); });
  QObject::connect(window->TimerRefresher, &QTimer::timeout,
                   [&] { tickMs.push_back(sinceLoop.nsecsElapsed() / 1e6); });
  sinceLoop.start();
  probe.start();

  // Sorts every stay away from the event loop by what happened in it: a tick, a refresh's
  // hand-back (the refresh flag went down), or neither (painting, the system).
  double longestTickGap = 0, longestHandBack = 0, longestOther = 0;
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  size_t ticksSeen = 0;
  bool refreshing = list->InnerRefreshDataFlag();
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double gap = (now - last) / 1e6;
    last = now;
    const bool nowRefreshing = list->InnerRefreshDataFlag();
    if (refreshing && !nowRefreshing)
      longestHandBack = std::max(longestHandBack, gap);
    else if (tickMs.size() != ticksSeen)
      longestTickGap = std::max(longestTickGap, gap);
    else
      longestOther = std::max(longestOther, gap);
    refreshing = nowRefreshing;
    ticksSeen = tickMs.size();
  });
  beat.start(0);
  while (static_cast<int>(tickMs.size()) < ticks) QApplication::processEvents(QEventLoop::AllEvents, 5);
  beat.stop();
  probe.stop();

  std::sort(tickMs.begin(), tickMs.end());
  const double median = tickMs[tickMs.size() / 2];
  std::printf("panels %d, ticks %d at %d ms\n", list->PanelsCount(), ticks,
              window->TimerRefresher->interval());
  std::printf("tick handler: median %.2f ms, longest %.2f ms (goal <= 16)\n", median, tickMs.back());
  std::printf(
      "longest stay away from the event loop: with a tick %.2f ms, with a refresh hand-back %.2f ms "
      "(goal <= 16), with neither %.2f ms\n",
      longestTickGap, longestHandBack, longestOther);
  std::printf("paint events: panels in view %d, panels out of view %d (goal 0)\n", paints.inView,
              paints.outOfView);

  delete window;
  delete TorrentData;
  delete ProgramData;
  mtengine::fs::remove_all(root);
  return 0;
}
