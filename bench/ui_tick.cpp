// The main window's refresh ticks with many torrents, over the real engine (loopback only),
// on the offscreen platform, at the shortest refresh interval (100 ms):
//   - the longest time one tick handler held the main thread,
//   - the longest time the main thread stayed away from its event loop (the tick and the
//     refresh's hand-back included),
//   - paint events of the panels' texts, bar and buttons during refreshes that reported no
//     change (the spinner of a checking panel paints on its own clock and is not counted).
// Goals at 10,000: longest tick and longest hand-back <= 8 ms; a refresh with nothing
// changed paints nothing.
//
//   ui_tick [torrents] [ticks]      default 10000 and 100
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui_bench_support.h"

using namespace mtbench;

namespace {

// Counts paint events of what a refresh may change on a panel: its texts, bar and buttons.
// The spinner repaints on its own clock, and with it the corner of the delete button that it
// overlaps: neither is watched.
class TPaintCounter : public QObject {
 public:
  int paints = 0;
  void Watch(TPanelCollection* aList) {
    for (TTorrentPanel* p : aList->PanelsOnScreen()) {
      // The panel's parts, found by their object names.
      for (const char* name : {"LFileName", "LPercent", "LCompletedAndTotal", "LDownload", "LUpload",
                               "LWaiting", "PBDownload", "BStopResume", "BFolder", "BFiles", "InfoArea"})
        if (QWidget* w = p->findChild<QWidget*>(QString::fromLatin1(name))) w->installEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Paint) {
      ++paints;
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 100;
  const path root = InstallTempHome();
  QApplication app(argc, argv);

  OpenStoresWithTorrents(root, count, 10);
  const QString folder = ProgramDataFolder();
  ProgramData->ConnectToBase(folder + QStringLiteral("MainCfg.vxdb"));
  TProgramParams(ProgramData).SetRefreshInterval(100);

  if (!UseRealEngineQuietly()) return 1;
  auto* model = new TTorrentListModel();
  auto* window = NewMainWindowOverCore(*model);
  window->show();
  while (!window->RestoreDone() || !window->findChild<QWidget*>(QStringLiteral("pnl_Loading"))->isHidden())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  TPanelCollection* list = window->PanelList();
  QTimer* refresher = window->findChild<QTimer*>(QStringLiteral("TimerRefresher"));

  // Waits for the states to settle: a refresh that reports no change.
  bool settled = false;
  const QMetaObject::Connection settle =
      QObject::connect(&list->Model().Refresher(), &TPanelRefresher::Refreshed,
                       [&](const TRefreshChanges& c) { settled = c.empty(); });
  QElapsedTimer settling;
  settling.start();
  while (!settled && settling.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  QObject::disconnect(settle);

  // Paints from one hand-back to the next belong to the earlier one (its repaints, and the
  // tick between them).
  TPaintCounter paints;
  paints.Watch(list);
  int quietRefreshes = 0, changedRefreshes = 0, quietPaints = 0, paintsBefore = 0;
  bool previousQuiet = false;
  QObject::connect(&list->Model().Refresher(), &TPanelRefresher::Refreshed, [&](const TRefreshChanges& c) {
    if (previousQuiet) quietPaints += paints.paints - paintsBefore;
    paintsBefore = paints.paints;
    previousQuiet = c.empty();
    ++(c.empty() ? quietRefreshes : changedRefreshes);
  });

  // Times every tick from the timer's own signal: connected last, it runs right after the
  // window's handler, and the handler's start is the timer's previous return to the loop.
  std::vector<double> tickMs;
  QElapsedTimer sinceLoop;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] { sinceLoop.restart(); });
  QObject::connect(refresher, &QTimer::timeout, [&] { tickMs.push_back(sinceLoop.nsecsElapsed() / 1e6); });
  sinceLoop.start();
  probe.start();

  // Sorts every stay away from the event loop by what happened in it: a tick, a refresh's
  // hand-back (the refresh flag went down), or neither (painting, the system).
  double longestTickGap = 0, longestHandBack = 0, longestOther = 0;
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  size_t ticksSeen = 0;
  bool refreshing = list->Model().Refreshing();
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double gap = (now - last) / 1e6;
    last = now;
    const bool nowRefreshing = list->Model().Refreshing();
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
  auto verdict = [](bool ok) { return ok ? "pass" : "FAIL"; };
  std::printf("torrents %d, panels made %d, ticks %d at %d ms%s\n", list->PanelsCount(), list->PanelsMade(),
              ticks, refresher->interval(), settled ? "" : " (never settled)");
  std::printf("tick handler: median %.2f ms, longest %.2f ms (goal <= 8: %s)\n", median, tickMs.back(),
              verdict(tickMs.back() <= 8));
  std::printf(
      "longest stay away from the event loop: with a refresh hand-back %.2f ms (goal <= 8: %s), "
      "with a tick %.2f ms, with neither %.2f ms\n",
      longestHandBack, verdict(longestHandBack <= 8), longestTickGap, longestOther);
  std::printf("refreshes with nothing changed %d (with changes %d): panel paints in them %d (goal 0: %s)\n",
              quietRefreshes, changedRefreshes, quietPaints, verdict(quietRefreshes > 0 && quietPaints == 0));

  delete window;
  delete model;
  delete TorrentData;
  delete ProgramData;
  mtengine::fs::remove_all(root);
  return 0;
}
