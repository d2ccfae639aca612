#include "app/MainWindowFactory.h"

#include <QApplication>
#include <functional>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "ui/dmt_morvane.h"
#include "ui/fm_UMain.h"

namespace {

// For the whole-program tests only: with MORVANE_TEST_MENU_FILE set, the window watches
// that file; when it appears, it is removed and the main menu's item of the text it holds
// (such as "Закрыть") is chosen, as a click on the item would; a message open at that time
// is closed first. The file's folder is watched by the system, so nothing wakes the program
// while no file comes (a measure of the idle program measures the program); where the folder
// cannot be watched it is looked at every 100 ms. A file found still empty is looked at again
// shortly. Without the variable nothing of this exists.
void WatchTestMenuFile(TFMain* aWindow) {
  const QString path = qEnvironmentVariable("MORVANE_TEST_MENU_FILE");
  if (path.isEmpty()) return;
  auto look = std::make_shared<std::function<void()>>();
  *look = [aWindow, path, weakLook = std::weak_ptr<std::function<void()>>(look)] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    if (text.isEmpty()) {
      // Being written: its text comes a moment later.
      if (auto again = weakLook.lock()) QTimer::singleShot(50, aWindow, [again] { (*again)(); });
      return;
    }
    file.remove();
    // The user answers an open message first, as the menu cannot be reached past it.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    aWindow->ChooseMainMenuItem(text);
  };
  auto* watcher = new QFileSystemWatcher(aWindow);
  if (watcher->addPath(QFileInfo(path).absolutePath())) {
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, aWindow, [look] { (*look)(); });
    QTimer::singleShot(0, aWindow, [look] { (*look)(); });  // a file there before the watch
    return;
  }
  delete watcher;
  auto* timer = new QTimer(aWindow);
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, aWindow, [look] { (*look)(); });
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
