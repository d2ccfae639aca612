// The main window's commands over the fake engine, driven through the real actions, panel
// buttons and mouse presses: start all and a single resume at the limit of active
// downloads, delete all with each answer on a real folder tree, one command refusing or
// putting off another that comes while it waits, the add from the tool bar cancelled at
// each step, and the panel menu with its items, height and priority box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "components/FMX_FileList.h"
#include "components/Wait_Control.h"
#include "support/ChildNamed.h"
#include "support/FileRows.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/TDialogPrompt.h"
#include "ui/UAddTorrentFlow.h"
#include "ui/UFilesPanel.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dlg_TorrExt1Message.h"
#include "ui/ppfm_PanelMenu.h"

using namespace mttest;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// One stored torrent. The paused and completed flags are copied into its stored row by Store.
struct TRow {
  QString name;
  std::vector<FakeFile> files;  // a file of priority 0 is stored as not chosen
  bool paused = false;
  bool completed = false;
};

// Text for a single resume refused at the limit. Both texts are compared exactly, \r\n line breaks
// included.
const QString kLimitText = QStringLiteral(
    "Достигнут предел максимального количества одновременных закачек.\r\n"
    "Остановите некоторые закачки или зайдите в Настройки программы\r\n"
    "параметр: \"Максимальное количество загружаемых торрентов\".");
// Text for start all refused at the limit; it differs from kLimitText in its second line.
const QString kLimitAllText = QStringLiteral(
    "Достигнут предел максимального количества одновременных закачек.\r\n"
    "Подождите завершения запущенных закачек или измените в Настройках программы\r\n"
    "параметр: \"Максимальное количество загружаемых торрентов\".");

// Adds a fake engine and the folder list filled by Store. Each test stores rows first, then calls
// OpenFake.
struct Commands : MainWindowFixture {
  FakeRimeflow fake;
  std::vector<QString> folders;  // each stored torrent's destination, in the order stored

  void SetUp() override {
    MainWindowFixture::SetUp();
    // Makes the fake read the torrent text that FakeTorrentText produces, so stored rows can be
    // opened.
    UseTextTorrents(fake);
  }

  // Stored rows as an earlier run left them, the first oldest; each has its own folder
  // holding its files on disk.
  void Store(const std::vector<TRow>& aRows) {
    // Rows are 65536 apart in add date (1 << 16). The second row is base + 65536, and so on, so
    // the first row is the oldest.
    qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    for (const TRow& r : aRows) {
      TStoredRow row;
      row.addDate = date;
      date += 1 << 16;
      row.paused = r.paused;
      row.completed = r.completed;
      row.torrentFile = FakeTorrentText(r.name, r.files);
      row.destPath = MakeTempDir(QStringLiteral("dl"));
      folders.push_back(row.destPath);
      // A file is stored as chosen when its priority is above 0. Either way, 16 bytes of 'x' are
      // written for it. For example, "Один\\a.bin" becomes <dest>/Один/a.bin, after Один is
      // created.
      for (int i = 0; i < static_cast<int>(r.files.size()); ++i) {
        row.files.emplace_back(i, r.files[static_cast<std::size_t>(i)].priority > 0);
        const QString path = row.destPath + QLatin1Char('/') + QString(r.files[i].path).replace('\\', '/');
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16, 'x'));
      }
      InsertStoredRow(*TorrentData, row);
    }
  }

  // n rows named prefix0, prefix1, ... of one file each.
  static std::vector<TRow> Rows(const QString& aPrefix, int n, bool aPaused) {
    std::vector<TRow> rows;
    for (int i = 0; i < n; ++i)
      rows.push_back({aPrefix + QString::number(i), {{1000, QStringLiteral("f.bin"), 1, 0}}, aPaused});
    return rows;
  }

  void OpenFake() {
    Open(fake.table());
    List().Model().TorrentCollection()->SetDeleteTimings(TDeleteTimings{0, 0, 3, 0});
    // Waits for one full refresh, so the panels exist and show the stored state before a test
    // acts.
    ASSERT_TRUE(NextRefresh());
  }

  // Waits for the end of the command under way: one that asks or waits goes on from the
  // event loop after the click that started it.
  bool CommandEnded() {
    return QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000);
  }

  qint64 TorrentRowsLeft() { return QueryInt(*TorrentData, QStringLiteral("SELECT COUNT(*) FROM Torrents")); }

  int PausedPanels() {
    int n = 0;
    // Counts only panels in dsPaused. Uploading or checking panels add nothing.
    for (TTorrentPanel* p : List().PanelsOnScreen()) n += p->DownloadStatus() == TDownloadStatus::dsPaused;
    return n;
  }

  // A right press on the panel's name, as the user opens its menu.
  TFormPPMenu* OpenMenu(TTorrentPanel* aPanel) {
    QTest::mousePress(mttest::ChildNamed<QLabel>(*aPanel, QStringLiteral("LFileName")), Qt::RightButton, {},
                      QPoint(3, 3));
    // The menu is found by object name and can be null if no menu has been created.
    return window->findChild<TFormPPMenu*>(QStringLiteral("FormPPMenu"));
  }

  static QStringList Items(const TFormPPMenu* aMenu) {
    QStringList items;
    for (int i = 0; i < mttest::ChildNamed<QListWidget>(*aMenu, "ListBox1")->count(); ++i)
      items << mttest::ChildNamed<QListWidget>(*aMenu, "ListBox1")->item(i)->text();
    return items;
  }

  // A click in the menu's list on row aRow.
  static void ClickItem(TFormPPMenu* aMenu, int aRow) {
    QListWidget* list = mttest::ChildNamed<QListWidget>(*aMenu, "ListBox1");
    // A row past the end of the list is clicked at (5,5) instead, since item(aRow) would be null
    // there.
    const QPoint at = aRow < list->count() ? list->visualItemRect(list->item(aRow)).center() : QPoint(5, 5);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  }
};

// ---- the limit of active downloads ----

struct StartAllCase {
  const char* name;
  int active;
  int paused;
  bool resumed;
};

// The case says how many torrents are active and how many paused, and whether start all is
// expected to resume them.
struct StartAllTest : Commands, ::testing::WithParamInterface<StartAllCase> {};

// Start all resumes all the paused torrents or none: there is never a partial resume. Under the
// limit named Limit20, 18 active and 2 paused are refused as a whole, while 18 and 1 resume.
TEST_P(StartAllTest, StartAllResumesEveryPausedTorrentOrNone) {
  const StartAllCase& c = GetParam();
  std::vector<TRow> rows = Rows(QStringLiteral("a"), c.active, false);
  for (TRow& r : Rows(QStringLiteral("p"), c.paused, true)) rows.push_back(r);
  Store(rows);
  OpenFake();
  // Guards the setup: every row stored as not paused must count as active before the click.
  ASSERT_EQ(List().Model().TorrentCollection()->CurrentState().activeCount, c.active);
  ASSERT_TRUE(Named<QPushButton>("BStartAll")->isEnabled());

  QTest::mouseClick(Named<QPushButton>("BStartAll"), Qt::LeftButton);
  ASSERT_TRUE(CommandEnded());

  EXPECT_EQ(PausedPanels(), c.resumed ? 0 : c.paused);
  EXPECT_EQ(fake.CountCalls("TorrentResume"), c.resumed ? c.paused : 0);
  if (c.resumed) {
    EXPECT_THAT(prompt.shown, IsEmpty());
  } else {
    // A refused start all shows exactly one warning with the "all" text.
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].regime, TMessageKind::Warning);
    EXPECT_EQ(prompt.shown[0].caption, QStringLiteral("Изменение состояния"));
    EXPECT_EQ(prompt.shown[0].text, kLimitAllText);
  }
}

INSTANTIATE_TEST_SUITE_P(Limit20, StartAllTest,
                         ::testing::Values(StartAllCase{"Active18Paused2", 18, 2, false},
                                           StartAllCase{"Active18Paused1", 18, 1, true},
                                           StartAllCase{"Active0Paused3", 0, 3, true}),
                         [](const auto& i) { return std::string(i.param.name); });

struct ResumeCase {
  const char* name;
  int active;
  bool resumed;
};

struct ResumeTest : Commands, ::testing::WithParamInterface<ResumeCase> {};

// The resume happens within the click itself: the state is checked straight after it, with no wait
// for the command. 19 active still resumes; 20 is refused with kLimitText.
TEST_P(ResumeTest, APausedPanelResumesOnlyBelowTheLimit) {
  const ResumeCase& c = GetParam();
  std::vector<TRow> rows = Rows(QStringLiteral("a"), c.active, false);
  rows.push_back({QStringLiteral("стоит"), {{1000, QStringLiteral("f.bin"), 1, 0}}, true});
  Store(rows);
  OpenFake();
  TTorrentPanel* paused = PanelNamed(QStringLiteral("стоит"));
  ASSERT_EQ(paused->DownloadStatus(), TDownloadStatus::dsPaused);

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*paused, QStringLiteral("BStopResume")), Qt::LeftButton);

  EXPECT_EQ(paused->DownloadStatus(), c.resumed ? TDownloadStatus::dsDownloading : TDownloadStatus::dsPaused);
  EXPECT_EQ(fake.CountCalls("TorrentResume"), c.resumed ? 1 : 0);
  if (!c.resumed) {
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].caption, QStringLiteral("Изменение состояния"));
    EXPECT_EQ(prompt.shown[0].text, kLimitText);
  }
}

INSTANTIATE_TEST_SUITE_P(Limit20, ResumeTest,
                         ::testing::Values(ResumeCase{"Active19", 19, true},
                                           ResumeCase{"Active20", 20, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// The first stop all pauses nothing, because no torrent is downloading yet. Once each has a seed
// and 10 bytes downloaded, the panels turn to dsDownloading, and the second stop all pauses all
// three with three pause calls.
TEST_F(Commands, StopAllPausesTheDownloadsAndNeedsNoLimit) {
  Store(Rows(QStringLiteral("a"), 3, false));
  OpenFake();
  QTest::mouseClick(Named<QPushButton>("BStopAll"), Qt::LeftButton);
  ASSERT_TRUE(CommandEnded());
  EXPECT_EQ(PausedPanels(), 0);  // none was downloading yet: only downloads pause
  {
    auto lock = fake.lock();
    for (auto& [id, t] : fake.torrents) t.seeds = 1, t.files[0].downloaded = 10;
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        for (TTorrentPanel* p : List().PanelsOnScreen())
          if (p->DownloadStatus() != TDownloadStatus::dsDownloading) return false;
        return true;
      },
      10000));
  QTest::mouseClick(Named<QPushButton>("BStopAll"), Qt::LeftButton);
  ASSERT_TRUE(CommandEnded());
  EXPECT_EQ(PausedPanels(), 3);
  EXPECT_EQ(fake.CountCalls("TorrentPause"), 3);
}

// With no stored rows the list is empty: start all and stop all are disabled, while add stays
// enabled.
TEST_F(Commands, StartAndStopAllAreAvailableWhileTheListHoldsPanels) {
  OpenFake();
  EXPECT_FALSE(Named<QPushButton>("BStartAll")->isEnabled());
  EXPECT_FALSE(Named<QPushButton>("BStopAll")->isEnabled());
  EXPECT_TRUE(Named<QPushButton>("BAddTorrent")->isEnabled());
}

// ---- delete all ----

struct DeleteAllCase {
  const char* name;
  int answer;
  bool rowsGone;
  bool filesGone;
};

struct DeleteAllTest : Commands, ::testing::WithParamInterface<DeleteAllCase> {};

TEST_P(DeleteAllTest, EachAnswerDeletesWhatItSays) {
  const DeleteAllCase& c = GetParam();
  Store({{QStringLiteral("один"), {{16, QStringLiteral("Один\\a.bin"), 1, 16}}},
         {QStringLiteral("два"), {{16, QStringLiteral("b.bin"), 1, 16}}, true}});
  OpenFake();
  // The button only becomes enabled once the refresh has built the panels.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Named<QPushButton>("BDeleteAll")->isEnabled(); }, 5000));
  QTimer* refresher = Named<QTimer>("TimerRefresher");
  TWaitControl* wait = Named<TWaitControl>("Wait");
  bool timerRanAtQuestion = false;
  bool overlayWhileDeleting = false;
  // The answer callback runs while the question is open. It records whether the refresh timer was
  // still running at that moment.
  prompt.ext1Answers.push_back([&] {
    timerRanAtQuestion = refresher->isActive();
    return c.answer;
  });
  // A zero-interval timer samples the overlay on every pass of the event loop, so a short showing
  // of it during the delete is not missed.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { overlayWhileDeleting |= wait->isVisible(); });
  watch.start(0);

  QTest::mouseClick(Named<QPushButton>("BDeleteAll"), Qt::LeftButton);
  ASSERT_TRUE(CommandEnded());
  watch.stop();

  ASSERT_EQ(prompt.Count("ext1"), 1);
  EXPECT_EQ(prompt.shown[0].text,
            QStringLiteral("Вы хотите удалить все торренты из списка вместе с сохраненными файлами?"));
  EXPECT_TRUE(timerRanAtQuestion);
  EXPECT_EQ(TorrentRowsLeft(), c.rowsGone ? 0 : 2);
  EXPECT_EQ(List().PanelsCount(), c.rowsGone ? 0 : 2);
  // The overlay is shown only for the answers that actually delete.
  EXPECT_EQ(overlayWhileDeleting, c.rowsGone);
  EXPECT_EQ(QFile::exists(folders[0] + QStringLiteral("/Один/a.bin")), !c.filesGone);
  EXPECT_EQ(QFile::exists(folders[1] + QStringLiteral("/b.bin")), !c.filesGone);
  // Even when files are deleted, the folder chosen for the torrent is kept.
  EXPECT_TRUE(QDir(folders[0]).exists());  // the chosen folder itself stays
  EXPECT_TRUE(refresher->isActive());
  EXPECT_FALSE(wait->isVisible());
  // The overlay's text is back to its default after the command.
  EXPECT_EQ(wait->wText(), QStringLiteral("Подождите пожалуйста..."));
  EXPECT_EQ(prompt.Count("message"), 0);
}

// The case names give the answers' meanings: 1 removes torrents and files, 2 torrents only, 0 and
// 3 remove nothing.
INSTANTIATE_TEST_SUITE_P(Answers, DeleteAllTest,
                         ::testing::Values(DeleteAllCase{"TorrentsAndFiles", 1, true, true},
                                           DeleteAllCase{"TorrentsOnly", 2, true, false},
                                           DeleteAllCase{"Nothing", 0, false, false},
                                           DeleteAllCase{"Closed", 3, false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Commands, OneDeleteAsksWithTheTrimmedNameAndKeepsTheFilesForTheSecondAnswer) {
  // The name is stored with spaces around it. The question must quote it trimmed, and answer 2
  // removes the row and panel but leaves m.bin.
  Store({{QStringLiteral("  Фильм  "), {{16, QStringLiteral("m.bin"), 1, 16}}}});
  OpenFake();
  QTimer* refresher = Named<QTimer>("TimerRefresher");
  TWaitControl* wait = Named<TWaitControl>("Wait");
  bool overlayAfterAnswer = false;
  prompt.ext1Answers.push_back([] { return 2; });
  QTimer watch;
  // This is set only if the overlay was seen while the refresh timer was stopped.
  QObject::connect(&watch, &QTimer::timeout,
                   [&] { overlayAfterAnswer |= wait->isVisible() && !refresher->isActive(); });
  watch.start(0);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*List().GetTorrentPanel(0), QStringLiteral("BDelete")),
                    Qt::LeftButton);
  ASSERT_TRUE(CommandEnded());
  watch.stop();
  ASSERT_EQ(prompt.Count("ext1"), 1);
  EXPECT_EQ(prompt.shown[0].text,
            QStringLiteral(
                "Вы хотите удалить торрент\r\n   \"Фильм\"\r\nиз списка вместе с сохраненными файлами?"));
  EXPECT_TRUE(overlayAfterAnswer);
  EXPECT_EQ(List().PanelsCount(), 0);
  EXPECT_EQ(TorrentRowsLeft(), 0);
  EXPECT_TRUE(QFile::exists(folders[0] + QStringLiteral("/m.bin")));
  EXPECT_TRUE(refresher->isActive());
  EXPECT_FALSE(wait->isVisible());
  EXPECT_FALSE(window->CommandBusy());
}

// ---- one command at a time ----

TEST_F(Commands, WhileDeleteAllAsksOtherCommandsAreRefusedAndClosingWaitsForItsEnd) {
  // Two paused rows. Their panels are the targets of the commands fired while the question is
  // open.
  Store({{QStringLiteral("один"), {{16, QStringLiteral("a.bin"), 1, 0}}, true},
         {QStringLiteral("два"), {{16, QStringLiteral("b.bin"), 1, 0}}, true}});
  OpenFake();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Named<QPushButton>("BDeleteAll")->isEnabled(); }, 5000));
  QAction* close = Named<QAction>("miClose");
  QAction* startAll = Named<QAction>("aStartAll");
  bool visibleAfterClose = false;
  bool busyInside = false;
  // Inside the open question the command holds the window. Each of the calls below must be refused
  // or put off, not run.
  prompt.ext1Answers.push_back([&] {
    busyInside = window->CommandBusy();
    // What could reach the window while the question is open: the tray's "Закрыть", a
    // second tool-bar command, a panel's own buttons.
    close->trigger();
    visibleAfterClose = window->isVisible();
    startAll->trigger();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*List().GetTorrentPanel(0), QStringLiteral("BDelete")),
                      Qt::LeftButton);
    QTest::mouseClick(
        mttest::ChildNamed<QPushButton>(*List().GetTorrentPanel(1), QStringLiteral("BStopResume")),
        Qt::LeftButton);
    return 2;
  });
  QTest::mouseClick(Named<QPushButton>("BDeleteAll"), Qt::LeftButton);
  ASSERT_TRUE(CommandEnded());

  EXPECT_TRUE(busyInside);
  EXPECT_TRUE(visibleAfterClose);
  // The panel's delete asked nothing, and neither start all nor the panel's resume resumed
  // anything.
  EXPECT_EQ(prompt.Count("ext1"), 1);  // the panel's delete did not ask
  EXPECT_EQ(fake.CountCalls("TorrentResume"), 0);
  EXPECT_EQ(List().PanelsCount(), 0);  // the command itself finished
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_FALSE(Named<TWaitControl>("Wait")->isVisible());
  EXPECT_FALSE(window->CommandBusy());
  // The close comes once the command has ended.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
}

// The add goes on in the same call when no refresh runs, and from the end of a running one
// otherwise: the main thread never sleeps for it and the command holds the window meanwhile.
TEST_F(Commands, TheAddGoesOnAtOnceWithoutARefreshAndFromTheEndOfARunningOne) {
  Store(Rows(QStringLiteral("a"), 1, false));
  OpenFake();
  Named<QTimer>("TimerRefresher")->stop();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000));
  const QString work = MakeTempDir(QStringLiteral("work"));
  const QString file = work + QStringLiteral("/new.torrent");
  ASSERT_TRUE(
      WriteBytes(file, FakeTorrentText(QStringLiteral("новый"), {{10, QStringLiteral("x.bin"), 1, 0}})));
  int dialogs = 0;
  auto cancel = [&](TFAddTorrent* dlg) {
    ++dialogs;
    dlg->close();
  };
  WhenModalOpen<TFAddTorrent>(cancel);
  window->AddNewTorrent(file, QString());
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(window->CommandBusy());

  std::atomic<bool> release{false};
  // The hook holds the worker inside the refresh until release is set, so the refresh stays
  // running for as long as the test needs.
  List().Model().Refresher().BeforeWorkerPoll = [&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // During a running refresh the call returns with the dialog not yet shown. The command stays
  // busy with the overlay up until the refresh ends.
  List().Model().StartRefresh();
  WhenModalOpen<TFAddTorrent>(cancel);
  window->AddNewTorrent(file, QString());
  EXPECT_EQ(dialogs, 1);  // returned at once: nothing waited in the call
  EXPECT_TRUE(window->CommandBusy());
  EXPECT_TRUE(Named<TWaitControl>("Wait")->isVisible());
  QTest::qWait(100);
  EXPECT_EQ(dialogs, 1);
  // Releasing the worker ends the refresh. The add then goes on from the event loop, and its
  // dialog opens for the second time and is cancelled.
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 5000));
  EXPECT_EQ(dialogs, 2);
  EXPECT_FALSE(Named<TWaitControl>("Wait")->isVisible());
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  // The hook captures the local release by reference, so it is cleared before the test returns.
  List().Model().Refresher().BeforeWorkerPoll = nullptr;
}

TEST_F(Commands, AfterInnerRefreshGoesOnWhenTheRefreshHandsBackOrAtTheLimit) {
  Store(Rows(QStringLiteral("a"), 1, false));
  OpenFake();
  Named<QTimer>("TimerRefresher")->stop();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000));
  bool ran = false;
  bool runningThen = false;
  // Clears ran, then schedules a callback. runningThen records whether a refresh was still running
  // when the callback came.
  auto after = [&] {
    ran = false;
    window->AfterInnerRefresh([&] {
      ran = true;
      runningThen = List().Model().Refreshing();
    });
  };

  // None runs: from the event loop, not inside the call.
  after();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 1000));

  std::atomic<bool> release{false};
  List().Model().Refresher().BeforeWorkerPoll = [&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // One that hands back: as soon as it has, well before the limit.
  List().Model().StartRefresh();
  QElapsedTimer clock;
  clock.start();
  after();
  QTest::qWait(100);
  EXPECT_FALSE(ran);
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 1500));
  EXPECT_FALSE(runningThen);
  // A refresh that ends brings the callback well before the 2 s limit; 1900 ms is the bound.
  EXPECT_LT(clock.elapsed(), 1900);

  // One that does not: at the limit of 2 s, the refresh still running.
  release = false;
  List().Model().StartRefresh();
  clock.restart();
  after();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
  EXPECT_GE(clock.elapsed(), 1900);
  EXPECT_TRUE(runningThen);
  // The worker is let out of the hook and the refresh is waited for before the hook is cleared.
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000));
  List().Model().Refresher().BeforeWorkerPoll = nullptr;
}

// The question shown by the program's own dialog: while it is open the refresh goes on, and
// the answer given by a click deletes.
TEST_F(Commands, TheRealDeleteQuestionLetsTheRefreshGoOnAndItsAnswerDeletes) {
  Store({{QStringLiteral("Фильм"), {{16, QStringLiteral("m.bin"), 1, 16}}}});
  OpenFake();
  TDialogPrompt real;
  SetPrompt(&real);
  bool refreshedWhileOpen = false;
  // Checks that a full refresh completes while the real question is open, then presses btn2, which
  // here removes the torrent and keeps m.bin.
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    refreshedWhileOpen = NextRefresh();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn2"), Qt::LeftButton);
  });
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*List().GetTorrentPanel(0), QStringLiteral("BDelete")),
                    Qt::LeftButton);
  EXPECT_TRUE(window->CommandBusy());  // the question is open
  ASSERT_TRUE(CommandEnded());
  // The recording prompt is put back before the checks so that later steps do not open real
  // dialogs.
  SetPrompt(&prompt);
  EXPECT_TRUE(refreshedWhileOpen);
  EXPECT_EQ(List().PanelsCount(), 0);
  EXPECT_EQ(TorrentRowsLeft(), 0);
  EXPECT_TRUE(QFile::exists(folders[0] + QStringLiteral("/m.bin")));
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_FALSE(Named<TWaitControl>("Wait")->isVisible());
}

// The search starts from the control's parent. null and the panel itself give null, children
// inside the panel give the panel, and a widget above it gives null.
TEST(FindParentTorrentPanel, FindsTheNearestPanelAboveButNeverTheControlItself) {
  QWidget host;
  TTorrentPanel panel(&host, 1, nullptr, {});
  EXPECT_EQ(TFMain::FindParentTorrentPanel(nullptr), nullptr);
  EXPECT_EQ(TFMain::FindParentTorrentPanel(&panel), nullptr);
  EXPECT_EQ(TFMain::FindParentTorrentPanel(mttest::ChildNamed<QLabel>(panel, QStringLiteral("LFileName"))),
            &panel);  // inside the info area
  EXPECT_EQ(TFMain::FindParentTorrentPanel(mttest::ChildNamed<QPushButton>(panel, QStringLiteral("BDelete"))),
            &panel);
  EXPECT_EQ(TFMain::FindParentTorrentPanel(&host), nullptr);
}

// ---- adding from the tool bar, cancelled ----

enum class CancelAt { OpenDialog, AddDialog };

struct CancelAddTest : Commands, ::testing::WithParamInterface<CancelAt> {};

TEST_P(CancelAddTest, CancellingLeavesNoPreviewNoRowAndARunningTimer) {
  OpenFake();
  const QString work = MakeTempDir(QStringLiteral("work"));
  const QString file = work + QStringLiteral("/new.torrent");
  ASSERT_TRUE(
      WriteBytes(file, FakeTorrentText(QStringLiteral("новый"), {{10, QStringLiteral("x.bin"), 1, 0}})));
  // Cancelling in the open-file dialog keeps the saved torrent folder. Accepting a file there sets
  // it to that file's folder, even if the add dialog is then cancelled.
  const QString before = window->Params()->PathForTorrents();
  TWaitControl* wait = Named<TWaitControl>("Wait");
  // This starts true, so if the add-dialog handler never runs, the AddDialog case fails at 771.
  bool overlayWithDialog = true;
  WhenModalOpen<QFileDialog>([&](QFileDialog* dlg) {
    if (GetParam() == CancelAt::OpenDialog) {
      dlg->reject();
      return;
    }
    dlg->selectFile(file);
    QMetaObject::invokeMethod(dlg, "accept");
  });
  if (GetParam() == CancelAt::AddDialog)
    WhenModalOpen<TFAddTorrent>([&](TFAddTorrent* dlg) {
      overlayWithDialog = wait->isVisible();
      // Escape cancels the add dialog.
      QTest::keyClick(dlg, Qt::Key_Escape);
    });

  QTest::mouseClick(Named<QPushButton>("BAddTorrent"), Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000));  // the add goes on after a refresh

  // The overlay must be hidden while the add dialog is open; this is only checked in the AddDialog
  // case.
  EXPECT_FALSE(overlayWithDialog && GetParam() == CancelAt::AddDialog);
  EXPECT_EQ(TorrentRowsLeft(), 0);
  EXPECT_TRUE(fake.torrents.empty());
  EXPECT_EQ(List().PanelsCount(), 0);
  // No preview is left under the preview root, hidden entries included.
  EXPECT_THAT(QDir(TTorrentCollection::PreviewRootPath())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              IsEmpty());
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_FALSE(Named<TWaitControl>("Wait")->isVisible());
  EXPECT_FALSE(window->CommandBusy());
  EXPECT_EQ(window->Params()->PathForTorrents(), GetParam() == CancelAt::OpenDialog ? before : work);
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelAddTest, ::testing::Values(CancelAt::OpenDialog, CancelAt::AddDialog),
                         [](const auto& i) {
                           return std::string(i.param == CancelAt::OpenDialog ? "OpenDialog" : "AddDialog");
                         });

// Two older paused rows, then a new two-file torrent with row 1 unticked. The new panel must be on
// top, and only file index 1 is stored as not selected.
TEST_F(Commands, AnAddedTorrentGoesOnTopOfTheList) {
  Store(Rows(QStringLiteral("старый"), 2, true));
  OpenFake();
  const QString work = MakeTempDir(QStringLiteral("work"));
  const QString dest = MakeTempDir(QStringLiteral("dest"));
  const QString file = work + QStringLiteral("/new.torrent");
  ASSERT_TRUE(WriteBytes(
      file, FakeTorrentText(QStringLiteral("новый"),
                            {{10, QStringLiteral("x.bin"), 1, 0}, {20, QStringLiteral("y.bin"), 1, 0}})));
  WhenModalOpen<TFAddTorrent>([&](TFAddTorrent* dlg) {
    mttest::ChildNamed<QLineEdit>(*dlg, "EFolder")->setText(dest);
    mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), 1);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  window->AddNewTorrent(file, QString());
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000));  // the add goes on after a refresh
  ASSERT_EQ(List().PanelsCount(), 3);
  EXPECT_EQ(List().PanelsOnScreen().front()->TorrentTracker()->Name(), QStringLiteral("новый"));
  const qint64 id = List().PanelsOnScreen().front()->TorrentTracker()->BaseID();
  EXPECT_EQ(QueryInt(*TorrentData,
                     QStringLiteral("SELECT F_Index FROM Files WHERE F_Torrent = :T AND F_Selected = 0"),
                     {{QStringLiteral("T"), id}}),
            1);
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
}

// ---- the panel menu ----

struct MenuCase {
  const char* name;
  TRow row;
  int seeds;
  TDownloadStatus state;
  std::vector<QString> items;
  bool box;
  int height;
};

// n files of 100 bytes at priority 1. Passing 100 as aDownloaded makes every file complete.
std::vector<FakeFile> Files(int n, std::uint64_t aDownloaded) {
  std::vector<FakeFile> files;
  for (int i = 0; i < n; ++i) files.push_back({100, QStringLiteral("f%1.bin").arg(i), 1, aDownloaded});
  return files;
}

struct MenuTest : Commands, ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuTest, TheMenuOffersWhatSuitsThePanelsState) {
  const MenuCase& c = GetParam();
  Store({c.row});
  OpenFake();
  {
    auto lock = fake.lock();
    // Seeds are set under the fake's lock. The case's state depends on them together with the
    // stored flags.
    for (auto& [id, t] : fake.torrents) t.seeds = static_cast<std::uint32_t>(c.seeds);
  }
  TTorrentPanel* panel = List().GetTorrentPanel(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->DownloadStatus() == c.state; }, 10000));
  // The count is taken before opening so that 863 shows that opening the menu sets no priority.
  const int priorityCalls = fake.CountCalls("SetFilePriority");

  TFormPPMenu* menu = OpenMenu(panel);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_THAT(Items(menu), ElementsAreArray(c.items));
  EXPECT_EQ(mttest::ChildNamed<QCheckBox>(*menu, "chk1")->isVisible(), c.box);
  // The height is exact for each case. The width is at least the design width, and when the box is
  // shown, wide enough to hold it.
  EXPECT_EQ(menu->height(), c.height);
  EXPECT_GE(menu->width(), TFormPPMenu::kDesignWidth);
  if (c.box) {
    EXPECT_GE(menu->width(), mttest::ChildNamed<QCheckBox>(*menu, "chk1")->x() +
                                 mttest::ChildNamed<QCheckBox>(*menu, "chk1")->sizeHint().width());
  }
  EXPECT_EQ(mttest::ChildNamed<QListWidget>(*menu, "ListBox1")->currentRow(), 0);
  // The menu's top-left corner is at the press point, mapped to global coordinates.
  EXPECT_EQ(menu->pos(),
            mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->mapToGlobal(QPoint(3, 3)));
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), priorityCalls);  // opening changes nothing

  // A second press only closes it.
  QTest::mousePress(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName")), Qt::RightButton, {},
                    QPoint(4, 4));
  EXPECT_FALSE(menu->isVisible());
}

// Items and the priority box follow the state. Only the seeding case hides the box, and only it
// offers "Выполнить файл".
INSTANTIATE_TEST_SUITE_P(
    States, MenuTest,
    ::testing::Values(MenuCase{"Seeding3Files",
                               {QStringLiteral("готов"), Files(3, 100), false, true},
                               0,
                               TDownloadStatus::dsUploading,
                               {QStringLiteral("Удалить"), QStringLiteral("Выполнить файл"),
                                QStringLiteral("Открыть папку"), QStringLiteral("Список файлов")},
                               false,
                               94},
                      MenuCase{"Paused20Files",
                               {QStringLiteral("пауза"), Files(20, 0), true},
                               0,
                               TDownloadStatus::dsPaused,
                               {QStringLiteral("Удалить"), QStringLiteral("Открыть папку"),
                                QStringLiteral("Возобновить")},
                               true,
                               92},
                      MenuCase{"Downloading",
                               {QStringLiteral("идет"), Files(2, 10)},
                               1,
                               TDownloadStatus::dsDownloading,
                               {QStringLiteral("Удалить"), QStringLiteral("Открыть папку"),
                                QStringLiteral("Остановить"), QStringLiteral("Список файлов")},
                               true,
                               113},
                      MenuCase{"Checking",
                               {QStringLiteral("проверка"), Files(1, 0)},
                               0,
                               TDownloadStatus::dsCheck,
                               {QStringLiteral("Удалить"), QStringLiteral("Список файлов")},
                               true,
                               71}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Commands, AMenuItemRunsThePanelsOwnCommand) {
  Store({{QStringLiteral("пауза"), Files(2, 0), true}});
  OpenFake();
  TTorrentPanel* panel = List().GetTorrentPanel(0);
  TFormPPMenu* menu = OpenMenu(panel);
  // Row 2 is "Возобновить" for a paused panel. The menu stays open and offers "Остановить" in its
  // place afterwards.
  ClickItem(menu, 2);  // "Возобновить"
  EXPECT_EQ(panel->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_EQ(fake.CountCalls("TorrentResume"), 1);
  // The menu now offers what suits the new state.
  EXPECT_EQ(Items(menu)[2], QStringLiteral("Остановить"));
  ClickItem(menu, 3);  // "Список файлов"
  // "Список файлов" shows the panel's files panel. spbtnClose hides the menu.
  EXPECT_TRUE(panel->FilesPanel()->isVisible());
  QTest::mouseClick(mttest::ChildNamed<QToolButton>(*menu, "spbtnClose"), Qt::LeftButton);
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(Commands, ALeftPressOnAPanelOpensNoMenuAndReachesTheControl) {
  Store({{QStringLiteral("пауза"), Files(1, 0), true}});
  OpenFake();
  TTorrentPanel* panel = List().GetTorrentPanel(0);
  // A left click on the panel's button opens no menu, and the click still resumes the torrent.
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*panel, QStringLiteral("BStopResume")), Qt::LeftButton);
  const TFormPPMenu* menu = window->findChild<TFormPPMenu*>(QStringLiteral("FormPPMenu"));
  EXPECT_TRUE(!menu || !menu->isVisible());
  EXPECT_EQ(panel->DownloadStatus(), TDownloadStatus::dsDownloading);
}

TEST_F(Commands, TheMenuOfADeletedPanelNeitherCrashesNorActs) {
  Store({{QStringLiteral("один"), Files(1, 0), true}, {QStringLiteral("два"), Files(1, 0), true}});
  OpenFake();
  TTorrentPanel* victim = PanelNamed(QStringLiteral("один"));
  TFormPPMenu* menu = OpenMenu(victim);
  ASSERT_TRUE(menu->isVisible());
  // "Удалить" from the menu, answered "only the torrent".
  prompt.ext1Answers.push_back([] { return 2; });
  // Row 0 is "Удалить". The mock answers 2, so one panel is left and the menu loses its panel.
  ClickItem(menu, 0);
  ASSERT_TRUE(CommandEnded());
  EXPECT_EQ(List().PanelsCount(), 1);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(menu->CurrentPanel(), nullptr);

  // Shown again by hand over the deleted panel (before and after its memory goes): a click
  // asks nothing and switches nothing.
  for (int pass = 0; pass < 2; ++pass) {
    menu->show();
    ClickItem(menu, 0);
    ClickItem(menu, 1);
    mttest::ChildNamed<QCheckBox>(*menu, "chk1")->click();
    EXPECT_EQ(prompt.Count("ext1"), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(fake.CountCalls("TorrentResume"), 0);
  EXPECT_EQ(List().PanelsCount(), 1);
}

// The list lends its panels to the torrents in view: once the menu's torrent has scrolled
// away, its panel shows another torrent and the menu acts on neither.
TEST_F(Commands, TheMenuOfATorrentScrolledAwayActsOnNoOtherTorrent) {
  std::vector<TRow> rows;
  // Fourteen paused rows are enough for a scroll bar. The last stored row is the newest, so "стоит
  // 13" is on top.
  for (int i = 0; i < 14; ++i) rows.push_back({QStringLiteral("стоит %1").arg(i), Files(1, 0), true});
  Store(rows);
  OpenFake();
  ASSERT_TRUE(List().ScrollBar()->isVisible());
  TTorrentPanel* top = List().PanelsOnScreen().front();
  ASSERT_EQ(top->TorrentTracker()->Name(), QStringLiteral("стоит 13"));
  TFormPPMenu* menu = OpenMenu(top);
  ASSERT_EQ(Items(menu)[2], QStringLiteral("Возобновить"));
  // Scrolling to the bottom takes the top torrent out of view. Its panel is lent to another
  // torrent, so the menu's panel becomes null and its resume acts on nothing.
  List().ScrollBar()->setValue(List().ScrollBar()->maximum());
  EXPECT_EQ(List().GetTorrentPanel(13), nullptr);
  EXPECT_EQ(menu->CurrentPanel(), nullptr);
  ClickItem(menu, 2);
  EXPECT_EQ(fake.CountCalls("TorrentResume"), 0);
  EXPECT_EQ(PausedPanels(), static_cast<int>(List().PanelsOnScreen().size()));
}

TEST_F(Commands, ThePriorityBoxRaisesOnlyTheChosenFilesAndOpeningChangesNothing) {
  std::vector<FakeFile> files = Files(3, 0);
  // Priority 0 makes Store record this file as not chosen.
  files[1].priority = 0;  // switched off by the user
  Store({{QStringLiteral("выбор"), files, true}, {QStringLiteral("обычный"), Files(2, 0), true}});
  OpenFake();
  TTorrentPanel* chosen = PanelNamed(QStringLiteral("выбор"));
  TTorrentPanel* plain = PanelNamed(QStringLiteral("обычный"));
  ASSERT_TRUE(NextRefresh());

  TFormPPMenu* menu = OpenMenu(chosen);
  EXPECT_FALSE(mttest::ChildNamed<QCheckBox>(*menu, "chk1")->isChecked());
  EXPECT_TRUE(mttest::ChildNamed<QCheckBox>(*menu, "chk1")->isEnabled());
  // The box is clicked 6 px in from its left edge, halfway down. The chosen files go to priority 2
  // and the unchosen one stays at 0.
  QTest::mouseClick(mttest::ChildNamed<QCheckBox>(*menu, "chk1"), Qt::LeftButton, {},
                    QPoint(6, mttest::ChildNamed<QCheckBox>(*menu, "chk1")->height() / 2));
  // Reads the priorities of the fake torrents with the given name, under the fake's lock.
  auto priorities = [this](const QString& aName) {
    std::vector<std::uint32_t> p;
    auto lock = fake.lock();
    for (auto& [id, t] : fake.torrents)
      if (t.name == aName)
        for (const FakeFile& f : t.files) p.push_back(f.priority);
    return p;
  };
  EXPECT_EQ(priorities(QStringLiteral("выбор")), (std::vector<std::uint32_t>{2, 0, 2}));
  ASSERT_TRUE(NextRefresh());

  // Reopened, and opened on a torrent of normal priority: nothing changes by opening.
  QTest::mousePress(mttest::ChildNamed<QLabel>(*chosen, QStringLiteral("LFileName")), Qt::RightButton, {},
                    QPoint(3, 3));  // closes
  // Reopened after the refresh, the box shows as ticked for the raised torrent and unticked for
  // the plain one. Opening changes no priority.
  OpenMenu(chosen);
  EXPECT_TRUE(mttest::ChildNamed<QCheckBox>(*menu, "chk1")->isChecked());
  QTest::mousePress(mttest::ChildNamed<QLabel>(*chosen, QStringLiteral("LFileName")), Qt::RightButton, {},
                    QPoint(3, 3));
  OpenMenu(plain);
  EXPECT_FALSE(mttest::ChildNamed<QCheckBox>(*menu, "chk1")->isChecked());
  EXPECT_EQ(priorities(QStringLiteral("выбор")), (std::vector<std::uint32_t>{2, 0, 2}));
  EXPECT_EQ(priorities(QStringLiteral("обычный")), (std::vector<std::uint32_t>{1, 1}));

  QTest::mousePress(mttest::ChildNamed<QLabel>(*plain, QStringLiteral("LFileName")), Qt::RightButton, {},
                    QPoint(3, 3));
  OpenMenu(chosen);
  // Unticking the box puts the chosen files back to 1 and leaves the unchosen file at 0.
  QTest::mouseClick(mttest::ChildNamed<QCheckBox>(*menu, "chk1"), Qt::LeftButton, {},
                    QPoint(6, mttest::ChildNamed<QCheckBox>(*menu, "chk1")->height() / 2));
  EXPECT_EQ(priorities(QStringLiteral("выбор")), (std::vector<std::uint32_t>{1, 0, 1}));
}

}  // namespace
