#include "app/MainWindowFactory.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include "ui/dmt_morvane.h"
#include "ui/fm_UMain.h"

namespace {

// For the whole-program tests only: with MORVANE_TEST_MENU_FILE set, the window watches
// that file; when it appears, it is removed and the main menu's item of the text it holds
// (such as "Закрыть") is chosen, as a click on the item would; a message open at that time
// is closed first. Without the variable
// nothing of this exists.
void WatchTestMenuFile(TFMain* aWindow) {
  const QString path = qEnvironmentVariable("MORVANE_TEST_MENU_FILE");
  if (path.isEmpty()) return;
  auto* timer = new QTimer(aWindow);
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, aWindow, [aWindow, path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    file.remove();
    // The user answers an open message first, as the menu cannot be reached past it.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    aWindow->ChooseMainMenuItem(text);
  });
  timer->start();
}

}  // namespace

TMainWindowSeam CreateMainWindow() {
  // The list of torrents belongs to the program, not to its window: it is freed once the
  // window is gone, and with it the torrent collection, which ends the run.
  auto* model = new TTorrentListModel();
  auto* window = new TFMain(*model);
  QObject::connect(window, &QObject::destroyed, [model] { delete model; });
  new TTorrStyle_DM(window);
  WatchTestMenuFile(window);
  return {window, [window] { window->EndFromOutside(); }};
}
