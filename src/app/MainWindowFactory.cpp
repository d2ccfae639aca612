#include "app/MainWindowFactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "app/TProgramCore.h"
#include "ui/dmt_morvane.h"
#include "ui/fm_UMain.h"

namespace {

// For the whole-program tests only: with MORVANE_TEST_MENU_FILE set, the window watches
// that file; when it appears, it is removed and the main menu's item of the text it holds
// (such as "Закрыть") is chosen, as a click on the item would; a message open at that time
// is closed first. The file's folder is watched by the system, so nothing wakes the program
// while no file comes (a measure of the idle program measures the program); where the folder
// cannot be watched it is looked at every 100 ms. A file found still empty is looked at again
// shortly. A second line is the answer to the question the item asks: the button of that
// text is clicked once the question shows. Without the variable nothing of this exists.
// Clicks the shown button of text aAnswer, looking again every 10 ms (aTries times) until
// the question is up.
void AnswerSoon(QWidget* aWindow, const QString& aAnswer, int aTries) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>())
      if (button->isVisible() && button->text() == aAnswer) {
        button->click();
        return;
      }
  }
  if (aTries > 0)
    QTimer::singleShot(10, aWindow, [aWindow, aAnswer, aTries] { AnswerSoon(aWindow, aAnswer, aTries - 1); });
}

void WatchTestMenuFile(TFMain* aWindow) {
  const QString path = qEnvironmentVariable("MORVANE_TEST_MENU_FILE");
  if (path.isEmpty()) return;
  // Looks again shortly at a file found still empty.
  auto* again = new QTimer(aWindow);
  again->setSingleShot(true);
  again->setInterval(50);
  const auto look = [aWindow, path, again] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    if (text.isEmpty()) {
      again->start();  // being written: its text comes a moment later
      return;
    }
    file.remove();
    // The user answers an open message first, as the menu cannot be reached past it.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    const QStringList lines = text.split(QLatin1Char('\n'));
    aWindow->ChooseMainMenuItem(lines.front().trimmed());
    if (lines.size() > 1) AnswerSoon(aWindow, lines[1].trimmed(), 200);
  };
  QObject::connect(again, &QTimer::timeout, aWindow, look);
  auto* watcher = new QFileSystemWatcher(aWindow);
  if (watcher->addPath(QFileInfo(path).absolutePath())) {
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, aWindow, look);
    QTimer::singleShot(0, aWindow, look);  // a file there before the watch
    return;
  }
  delete watcher;
  auto* timer = new QTimer(aWindow);
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, aWindow, look);
  timer->start();
}

}  // namespace

TMainWindowSeam CreateMainWindow() {
  // The core first: without a usable SQLite the program ends here.
  TProgramCore core;
  if (!core.Start()) return {};
  // The list of torrents belongs to the program, not to its window: it is freed once the
  // window is gone, and with it the torrent collection, which ends the run.
  auto* model = new TTorrentListModel();
  auto* window = new TFMain(*model, core.Restore(*model));
  QObject::connect(window, &QObject::destroyed, [model] { delete model; });
  new TTorrStyle_DM(window);
  WatchTestMenuFile(window);
  return {window, [window] { window->EndFromOutside(); }};
}
