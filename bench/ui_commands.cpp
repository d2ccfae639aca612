// The main window's bulk commands with many torrents, over the real engine (loopback only), on
// the offscreen platform, driven as a user does (the tool-bar buttons, the delete question
// answered), one after the other over stored paused torrents: "Запустить все", "Остановить все", "Удалить
// все". For each:
//   - the time from the click to the last row stored (the command has ended and the
//     torrent database holds what it did),
//   - the longest stretch the main thread gave no answer (a 1 ms heartbeat on its event loop).
// Goals at 10,000: "Удалить все" (torrents only) <= 2 s, the other two <= 1 s; no stretch over
// 100 ms.
//
// With "panel", one stored torrent of many files instead: its files panel opened (the time to
// its rows and the longest stretch), one file unticked (to the engine's priority and the
// stored choice) and the torrent deleted with its files from its panel's delete button.
//
//   ui_commands [torrents] [files]     default 10000; "files" deletes with the files
//   ui_commands panel [files]          default 100000
#include <cstring>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include "support/ScriptedPrompt.h"
#include "support/TorrentDataAccess.h"
#include "ui/UFilesPanel.h"
#include "ui/UTorrentPanel.h"
#include "ui_bench_support.h"

using namespace mtbench;

namespace {

int RowsWhere(const char* aSql) {
  TTorrentDataTestAccess::ExecTor(*TorrentData, QString::fromUtf8(aSql));
  TSqlQuery& q = TTorrentDataTestAccess::TorQuery(*TorrentData);
  const int n = q.Eof() ? 0 : q.Fields(0).AsInteger();
  q.Close();
  return n;
}

struct TRun {
  double ms = 0;
  double longestMs = 0;
  bool ended = false;
};

TRun Click(TFMain& aWindow, QAbstractButton* aButton, THeartbeat& aBeat,
           const std::function<bool()>& aStored) {
  TRun run;
  aBeat.Start();
  const auto start = std::chrono::steady_clock::now();
  QTest::mouseClick(aButton, Qt::LeftButton);
  QElapsedTimer limit;
  limit.start();
  while (limit.elapsed() < 300000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!aWindow.CommandBusy() && aStored()) {
      run.ended = true;
      break;
    }
  }
  run.ms = MsSince(start);
  aBeat.Stop();
  run.longestMs = aBeat.LongestMs();
  return run;
}

void Print(const char* aName, int aCount, const TRun& aRun, double aGoalMs) {
  std::printf(
      "%-40s at %6d: %9.1f ms to the last row stored (goal <= %.0f: %s), longest without an answer "
      "%7.1f ms (goal <= 100: %s)%s\n",
      aName, aCount, aRun.ms, aGoalMs, aRun.ms <= aGoalMs ? "pass" : "FAIL", aRun.longestMs,
      aRun.longestMs <= 100 ? "pass" : "FAIL", aRun.ended ? "" : " (never ended)");
  std::fflush(stdout);
}

// Runs the event loop until aDone (or 5 minutes) and gives the run's time and longest stretch.
TRun Until(THeartbeat& aBeat, const std::function<void()>& aAct, const std::function<bool()>& aDone) {
  TRun run;
  aBeat.Start();
  const auto start = std::chrono::steady_clock::now();
  aAct();
  QElapsedTimer limit;
  limit.start();
  while (limit.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (aDone()) {
      run.ended = true;
      break;
    }
  }
  run.ms = MsSince(start);
  aBeat.Stop();
  run.longestMs = aBeat.LongestMs();
  return run;
}

// The files panel of one torrent of aFiles files.
int FilesPanel(int argc, char** argv, int aFiles) {
  const path root = InstallTempHome();
  QApplication app(argc, argv);
  OpenStoresWithTorrents(root, 1, aFiles);
  ProgramData->ConnectToBase(ProgramDataFolder() + QStringLiteral("MainCfg.vxdb"));
  if (!UseRealEngineQuietly()) return 1;
  mttest::ScriptedPrompt prompt;
  prompt.ext1Answers.push_back([] { return 1; });  // "Удалить торрент и файлы"
  auto* model = new TTorrentListModel();
  TFMain* window = NewMainWindowOverCore(*model);
  if (!window) return 1;
  window->show();
  QElapsedTimer restoring;
  restoring.start();
  while ((!window->RestoreDone() || model->Count() == 0) && restoring.elapsed() < 300000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  // The panel that shows the torrent (others may wait as spares).
  TTorrentPanel* panel = nullptr;
  for (TTorrentPanel* p : window->findChildren<TTorrentPanel*>())
    if (p->TorrentTracker() && p->isVisible()) panel = p;
  if (!panel || model->Count() != 1) {
    std::fprintf(stderr, "the torrent was not restored\n");
    return 1;
  }
  SetPrompt(&prompt);
  const TTorrentTrackerPtr torrent = panel->TorrentTracker();
  THeartbeat beat;
  TFilesPanel* files = panel->FilesPanel();
  auto* button = panel->findChild<QPushButton*>(QStringLiteral("BFiles"));
  const TRun open = Until(
      beat, [&] { QTest::mouseClick(button, Qt::LeftButton); },
      [&] { return files->Filled() && files->RowCount() == aFiles; });
  Print("files panel opened", aFiles, open, 1e9);
  if (!open.ended) {
    std::fprintf(stderr, "rows %d, engine's count %u\n", files->RowCount(), torrent->TorrentInfo().NumFiles);
    return 1;
  }

  const int file = aFiles / 2;
  auto storedChoice = [&] {
    TSqlQuery& q = TTorrentDataTestAccess::ExecFiles(
        *TorrentData, QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = :I"),
        {{QStringLiteral("T"), torrent->BaseID()}, {QStringLiteral("I"), file}});
    const int chosen = q.Eof() ? -1 : q.Fields(0).AsInteger();
    q.Close();
    return chosen;
  };
  const TRun untick = Until(
      beat, [&] { files->Files()->SetChecked(file, false); },
      [&] { return !torrent->GetFileLaunched(file) && storedChoice() == 0; });
  Print("one file unticked", aFiles, untick, 1e9);

  auto* remove = panel->findChild<QPushButton*>(QStringLiteral("BDelete"));
  const TRun del = Until(
      beat, [&] { QTest::mouseClick(remove, Qt::LeftButton); },
      [&] { return !window->CommandBusy() && RowsWhere("SELECT COUNT(*) FROM Torrents") == 0; });
  Print("torrent deleted with its files", aFiles, del, 1e9);

  SetPrompt(nullptr);
  delete window;
  delete model;
  delete TorrentData;
  delete ProgramData;
  mtengine::fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "panel") == 0)
    return FilesPanel(argc, argv, argc > 2 ? std::atoi(argv[2]) : 100000);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool withFiles = argc > 2 && std::strcmp(argv[2], "files") == 0;
  const path root = InstallTempHome();
  QApplication app(argc, argv);

  OpenStoresWithTorrents(root, count, 10);
  // Every torrent comes back paused: "Запустить все" sets them downloading, "Остановить все"
  // pauses them again.
  TTorrentDataTestAccess::ExecTor(*TorrentData, QStringLiteral("UPDATE Torrents SET T_FlagPaused = 1"));
  const QString folder = ProgramDataFolder();
  ProgramData->ConnectToBase(folder + QStringLiteral("MainCfg.vxdb"));
  TProgramParams(ProgramData).SetMaxActiveTorrents(count * 2 + 10);

  if (!UseRealEngineQuietly()) return 1;
  mttest::ScriptedPrompt prompt;
  prompt.ext1Answers.push_back([withFiles] { return withFiles ? 1 : 2; });
  auto* model = new TTorrentListModel();
  // Restored as the program restores its torrents at start.
  TFMain* window = NewMainWindowOverCore(*model);
  if (!window) return 1;
  window->show();
  while (!window->RestoreDone() || !window->findChild<QWidget*>(QStringLiteral("pnl_Loading"))->isHidden())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  if (model->Count() != count) {
    std::fprintf(stderr, "%d of %d torrents restored\n", model->Count(), count);
    return 1;
  }
  SetPrompt(&prompt);
  TPanelCollection* list = window->PanelList();
  // Waits for the states to settle (checking over, every torrent downloading): a refresh
  // that reports no change.
  bool settled = false;
  const QMetaObject::Connection settle =
      QObject::connect(&list->Model().Refresher(), &TPanelRefresher::Refreshed,
                       [&](const TRefreshChanges& c) { settled = c.empty(); });
  QElapsedTimer settling;
  settling.start();
  while (!settled && settling.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  QObject::disconnect(settle);
  auto* stopAll = window->findChild<QPushButton*>(QStringLiteral("BStopAll"));
  auto* startAll = window->findChild<QPushButton*>(QStringLiteral("BStartAll"));
  auto* deleteAll = window->findChild<QPushButton*>(QStringLiteral("BDeleteAll"));
  while (!deleteAll->isEnabled()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  int downloading = 0;
  for (int i = 0; i < model->Count(); ++i)
    downloading += model->Row(i).status == TDownloadStatus::dsDownloading;
  std::printf("torrents %d, %d downloading%s\n", list->PanelsCount(), downloading,
              settled ? "" : " (never settled)");
  std::fflush(stdout);

  THeartbeat beat;
  // The rows stored paused are those the list shows paused.
  auto shownPaused = [model] {
    int n = 0;
    for (int i = 0; i < model->Count(); ++i) n += model->Row(i).status == TDownloadStatus::dsPaused ? 1 : 0;
    return n;
  };
  auto storedAsShown = [&] {
    return RowsWhere("SELECT COUNT(*) FROM Torrents WHERE T_FlagPaused <> 0") == shownPaused();
  };
  const TRun start = Click(*window, startAll, beat, storedAsShown);
  std::printf("shown paused after it: %d\n", shownPaused());
  Print("\"Запустить все\"", count, start, 1000);
  const TRun stop = Click(*window, stopAll, beat, storedAsShown);
  std::printf("shown paused after it: %d\n", shownPaused());
  Print("\"Остановить все\"", count, stop, 1000);
  const TRun del =
      Click(*window, deleteAll, beat, [] { return RowsWhere("SELECT COUNT(*) FROM Torrents") == 0; });
  Print(withFiles ? "\"Удалить все\" with files" : "\"Удалить все\" torrents only", count, del,
        withFiles ? 1e9 : 2000);

  SetPrompt(nullptr);
  delete window;
  delete model;
  delete TorrentData;
  delete ProgramData;
  mtengine::fs::remove_all(root);
  return 0;
}
