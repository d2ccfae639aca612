// Adding a torrent of many files through the main window, over the real engine (loopback
// only) on the offscreen platform, for each count given:
//   - the engine's own preview of the torrent: the paused add, the read of every file record
//     and the removal, through the collection and without a window,
//   - from the file's choice to the add dialog shown (its list of files painted),
//   - from the click on "Принять" to the new panel on top of the list,
//   - the longest time the main thread stayed away from its event loop meanwhile.
// Goals at 20,000 files: the dialog within 0.3 s of the choice, the whole add under 1 s.
//
//   add_dialog_many_files [files ...]      default 2000 20000 100000
//   add_dialog_many_files --hold S files    keeps the dialog open S seconds before "Принять"
//                                           (on the platform of QT_QPA_PLATFORM, to look at it)
#include <cstring>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include "ui/UAddTorrentFlow.h"
#include "ui/dlg_AddTorrent.h"
#include "ui_bench_support.h"

using namespace mtbench;

namespace {

using Clock = std::chrono::steady_clock;

struct TRound {
  double previewMs = 0;  // the engine's preview without a window
  double dialogMs = 0;   // file chosen -> dialog painted
  double acceptMs = 0;   // "Принять" -> panel on top
  double stallMs = 0;
  int rows = 0;
  bool panelOnTop = false;
};

// Watches the add dialog: notes when its list is first painted after a showing and then
// clicks "Принять" from the event loop, as a user's click would arrive.
class TDialogWatch : public QObject {
 public:
  int holdMs = 0;
  Clock::time_point painted{};
  Clock::time_point accepted{};
  int rows = 0;

  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::Paint || painted != Clock::time_point{}) return false;
    auto* list = qobject_cast<TFileList*>(aWatched->parent());
    if (!list) return false;
    auto* dialog = qobject_cast<TFAddTorrent*>(list->window());
    if (!dialog || !dialog->isVisible()) return false;
    painted = Clock::now();
    rows = dialog->FilesCount();
    QTimer::singleShot(holdMs, dialog, [this, dialog] {
      accepted = Clock::now();
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("BApply")), Qt::LeftButton);
    });
    return false;
  }
};

double PreviewMs(TTorrentCollection& aCollection, const QString& aTorrent) {
  const auto start = Clock::now();
  const TTorrentTrackerPtr preview = aCollection.AddFakeTorrent(aTorrent);
  if (!preview) return -1;
  const auto count = static_cast<std::uint32_t>(preview->TorrentInfo().NumFiles);
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) bytes += preview->GetFileInfo(i).size;
  aCollection.DeleteFakeTorrent(preview);
  const double ms = MsSince(start);
  return bytes > 0 ? ms : -1;
}

TRound RunRound(TFMain& aWindow, const path& aRoot, int aNumber, int aFiles, int aHoldMs) {
  TRound round;
  const path file = aRoot / ("many" + std::to_string(aFiles) + ".torrent");
  mtengine::WriteBytes(file, MakeTorrentBytes(aNumber, aFiles));
  const QString torrent = QString::fromStdString(file.string());

  round.previewMs = PreviewMs(*aWindow.PanelList()->Model().TorrentCollection(), torrent);

  TDialogWatch watch;
  watch.holdMs = aHoldMs;
  qApp->installEventFilter(&watch);
  THeartbeat beat;
  beat.Start();
  const int panelsBefore = aWindow.PanelList()->PanelsCount();
  const auto chosen = Clock::now();
  // A path that names a file stands for the user's choice in the open-file dialog.
  aWindow.AddNewTorrent(torrent, QString());
  const auto done = Clock::now();
  beat.Stop();
  qApp->removeEventFilter(&watch);

  round.stallMs = beat.LongestMs();
  round.rows = watch.rows;
  if (watch.painted != Clock::time_point{})
    round.dialogMs = std::chrono::duration<double, std::milli>(watch.painted - chosen).count();
  if (watch.accepted != Clock::time_point{})
    round.acceptMs = std::chrono::duration<double, std::milli>(done - watch.accepted).count();
  round.panelOnTop = aWindow.PanelList()->PanelsCount() == panelsBefore + 1;
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  int holdMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
      holdMs = std::atoi(argv[++i]) * 1000;
    else
      counts.push_back(std::max(1, std::atoi(argv[i])));
  }
  if (counts.empty()) counts = {2000, 20000, 100000};
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const path root = InstallTempHome();
  if (holdMs > 0 && !platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
  QApplication app(argc, argv);
  if (!UseRealEngineQuietly()) return 1;
  OpenStoresWithTorrents(root, 0, 0);

  auto* model = new TTorrentListModel();
  auto* window = NewMainWindowOverCore(*model);
  window->show();
  while (!window->RestoreDone() || !window->PanelList() || !window->PanelList()->Model().TorrentCollection())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

  bool met = true;
  int number = 0;
  for (const int files : counts) {
    const TRound r = RunRound(*window, root, ++number, files, holdMs);
    const double whole = r.dialogMs + r.acceptMs;
    std::printf("%d files (%d rows in the dialog)%s\n", files, r.rows,
                r.panelOnTop ? "" : "  -- NO PANEL ADDED");
    std::printf("  engine's preview (add paused, read, remove): %8.1f ms\n", r.previewMs);
    std::printf("  file chosen -> dialog shown:                 %8.1f ms  (%.2f x the preview)\n", r.dialogMs,
                r.previewMs > 0 ? r.dialogMs / r.previewMs : 0.0);
    std::printf("  \"Принять\" -> panel on top:                   %8.1f ms\n", r.acceptMs);
    std::printf("  whole add (without the user's time):         %8.1f ms\n", whole);
    std::printf("  longest main-thread stall:                   %8.1f ms\n", r.stallMs);
    if (files == 20000) {
      const bool ok = r.panelOnTop && r.dialogMs > 0 && r.dialogMs <= 300 && whole < 1000;
      met = met && ok;
      std::printf("  goal: dialog <= 300 ms and whole add < 1000 ms: %s\n", ok ? "met" : "NOT met");
    }
    std::fflush(stdout);
  }

  delete window;
  delete model;
  delete TorrentData;
  delete ProgramData;
  TorrentData = nullptr;
  ProgramData = nullptr;
  mtengine::fs::remove_all(root);
  return met ? 0 : 1;
}
