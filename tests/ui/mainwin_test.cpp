// The main window over the fake engine, on the offscreen platform: the restored list, the
// panels' states and texts, their buttons, the files panel, the totals, the refresh while
// panels go, the power-off countdown and the start without SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <atomic>

#include "common/u_Utils.h"
#include "components/FMX_Controls.h"
#include "components/FMX_FileList.h"
#include "components/Wait_Control.h"
#include "components/nFMX_Trayicon.h"
#include "support/FileRows.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UStorageTrouble.h"
#include "ui/UBitmapListAnimation.h"
#include "ui/UFilesPanel.h"
#include "ui/ppfm_PanelMenu.h"

using namespace mttest;

namespace {

struct TStored {
  QString name;
  std::vector<FakeFile> files;
  bool paused = false;
  bool completed = false;
};

// Hands every event that reaches a watched object to a function.
class TEventProbe : public QObject {
 public:
  explicit TEventProbe(std::function<void(QObject*, QEvent*)> aSeen) : fSeen(std::move(aSeen)) {}

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    fSeen(aWatched, aEvent);
    return false;
  }

 private:
  std::function<void(QObject*, QEvent*)> fSeen;
};

struct MainWindow : MainWindowFixture {
  FakeRimeflow fake;

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
  }

  // Stored rows as an earlier run left them, the first oldest.
  void Store(const std::vector<TStored>& aRows) {
    qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    for (const TStored& r : aRows) {
      TStoredRow row;
      row.addDate = date;
      date += 1 << 16;  // one day later
      row.paused = r.paused;
      row.completed = r.completed;
      row.torrentFile = FakeTorrentText(r.name, r.files);
      row.destPath = MakeTempDir(QStringLiteral("dl"));
      for (int i = 0; i < static_cast<int>(r.files.size()); ++i) row.files.emplace_back(i, true);
      InsertStoredRow(*TorrentData, row);
    }
  }

  FakeTorrent& Engine(const QString& aName) {
    for (auto& [id, t] : fake.torrents)
      if (t.name == aName) return t;
    throw std::runtime_error("no such torrent");
  }

  void OpenFake() { Open(fake.table()); }

  qint64 TorrentRowsLeft() { return QueryInt(*TorrentData, QStringLiteral("SELECT COUNT(*) FROM Torrents")); }
  // The settings as the window will read them, written before it is made.
  TProgramParams& ProgramParamsForSetup() {
    if (!setupParams) setupParams = std::make_unique<TProgramParams>(ProgramData);
    return *setupParams;
  }
  std::unique_ptr<TProgramParams> setupParams;
};

const std::vector<FakeFile> kOneFile{{1000, QStringLiteral("data.bin"), 1, 0}};

TEST_F(MainWindow, StoredTorrentsShowNewestFirstWithTheirStatesAndTexts) {
  Store({{QStringLiteral("Старый"), kOneFile, true, false},
         {QStringLiteral("Готовый"), {{4096, QStringLiteral("Готовый\\фильм.mkv"), 1, 4096}}, false, true},
         {QStringLiteral("Новый"), {{2048, QStringLiteral("n.bin"), 1, 512}}, false, false}});
  OpenFake();
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Новый")).seeds = 2;
    Engine(QStringLiteral("Новый")).downloadRate = 3000;
    Engine(QStringLiteral("Готовый")).uploadRate = 700;
  }
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());

  std::vector<QString> names;
  for (TTorrentPanel* p : List().PanelsOnScreen()) names.push_back(p->TorrentTracker()->Name());
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Новый"), QStringLiteral("Готовый"),
                                         QStringLiteral("Старый")}));

  TTorrentPanel* fresh = PanelNamed(QStringLiteral("Новый"));
  EXPECT_EQ(fresh->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*fresh, QStringLiteral("LDownload"))->text(), FormatSpeed(3000));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*fresh, QStringLiteral("LCompletedAndTotal"))->text(),
            FormatSize(512) + QStringLiteral(" / ") + FormatSize(2048));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*fresh, QStringLiteral("LPercent"))->text(),
            QLocale().toString(25.0, 'f', 1) + QStringLiteral("%"));
  EXPECT_TRUE(mttest::ChildNamed<QPushButton>(*fresh, QStringLiteral("BStopResume"))->isVisible());
  EXPECT_FALSE(mttest::ChildNamed<QPushButton>(*fresh, QStringLiteral("BFolder"))->isVisible());

  TTorrentPanel* done = PanelNamed(QStringLiteral("Готовый"));
  EXPECT_EQ(done->DownloadStatus(), TDownloadStatus::dsUploading);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*done, QStringLiteral("LCompletedAndTotal"))->text(),
            QStringLiteral("Загрузка завершена: ") + FormatSize(4096));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*done, QStringLiteral("LWaiting"))->text(),
            QStringLiteral("Раздается: ") + FormatSpeed(700));
  EXPECT_TRUE(mttest::ChildNamed<QPushButton>(*done, QStringLiteral("BFolder"))->isVisible());
  EXPECT_FALSE(mttest::ChildNamed<QProgressBar>(*done, QStringLiteral("PBDownload"))->isVisible());

  TTorrentPanel* old = PanelNamed(QStringLiteral("Старый"));
  EXPECT_EQ(old->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*old, QStringLiteral("LWaiting"))->text(),
            QStringLiteral("Ожидает загрузки"));
  EXPECT_FALSE(mttest::ChildNamed<QProgressBar>(*old, QStringLiteral("PBDownload"))->isVisible());

  // The status strip shows the last completed refresh.
  EXPECT_TRUE(QTest::qWaitFor(
      [this] {
        return Named<QLabel>("LTotDownload")->text() ==
               QStringLiteral("Общая загрузка: ") + FormatSpeed(3000);
      },
      5000));
  EXPECT_TRUE(QTest::qWaitFor(
      [this] {
        return Named<QLabel>("LTotUpload")->text() == QStringLiteral("Общая отдача: ") + FormatSpeed(700);
      },
      5000));
  EXPECT_TRUE(Named<QAction>("aDeleteAll")->isEnabled());
  EXPECT_TRUE(Named<QPushButton>("BDeleteAll")->isEnabled());
}

// The strip follows the refresh that has just handed back, not the one before it: with the
// ticks stopped, a refresh alone brings the new speeds.
TEST_F(MainWindow, TheStatusStripShowsTheTotalsOfTheRefreshThatJustEnded) {
  Store({{QStringLiteral("Новый"), {{2048, QStringLiteral("n.bin"), 1, 512}}, false, false}});
  OpenFake();
  ASSERT_TRUE(NextRefresh());
  Named<QTimer>("TimerRefresher")->stop();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000));
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Новый")).seeds = 2;
    Engine(QStringLiteral("Новый")).downloadRate = 4321;
    Engine(QStringLiteral("Новый")).uploadRate = 123;
  }
  List().Model().RunRefresh();  // it starts downloading: its speeds count from the next one
  ASSERT_EQ(List().Item(0).status, TDownloadStatus::dsDownloading);
  List().Model().RunRefresh();
  EXPECT_EQ(Named<QLabel>("LTotDownload")->text(), QStringLiteral("Общая загрузка: ") + FormatSpeed(4321));
  EXPECT_EQ(Named<QLabel>("LTotUpload")->text(), QStringLiteral("Общая отдача: ") + FormatSpeed(123));
}

TEST_F(MainWindow, TheWindowStaysResponsiveWhileASlowRestoreRunsAndClosesAfterIt) {
  Store({{QStringLiteral("один"), kOneFile},
         {QStringLiteral("два"), kOneFile},
         {QStringLiteral("три"), kOneFile}});
  auto textTorrents = fake.onAdd;
  fake.onAdd = [textTorrents](const QString& aSave, const QString& aFile) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return textTorrents(aSave, aFile);
  };
  TProgramCore::Deps().MakeCollection = [this] {
    return std::make_unique<TTorrentCollection>(*TorrentData, fake.table(),
                                                [this](int aCode) { exits.push_back(aCode); });
  };
  MakeWindow();
  window->show();
  EXPECT_TRUE(Named<QWidget>("pnl_Loading")->isVisible());

  // The event loop keeps turning while the engine restores.
  int beats = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&beats] { ++beats; });
  beat.start(20);
  // A restore on the main thread would hold the loop for 1.2 s: a beat or none. A busy
  // machine may slow the beats, so a few are enough to tell.
  QTest::qWait(300);
  EXPECT_GE(beats, 3);
  ASSERT_FALSE(window->RestoreDone());

  // "Закрыть" meanwhile waits for the list and then closes the window.
  window->miCloseClick();
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->RestoreDone(); }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
  EXPECT_EQ(List().PanelsCount(), 3);
}

TEST_F(MainWindow, AnEmptyListKeepsDeleteAllDisabledAndTotalsAtTheirStoredValues) {
  OpenFake();
  window->Params()->setTotalParam(1, 5000);
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(List().PanelsCount(), 0);
  EXPECT_FALSE(Named<QAction>("aDeleteAll")->isEnabled());
  EXPECT_EQ(List().Model().TotalRec().DownSpeed, 0u);
  EXPECT_EQ(List().Model().TotalRec().UpSpeed, 0u);
}

TEST_F(MainWindow, PauseAndResumeFromThePanel) {
  Store({{QStringLiteral("Файл"), {{2048, QStringLiteral("f.bin"), 1, 100}}}});
  OpenFake();
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Файл")).seeds = 1;
  }
  TTorrentPanel* p = List().GetTorrentPanel(0);
  ASSERT_TRUE(QTest::qWaitFor([p] { return p->DownloadStatus() == TDownloadStatus::dsDownloading; }, 10000));

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BStopResume")), Qt::LeftButton);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_TRUE(Engine(QStringLiteral("Файл")).paused);
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LWaiting"))->text(),
            QStringLiteral("Ожидает загрузки"));

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BStopResume")), Qt::LeftButton);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_FALSE(Engine(QStringLiteral("Файл")).paused);
}

TEST_F(MainWindow, AVetoedResumeChangesNothing) {
  Store({{QStringLiteral("Файл"), kOneFile, true}});
  OpenFake();
  TTorrentPanel* p = List().GetTorrentPanel(0);
  List().SetOnStartStopEvent(
      [](QObject*, TTorrentPanel*, TStartStop aAction) { return aAction != TStartStop::Resume; });
  const int resumes = fake.CountCalls("TorrentResume");
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BStopResume")), Qt::LeftButton);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(fake.CountCalls("TorrentResume"), resumes);
}

TEST_F(MainWindow, DeletingAPanelWhileASlowRefreshRunsIsSafe) {
  Store({{QStringLiteral("один"), kOneFile},
         {QStringLiteral("два"), kOneFile},
         {QStringLiteral("три"), kOneFile}});
  OpenFake();
  Named<QTimer>("TimerRefresher")->stop();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000));

  std::atomic<bool> polling{false};
  List().Model().Refresher().BeforeWorkerPoll = [&polling] {
    polling = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  List().Model().StartRefresh();
  ASSERT_TRUE(QTest::qWaitFor([&polling] { return polling.load(); }, 5000));
  // Straight to the list, as the window's wait for the refresh may run out first.
  TTorrentPanel* victim = PanelNamed(QStringLiteral("два"));
  EXPECT_TRUE(List().Model().DeleteTorrent(victim->TorrentTracker(), TTorrentDeleteMode::tdmTorrent));
  EXPECT_EQ(List().PanelsCount(), 2);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  std::vector<QString> names;
  for (TTorrentPanel* p : List().PanelsOnScreen()) names.push_back(p->TorrentTracker()->Name());
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("три"), QStringLiteral("один")}));
  EXPECT_EQ(TorrentRowsLeft(), 2);
  List().Model().Refresher().BeforeWorkerPoll = nullptr;
}

TEST_F(MainWindow, ADeclinedDeletionKeepsThePanelButStillReportsTheEnd) {
  Store({{QStringLiteral("один"), kOneFile}});
  OpenFake();
  TTorrentPanel* p = List().GetTorrentPanel(0);
  prompt.ext1Answers.push_back([] { return 3; });
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BDelete")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 5000));
  EXPECT_EQ(prompt.Count("ext1"), 1);
  EXPECT_EQ(List().PanelsCount(), 1);
  EXPECT_FALSE(window->CommandBusy());  // the end of the command came
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
}

TEST_F(MainWindow, ClosingWaitsForARunningRefreshBeforeTheEngineCloses) {
  Store({{QStringLiteral("один"), kOneFile}});
  OpenFake();
  std::atomic<bool> polling{false};
  std::atomic<bool> finished{false};
  List().Model().Refresher().BeforeWorkerPoll = [&] {
    polling = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
  };
  ASSERT_TRUE(QTest::qWaitFor([&polling] { return polling.load(); }, 5000));
  window->miCloseClick();  // a close request alone only hides the window
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_FALSE(List().Model().Refreshing());
  // The engine belongs to the list of torrents, which the program keeps past its window.
  window.reset();
  EXPECT_TRUE(exits.empty());
  model.reset();
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(MainWindow, TheFilesPanelSwitchesFilesInTheEngineAndTheFilesTable) {
  std::vector<FakeFile> files;
  for (int i = 0; i < 5; ++i)
    files.push_back({1000u + i, QStringLiteral("Папка\\файл_%1.bin").arg(i), 1, 10});
  Store({{QStringLiteral("Папка"), files}});
  OpenFake();
  TTorrentPanel* p = List().GetTorrentPanel(0);
  const int priorityCalls = fake.CountCalls("SetFilePriority");

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  TFilesPanel* fp = p->FilesPanel();
  ASSERT_TRUE(fp->isVisible());
  ASSERT_EQ(fp->RowCount(), 5);
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), priorityCalls);  // filling switches nothing
  EXPECT_EQ(fp->Row(2).Caption(), QStringLiteral("Папка/файл_2.bin (") + FormatSize(10) + QLatin1Char('/') +
                                      FormatSize(1002) + QLatin1Char(')'));
  EXPECT_TRUE(fp->Row(2).IsChecked());
  EXPECT_EQ(fp->Row(4).Rect().y(), 4 * 22);
  EXPECT_TRUE(fp->FilesScrollBar()->isVisible());
  EXPECT_EQ(fp->FilesScrollBar()->maximum() + fp->FilesScrollBar()->pageStep(), 5 * 22);

  const int id = p->TorrentTracker()->BaseID();
  auto selected = [id] {
    return QueryInt(*TorrentData,
                    QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = 2"),
                    {{QStringLiteral("T"), id}});
  };
  mttest::ClickFileRow(fp->Files(), 2);
  EXPECT_FALSE(fp->Row(2).IsChecked());
  EXPECT_EQ(Engine(QStringLiteral("Папка")).files[2].priority, 0u);
  EXPECT_EQ(selected(), 0);
  mttest::ClickFileRow(fp->Files(), 2);
  EXPECT_EQ(Engine(QStringLiteral("Папка")).files[2].priority, 1u);
  EXPECT_EQ(selected(), 1);

  // Closing and opening again rebuilds the rows from the engine.
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Папка")).files[0].priority = 0;
  }
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  EXPECT_FALSE(fp->isVisible());
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  EXPECT_FALSE(fp->Row(0).IsChecked());
}

// A torrent of many files is read off the main thread: while the engine does not answer, the
// window does, and the rows come once they are all read; a tick then reaches the engine and
// the files table as with a few files.
TEST_F(MainWindow, TheFilesPanelOfManyFilesIsReadWithoutHoldingTheWindow) {
  const int count = TFilesPanel::kFillAtOnce + 500;
  std::vector<FakeFile> files;
  for (int i = 0; i < count; ++i)
    files.push_back({100u + i, QStringLiteral("Много\\файл_%1.bin").arg(i), 1, 0});
  Store({{QStringLiteral("Много"), files}});
  OpenFake();
  TTorrentPanel* p = List().GetTorrentPanel(0);
  TFilesPanel* fp = p->FilesPanel();
  {
    // The engine is held: a reading on this thread would get through (the lock is this
    // thread's) and fill the rows at once.
    auto lock = fake.lock();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
    EXPECT_TRUE(fp->isVisible());
    EXPECT_FALSE(fp->Filled());
    EXPECT_EQ(fp->RowCount(), 0);
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return fp->Filled() && fp->RowCount() == count; }, 10000));
  EXPECT_EQ(fp->Row(count - 1).Caption().left(18),
            QStringLiteral("Много/файл_%1.bin").arg(count - 1).left(18));

  const int id = p->TorrentTracker()->BaseID();
  const int file = count - 7;
  mttest::ClickFileRow(fp->Files(), file);
  EXPECT_EQ(Engine(QStringLiteral("Много")).files[file].priority, 0u);
  EXPECT_EQ(QueryInt(*TorrentData,
                     QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = :I"),
                     {{QStringLiteral("T"), id}, {QStringLiteral("I"), file}}),
            0);
  // Closed and opened again while a reading runs: the last reading fills the rows.
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fp->Filled() && fp->RowCount() == count; }, 10000));
  EXPECT_FALSE(fp->Row(file).IsChecked());
}

TEST_F(MainWindow, LongCaptionsAreShortenedInTheMiddle) {
  const QString longPath = QStringLiteral("Очень_длинное_имя_папки_с_фильмами\\") +
                           QString(60, QLatin1Char('x')) + QStringLiteral("_конец.mkv");
  Store({{QStringLiteral("Длинный"), {{1000, longPath, 1, 0}, {5, QStringLiteral("a.txt"), 1, 0}}}});
  OpenFake();
  TTorrentPanel* p = List().GetTorrentPanel(0);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  const TFileRow row = p->FilesPanel()->Row(0);
  ASSERT_TRUE(QTest::qWaitFor([row] { return row.ShownText().contains(QChar(0x2026)); }, 5000))
      << row.Rect().width() << " " << row.ShownText().toStdString() << " " << p->width() << " "
      << p->FilesPanel()->width();
  EXPECT_TRUE(row.ShownText().startsWith(QStringLiteral("Очень_длин")));
  EXPECT_TRUE(row.ShownText().endsWith(QStringLiteral("_конец.mkv (") + FormatSize(0) + QLatin1Char('/') +
                                       FormatSize(1000) + QLatin1Char(')')));
  EXPECT_EQ(row.Caption(), QString(longPath).replace(QLatin1Char('\\'), QLatin1Char('/')) +
                               QStringLiteral(" (") + FormatSize(0) + QLatin1Char('/') + FormatSize(1000) +
                               QLatin1Char(')'));
  EXPECT_EQ(p->FilesPanel()->Row(1).ShownText(), p->FilesPanel()->Row(1).Caption());
}

TEST_F(MainWindow, TheFolderButtonAndTheNameLinkOpenOnlyInsideTheTorrentFolder) {
  Store({{QStringLiteral("Один"), {{10, QStringLiteral("Один\\кино.mkv"), 1, 10}}, false, true},
         {QStringLiteral("Набор"),
          {{10, QStringLiteral("Набор\\a\\1.bin"), 1, 10}, {10, QStringLiteral("Набор\\b.bin"), 1, 10}},
          false,
          true}});
  OpenFake();
  TTorrentPanel* one = PanelNamed(QStringLiteral("Один"));
  TTorrentPanel* set = PanelNamed(QStringLiteral("Набор"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return mttest::ChildNamed<QPushButton>(*one, QStringLiteral("BFolder"))->isVisible() &&
               mttest::ChildNamed<QPushButton>(*set, QStringLiteral("BFolder"))->isVisible();
      },
      10000));
  const QString folder1 = one->TorrentTracker()->PathToFile();
  const QString folder2 = set->TorrentTracker()->PathToFile();

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*one, QStringLiteral("BFolder")), Qt::LeftButton);
  ASSERT_EQ(shell.FShown.size(), 1u);
  EXPECT_EQ(shell.FShown[0].first, folder1 + QStringLiteral("/Один"));
  EXPECT_EQ(shell.FShown[0].second, QStringList{folder1 + QStringLiteral("/Один/кино.mkv")});

  QTest::mouseClick(mttest::ChildNamed<QLabel>(*one, QStringLiteral("LFileName")), Qt::LeftButton, {},
                    QPoint(3, 5));
  ASSERT_EQ(shell.FOpened.size(), 1u);
  EXPECT_EQ(shell.FOpened[0], folder1 + QStringLiteral("/Один/кино.mkv"));

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*set, QStringLiteral("BFolder")), Qt::LeftButton);
  ASSERT_EQ(shell.FShown.size(), 2u);
  EXPECT_EQ(shell.FShown[1].first, folder2 + QStringLiteral("/Набор"));
  EXPECT_EQ(shell.FShown[1].second,
            (QStringList{folder2 + QStringLiteral("/Набор/a"), folder2 + QStringLiteral("/Набор/b.bin")}));
  QTest::mouseClick(mttest::ChildNamed<QLabel>(*set, QStringLiteral("LFileName")), Qt::LeftButton, {},
                    QPoint(3, 5));
  EXPECT_EQ(shell.FOpened.size(), 1u);  // several files: the folder is shown, nothing is run
  EXPECT_EQ(shell.FShown.size(), 3u);
}

TEST_F(MainWindow, ThisRunsDownloadsAreCountedOnceOnTopOfTheStoredTotal) {
  Store({{QStringLiteral("Файл"), {{10000, QStringLiteral("f.bin"), 1, 4000}}}});
  ProgramParamsForSetup().setTotalParam(1, 100000);  // stored: this torrent's 4000 are in it
  ProgramParamsForSetup().setTotalParam(2, 300);
  OpenFake();
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(static_cast<double>(List().Model().TotalRec().DownSize), 100000.0);
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Файл")).files[0].downloaded = 6500;
    Engine(QStringLiteral("Файл")).seeds = 1;
    Engine(QStringLiteral("Файл")).uploadRate = 1000;
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return List().Model().TotalRec().UpSpeed == 1000u; }, 10000));
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(static_cast<double>(List().Model().TotalRec().DownSize), 102500.0);
  // Uploads counted by the ticks survive the refreshes that follow.
  const long double uploaded = List().Model().TotalRec().UpSize;
  EXPECT_GT(uploaded, 300.0L);
  ASSERT_TRUE(NextRefresh());
  EXPECT_GE(List().Model().TotalRec().UpSize, uploaded);
}

TEST_F(MainWindow, TheCountdownPowersOffExactlyOnceWhenItRunsOut) {
  Store({{QStringLiteral("Готово"), {{10, QStringLiteral("g.bin"), 1, 10}}, false, true}});
  TFShutdown::TimerIntervalMs = 5;
  OpenFake();
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([this] { return powerOff.FCalls > 0; }, 15000));
  EXPECT_FALSE(window->Params()->NeedShutdown());
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(powerOff.FCalls, 1);
  TFShutdown::TimerIntervalMs = 1000;
}

// A completed flag that cannot be written (the settings folder on a full disk) stops
// nothing: the refresh goes on, the panel shows "Загрузка завершена", the countdown comes,
// and the user reads of the failed write once.
TEST_F(MainWindow, AnUnwritableCompletedFlagStopsNeitherTheRefreshNorTheCountdown) {
  ResetStoreTroubleTold();
  Store({{QStringLiteral("Почти"), {{10, QStringLiteral("p.bin"), 1, 9}}, false, false}});
  TTorrentDataTestAccess::ExecTor(
      *TorrentData, QStringLiteral("CREATE TRIGGER RefuseFlag BEFORE UPDATE OF T_FlagCompleted ON Torrents "
                                   "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END"));
  TFShutdown::TimerIntervalMs = 5;
  OpenFake();
  ASSERT_TRUE(NextRefresh());
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Почти")).files[0].downloaded = 10;
  }
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([this] { return powerOff.FCalls > 0; }, 15000));
  TFShutdown::TimerIntervalMs = 1000;
  TTorrentPanel* panel = List().GetTorrentPanel(0);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->DownloadStatus(), TDownloadStatus::dsUploading);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LCompletedAndTotal"))->text(),
            QStringLiteral("Загрузка завершена: ") + FormatSize(10));
  // The refresh keeps running: a later change still reaches the totals.
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Почти")).seeds = 1;
    Engine(QStringLiteral("Почти")).uploadRate = 777;
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return List().Model().TotalRec().UpSpeed == 777u; }, 10000));
  int told = 0;
  for (const TShown& s : prompt.shown)
    told += s.text.startsWith(QStringLiteral("Не удалось сохранить изменения в списке торрентов")) ? 1 : 0;
  EXPECT_EQ(told, 1) << prompt.Summary().join(QLatin1Char('\n')).toStdString();
  ResetStoreTroubleTold();
}

// The power-off choice that cannot be cleared (the settings on a full disk when the last
// download completes) stops nothing either: the choice is cleared in memory, the countdown
// runs out into exactly one power-off, and the user reads of the failed write once.
TEST_F(MainWindow, AnUnwritablePowerOffChoiceStillPowersOffOnce) {
  ResetStoreTroubleTold();
  Store({{QStringLiteral("Готово"), {{10, QStringLiteral("g.bin"), 1, 10}}, false, true}});
  TFShutdown::TimerIntervalMs = 5;
  OpenFake();
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(window->Params()->NeedShutdown());
  for (const char* when : {"INSERT", "UPDATE"})
    ProgramData->ExecQuery(
        QStringLiteral("CREATE TRIGGER Refuse%1 BEFORE %1 ON Options WHEN NEW.O_Name = "
                       "'NeedShutdown' BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")
            .arg(QString::fromUtf8(when)));
  ASSERT_TRUE(QTest::qWaitFor([this] { return powerOff.FCalls > 0; }, 15000));
  TFShutdown::TimerIntervalMs = 1000;
  EXPECT_FALSE(window->Params()->NeedShutdown());
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(powerOff.FCalls, 1);
  int told = 0;
  for (const TShown& s : prompt.shown) {
    if (s.text.startsWith(QStringLiteral("Не удалось сохранить изменения в файле настроек"))) {
      ++told;
      EXPECT_TRUE(s.text.contains(QStringLiteral("\"SetNeedShutdown\""))) << s.text.toStdString();
    }
  }
  EXPECT_EQ(told, 1) << prompt.Summary().join(QLatin1Char('\n')).toStdString();
  ResetStoreTroubleTold();
}

TEST_F(MainWindow, CancellingTheCountdownNeverPowersOff) {
  Store({{QStringLiteral("Готово"), {{10, QStringLiteral("g.bin"), 1, 10}}, false, true}});
  TFShutdown::TimerIntervalMs = 50;
  OpenFake();
  bool cancelled = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (FShutdown && FShutdown->isVisible() && !cancelled) {
      cancelled = true;
      EXPECT_EQ(mttest::ChildNamed<QLabel>(*FShutdown, "LText")->text(),
                QStringLiteral("Закачки завершены и компьютер будет выключен через"));
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*FShutdown, "BCancel"), Qt::LeftButton);
    }
  });
  poll.start(5);
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([&cancelled] { return cancelled; }, 15000));
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  QTest::qWait(300);
  EXPECT_EQ(powerOff.FCalls, 0);
  EXPECT_FALSE(window->Params()->NeedShutdown());
  TFShutdown::TimerIntervalMs = 1000;
}

// The countdown stands beside the refresh: the engine is polled, uploads are counted and
// the count goes on down, with no second countdown started by the ticks meanwhile.
TEST_F(MainWindow, TheListKeepsRefreshingWhileTheCountdownShows) {
  Store({{QStringLiteral("Готово"), {{10, QStringLiteral("g.bin"), 1, 10}}, false, true}});
  TFShutdown::TimerIntervalMs = 400;
  OpenFake();
  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Готово")).seeds = 1;
    Engine(QStringLiteral("Готово")).uploadRate = 10000;
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return List().Model().TotalRec().UpSpeed == 10000u; }, 10000));
  auto polls = [this] {
    auto lock = fake.lock();
    return fake.CountCalls("GetTorrentInfo");
  };
  struct TSeen {
    int polls = -1;
    long double uploaded = 0;
  } atStart, atEnd;
  int lowest = 31;
  bool countedBack = false;
  bool cancelled = false;
  QElapsedTimer shown;
  QTimer poll;
  // Driven from a timer, since the tick of old showed the window in a loop of its own.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!FShutdown || !FShutdown->isVisible() || cancelled) return;
    if (FShutdown->fCounter > lowest) countedBack = true;
    lowest = std::min<int>(lowest, FShutdown->fCounter);
    if (atStart.polls < 0) {
      atStart = {polls(), List().Model().TotalRec().UpSize};
      shown.start();
    } else if (shown.elapsed() >= 1500) {
      atEnd = {polls(), List().Model().TotalRec().UpSize};
      cancelled = true;
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*FShutdown, "BCancel"), Qt::LeftButton);
    }
  });
  poll.start(5);
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([&cancelled] { return cancelled; }, 15000));
  TFShutdown::TimerIntervalMs = 1000;
  // About five ticks of 300 ms in 1.5 s.
  EXPECT_GE(atEnd.polls - atStart.polls, 3);
  EXPECT_GT(atEnd.uploaded, atStart.uploaded + 5000);
  EXPECT_LE(lowest, 28);
  EXPECT_FALSE(countedBack);
  ASSERT_TRUE(NextRefresh());
  EXPECT_FALSE(FShutdown->isVisible());
  EXPECT_EQ(powerOff.FCalls, 0);
}

// The countdown stands in the centre of the screen, wherever the main window is.
TEST_F(MainWindow, TheCountdownStandsInTheCentreOfTheScreen) {
  Store({{QStringLiteral("Готово"), {{10, QStringLiteral("g.bin"), 1, 10}}, false, true}});
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint corner = screen.topLeft() + QPoint(10, 10);
  ProgramParamsForSetup().SetMainRect(QRect(corner, QSize(650, 330)));
  OpenFake();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry().topLeft() == corner; }, 5000));
  QRect placed;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!FShutdown || !FShutdown->isVisible() || placed.isValid()) return;
    placed = FShutdown->frameGeometry();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*FShutdown, "BCancel"), Qt::LeftButton);
  });
  poll.start(5);
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([&placed] { return placed.isValid(); }, 15000));
  EXPECT_LE((placed.center() - screen.center()).manhattanLength(), 2)
      << placed.x() << "," << placed.y() << " on " << screen.width() << "x" << screen.height();
}

TEST_F(MainWindow, NoCountdownWhileATorrentIsIncompleteOrTheListIsEmpty) {
  OpenFake();
  window->Params()->SetNeedShutdown(true);
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  EXPECT_TRUE(window->Params()->NeedShutdown());
  EXPECT_EQ(FShutdown, nullptr);
}

TEST_F(MainWindow, ASavedRectangleOffEveryScreenLandsOnThePrimaryScreen) {
  ProgramParamsForSetup().SetMainRect(QRect(9000, 7000, 700, 400));
  OpenFake();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.intersects(window->geometry()))
      << window->geometry().x() << "," << window->geometry().y();
  EXPECT_EQ(window->geometry().size(), QSize(700, 400));
}

TEST_F(MainWindow, ASavedRectangleOnScreenIsTakenAsItIs) {
  ProgramParamsForSetup().SetMainRect(QRect(20, 30, 700, 400));
  OpenFake();
  EXPECT_EQ(window->geometry(), QRect(20, 30, 700, 400));
}

// A stored rectangle whose caption bar is not wholly on a work area could not be dragged by
// it: the window comes wholly onto the screen that has most of it, moved as little as may be.
struct TStoredRectCase {
  const char* name;
  QRect (*stored)(const QRect& aArea);
  QRect (*placed)(const QRect& aArea);
};

class StoredRectangle : public MainWindow, public ::testing::WithParamInterface<TStoredRectCase> {};

TEST_P(StoredRectangle, OpensWithItsCaptionWhollyOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ProgramParamsForSetup().SetMainRect(GetParam().stored(area));
  OpenFake();
  EXPECT_EQ(window->geometry(), GetParam().placed(area));
}

// x and y of a 700x400 rectangle that touches the area's right or bottom side.
int RightX(const QRect& a) {
  return a.left() + a.width() - 700;
}
int BottomY(const QRect& a) {
  return a.top() + a.height() - 400;
}

INSTANTIATE_TEST_SUITE_P(
    Places, StoredRectangle,
    ::testing::Values(
        TStoredRectCase{"TopAtMinus395OnlyTheBottomStripShows",
                        [](const QRect& a) { return QRect(a.left() + 30, a.top() - 395, 700, 400); },
                        [](const QRect& a) { return QRect(a.left() + 30, a.top(), 700, 400); }},
        TStoredRectCase{"CaptionAFewPixelsAboveTheTop",
                        [](const QRect& a) { return QRect(a.left() + 30, a.top() - 9, 700, 400); },
                        [](const QRect& a) { return QRect(a.left() + 30, a.top(), 700, 400); }},
        TStoredRectCase{"LeftHalfOffTheScreen",
                        [](const QRect& a) { return QRect(a.left() - 350, a.top() + 20, 700, 400); },
                        [](const QRect& a) { return QRect(a.left(), a.top() + 20, 700, 400); }},
        TStoredRectCase{"CaptionsRightEndOffTheScreen",
                        [](const QRect& a) { return QRect(RightX(a) + 40, a.top() + 20, 700, 400); },
                        [](const QRect& a) { return QRect(RightX(a), a.top() + 20, 700, 400); }},
        TStoredRectCase{"OnlyTheTopStripAboveTheBottom",
                        [](const QRect& a) { return QRect(a.left() + 10, BottomY(a) + 390, 700, 400); },
                        [](const QRect& a) { return QRect(a.left() + 10, BottomY(a), 700, 400); }},
        TStoredRectCase{"GlowOffCaptionOn",
                        [](const QRect& a) { return QRect(a.left() - 8, a.top() - 8, 700, 400); },
                        [](const QRect& a) { return QRect(a.left() - 8, a.top() - 8, 700, 400); }},
        TStoredRectCase{"WhollyOn",
                        [](const QRect& a) { return QRect(a.left() + 20, a.top() + 30, 700, 400); },
                        [](const QRect& a) { return QRect(a.left() + 20, a.top() + 30, 700, 400); }}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// The window comes up where it stood last time: its first frame is already at the stored
// rectangle, and the first tick's placement moves and resizes nothing.
TEST_F(MainWindow, TheFirstFrameStandsAtTheStoredRectangle) {
  const QRect stored(20, 30, 700, 400);
  ProgramParamsForSetup().SetMainRect(stored);
  TProgramCore::Deps().MakeCollection = [this] {
    return std::make_unique<TTorrentCollection>(*TorrentData, fake.table(),
                                                [this](int aCode) { exits.push_back(aCode); });
  };
  MakeWindow();
  EXPECT_EQ(window->geometry(), stored) << "before the first showing";
  std::vector<QRect> seen;
  TEventProbe probe([&](QObject* aWatched, QEvent* aEvent) {
    if (aWatched == window.get() && (aEvent->type() == QEvent::Move || aEvent->type() == QEvent::Resize))
      seen.push_back(window->geometry());
  });
  window->installEventFilter(&probe);
  window->show();
  EXPECT_EQ(window->geometry(), stored) << "at the first showing";
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->Placed(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Named<QWidget>("pnl_Loading")->isHidden(); }, 20000));
  EXPECT_EQ(window->geometry(), stored);
  for (const QRect& r : seen) EXPECT_EQ(r, stored) << "moved to " << r.x() << "," << r.y();
  window->removeEventFilter(&probe);
}

// On a first start the window comes up at once at the first-start place (the default
// rectangle, held to the window's least height).
TEST_F(MainWindow, AFirstStartShowsTheWindowAtOnceAtItsFirstPlace) {
  TProgramCore::Deps().MakeCollection = [this] {
    return std::make_unique<TTorrentCollection>(*TorrentData, fake.table(),
                                                [this](int aCode) { exits.push_back(aCode); });
  };
  MakeWindow();
  const QRect first = window->geometry();
  // At 180,180, moved in as little as may be where the screen is too small for its caption
  // bar to lie wholly on it there (the offscreen screen is 800 wide).
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(first.topLeft(), QPoint(std::min(180, area.left() + area.width() - 650),
                                    std::min(180, area.top() + area.height() - 300)));
  EXPECT_EQ(first.size(), QSize(650, 300));
  window->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->Placed(); }, 20000));
  EXPECT_EQ(window->geometry(), first);
}

// The open-file dialog is made ahead of time to open at once, but while it is hidden nothing
// in it may take the focus: an item view that gets the focus makes its first item current,
// and Qt tells a screen reader so (the side panel's "Компьютер" at start, with no dialog on
// screen). Shown by the add command, the dialog takes the focus as any window does, and gives
// it up again once closed.
TEST_F(MainWindow, TheFileDialogMadeAheadTakesNoFocusUntilShown) {
  Store({{QStringLiteral("один"), kOneFile}});
  OpenFake();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return window->findChild<QFileDialog*>(QStringLiteral("OpenDialog")); }, 10000));
  auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("OpenDialog"));
  auto* sidebar = dialog->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
  ASSERT_NE(sidebar, nullptr);
  ASSERT_FALSE(dialog->isVisible());

  for (QWidget* part : dialog->findChildren<QWidget*>()) {
    if (part->focusPolicy() == Qt::NoFocus) continue;
    part->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(dialog->focusWidget(), nullptr)
        << part->metaObject()->className() << " " << part->objectName().toStdString();
  }
  EXPECT_FALSE(sidebar->currentIndex().isValid());

  bool enabledWhenShown = false;
  bool sidebarTookFocus = false;
  mttest::WhenModalOpen<QFileDialog>([&](QFileDialog* dlg) {
    enabledWhenShown = dlg == dialog && dlg->isEnabled();
    sidebar->setFocus(Qt::TabFocusReason);
    sidebarTookFocus = dlg->focusWidget() == sidebar;
    QMetaObject::invokeMethod(dlg, "reject", Qt::QueuedConnection);
  });
  QTest::mouseClick(Named<QPushButton>("BAddTorrent"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return enabledWhenShown && !dialog->isVisible(); }, 10000));
  EXPECT_TRUE(sidebarTookFocus);
  EXPECT_FALSE(dialog->isEnabled());
}

// Every part of the window has the name it is known by, once in the whole window: tests and
// tools find each one by that name alone. The file dialog comes once the list shows its
// torrents, the panel menu with the first right press on a panel.
TEST_F(MainWindow, EveryPartOfTheWindowIsFoundByItsName) {
  Store({{QStringLiteral("один"), kOneFile}});
  OpenFake();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return window->findChild<QFileDialog*>(QStringLiteral("OpenDialog")); }, 10000));
  QTest::mousePress(mttest::ChildNamed<QLabel>(*List().GetTorrentPanel(0), QStringLiteral("LFileName")),
                    Qt::RightButton, {}, QPoint(3, 3));

  struct TPart {
    const char* name;
    const QMetaObject& type;
  };
  const std::vector<TPart> parts{
      {"btn_Settings", QPushButton::staticMetaObject},
      {"Panel3", TPanel::staticMetaObject},
      {"pnl_LDown", TPanel::staticMetaObject},
      {"LTotDownload", QLabel::staticMetaObject},
      {"LayTotalDownload", TPanel::staticMetaObject},
      {"pnl_LUp", TPanel::staticMetaObject},
      {"LayTotalUpload", TPanel::staticMetaObject},
      {"LTotUpload", QLabel::staticMetaObject},
      {"aDeleteAll", QAction::staticMetaObject},
      {"aStartAll", QAction::staticMetaObject},
      {"aStopAll", QAction::staticMetaObject},
      {"aAddTorrent", QAction::staticMetaObject},
      {"PanelPopup", QMenu::staticMetaObject},
      {"NOpenFolder", QAction::staticMetaObject},
      {"NLaunchFile", QAction::staticMetaObject},
      {"NPauseResumeTorrent", QAction::staticMetaObject},
      {"NDeleteTorrent", QAction::staticMetaObject},
      {"NShowFiles", QAction::staticMetaObject},
      {"TimerRefresher", QTimer::staticMetaObject},
      {"tmrHome2", QTimer::staticMetaObject},
      {"OpenDialog", QFileDialog::staticMetaObject},
      {"PMain", TPanel::staticMetaObject},
      {"BAddTorrent", QPushButton::staticMetaObject},
      {"BStopAll", QPushButton::staticMetaObject},
      {"BStartAll", QPushButton::staticMetaObject},
      {"BDeleteAll", QPushButton::staticMetaObject},
      {"TempBLA", TBitmapListAnimation::staticMetaObject},
      {"pnl_Loading", TPanel::staticMetaObject},
      {"Rect_Loading", TRectangle::staticMetaObject},
      {"Lb_Loading", QLabel::staticMetaObject},
      {"Rectangle_BT_Cont", TRectangle::staticMetaObject},
      {"Rectangle_Contents", TRectangle::staticMetaObject},
      {"nTrayIcon1", TnTrayIcon::staticMetaObject},
      {"pmMain", QMenu::staticMetaObject},
      {"miOpen", QAction::staticMetaObject},
      {"miUpdates", QAction::staticMetaObject},
      {"miSettings", QAction::staticMetaObject},
      {"miService", QAction::staticMetaObject},
      {"miDownloadsInfo", QAction::staticMetaObject},
      {"miHelp", QAction::staticMetaObject},
      {"miAbout", QAction::staticMetaObject},
      {"mi_Br1", QAction::staticMetaObject},
      {"miClose", QAction::staticMetaObject},
      {"PanelCollection", TPanelCollection::staticMetaObject},
      {"Wait", TWaitControl::staticMetaObject},
      {"FormPPMenu", TFormPPMenu::staticMetaObject},
  };
  for (const TPart& part : parts) {
    const QList<QObject*> found = window->findChildren<QObject*>(QString::fromLatin1(part.name));
    ASSERT_EQ(found.size(), 1) << part.name;
    EXPECT_TRUE(found.first()->inherits(part.type.className())) << part.name;
  }
  EXPECT_EQ(Named<TPanelCollection>("PanelCollection"), window->PanelList());
}

// The window only shows what the model holds: over a model with no collection and no
// database at all (neither store exists, no data file is written), it comes up, drops the
// overlay, lists nothing, shows zero totals and tells the user nothing.
TEST(MainWindowOverModel, AWindowOverAModelWithoutAnyDatabaseComesUpEmpty) {
  ASSERT_EQ(ProgramData, nullptr);
  ASSERT_EQ(TorrentData, nullptr);
  QDir(TProgramCore::DataFolder()).removeRecursively();  // what the tests before left
  ScriptedPrompt prompt;
  SetPrompt(&prompt);
  const TFMain::TDeps saved = TFMain::Deps();
  TFMain::Deps().MakeTrayBackend = [] { return std::make_unique<TQuietTray>(); };
  {
    TTorrentListModel model;
    TFMain window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window.RestoreDone(); }, 10000));
    QWidget* overlay = ChildNamed<QWidget>(window, QStringLiteral("pnl_Loading"));
    EXPECT_TRUE(QTest::qWaitFor([overlay] { return overlay->isHidden(); }, 10000));
    ASSERT_NE(window.PanelList(), nullptr);
    EXPECT_EQ(window.PanelList()->PanelsCount(), 0);
    EXPECT_EQ(ChildNamed<QLabel>(window, QStringLiteral("LTotDownload"))->text(),
              QStringLiteral("Общая загрузка: ") + FormatSpeed(0));
    EXPECT_TRUE(ChildNamed<QTimer>(window, QStringLiteral("TimerRefresher"))->isActive());
    // A few ticks over an empty model change nothing.
    QTest::qWait(400);
    EXPECT_TRUE(prompt.shown.empty()) << prompt.shown.front().text.toStdString();
    window.miCloseClick();
  }
  EXPECT_EQ(ProgramData, nullptr);
  EXPECT_EQ(TorrentData, nullptr);
  EXPECT_FALSE(QFileInfo::exists(TProgramCore::DataFolder() + QStringLiteral("MainCfg.vxdb")));
  EXPECT_FALSE(QFileInfo::exists(TProgramCore::DataFolder() + QStringLiteral("TorrentDatas.vxdb")));
  TFMain::Deps() = saved;
  SetPrompt(nullptr);
}

// The start without a usable SQLite, in a child process: exit code 12 and no data file.
TEST(MainWindowChild, SqliteMissing) {
  if (qgetenv("MT_UI_CHILD") != "sqlite-missing") GTEST_SKIP() << "runs as a child of MainWindowStart";
  std::printf("DATA=%s\n", qPrintable(TProgramCore::DataFolder()));
  std::fflush(stdout);
  TProgramCore::Deps().SqliteUsable = [] { return false; };
  ProgramData = new TProgramData();
  TorrentData = new TTorrentData();
  TProgramCore core;
  core.Start();
  ADD_FAILURE() << "the core started without SQLite";
}

TEST(MainWindowStart, WithoutSqliteTheProgramEndsWithCode12AndNoDataFile) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("MT_UI_CHILD"), QStringLiteral("sqlite-missing"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=MainWindowChild.SqliteMissing")});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 12);
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  const int at = out.indexOf(QStringLiteral("DATA="));
  ASSERT_GE(at, 0) << out.toStdString();
  const QString folder = out.mid(at + 5).section(QLatin1Char('\n'), 0, 0).trimmed();
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("MainCfg.vxdb")));
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("TorrentDatas.vxdb")));
  EXPECT_FALSE(QFileInfo::exists(folder));
  // The child's temporary tree stays behind when it ends this way.
  const QString tree = folder.section(QLatin1Char('/'), 0, 2);
  if (tree.startsWith(QStringLiteral("/tmp/mt-test-"))) QDir(tree).removeRecursively();
}

// A file switched on in a finished torrent's files panel, the panel gone out of view before
// the next refresh, "выключить компьютер" ticked: the countdown never starts while that file
// is missing, and starts once it is there.
TEST_F(MainWindow, AFileSwitchedOnOutOfViewHoldsThePowerOffUntilItIsThere) {
  std::vector<TStored> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({QStringLiteral("Готово%1").arg(i), {{10, QStringLiteral("g.bin"), 1, 10}}, false, true});
  rows.push_back({QStringLiteral("Папка"),
                  {{10, QStringLiteral("Папка\\a.bin"), 1, 10}, {20, QStringLiteral("Папка\\b.bin"), 1, 0}}});
  Store(rows);
  fake.TellChanges();
  TFShutdown::TimerIntervalMs = 5;
  OpenFake();
  TTorrentPanel* p = PanelNamed(QStringLiteral("Папка"));
  ASSERT_NE(p, nullptr);
  // Panels are lent to the torrents in view: keep the torrent, not its panel.
  const TTorrentTrackerPtr subject = p->TorrentTracker();
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  TFilesPanel* fp = p->FilesPanel();
  ASSERT_TRUE(fp->isVisible());
  mttest::ClickFileRow(fp->Files(), 1);  // off: the torrent is finished
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().Model().AllComplete(); }, 10000));
  ASSERT_TRUE(NextRefresh());

  mttest::ClickFileRow(fp->Files(), 1);  // on again: 20 bytes missing
  ASSERT_EQ(Engine(QStringLiteral("Папка")).files[1].priority, 1u);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  // The list scrolled to its bottom, the oldest torrents: the newest goes out of view.
  List().ScrollBar()->setValue(List().ScrollBar()->maximum());
  ASSERT_GT(List().ScrollBar()->maximum(), 0);
  const TTorrentRow* row = List().Model().Find(subject.get());
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([row] { return !row->refresh.inView; }, 5000));
  window->Params()->SetNeedShutdown(true);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(NextRefresh());
  QTest::qWait(100);
  EXPECT_EQ(powerOff.FCalls, 0);
  EXPECT_TRUE(window->Params()->NeedShutdown()) << "no countdown started";
  EXPECT_FALSE(FShutdown && FShutdown->isVisible());

  {
    auto lock = fake.lock();
    Engine(QStringLiteral("Папка")).files[1].downloaded = 20;
    fake.Changed(subject->TorrentID());
  }
  EXPECT_TRUE(QTest::qWaitFor([this] { return powerOff.FCalls > 0; }, 15000))
      << "complete " << List().Model().Counts().CompleteCount << " of " << List().Model().Counts().allCount
      << ", state " << static_cast<int>(row->status) << ", tracker complete " << subject->IsCompleted();
  EXPECT_EQ(powerOff.FCalls, 1);
  TFShutdown::TimerIntervalMs = 1000;
}

}  // namespace
