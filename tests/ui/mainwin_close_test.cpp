// The main window's hiding, closing and hand-over on the offscreen platform, over the fake
// engine and a notification area of our own: the close button, the desktop's close and
// minimise, the tray icon and its menu, a second start's message and "Закрыть".
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/u_MMFClass.h"
#include "common/u_wmadExcept.h"
#include "components/FMX_MessagesHook.h"
#include "platform/TWinMessages.h"
#include "support/ChildNamed.h"
#include "support/CollectionFixture.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/dlg_TorrMessage.h"

using namespace mttest;

namespace {

// What the notification area saw; outlives the backend, which the icon owns.
struct TTrayState {
  bool available = true;
  bool shown = false;
  int adds = 0;
  QPoint cursor{321, 123};
  struct TPopup {
    QMenu* menu;
    QPoint at;
    bool openVisible;
  };
  std::vector<TPopup> popups;
  std::vector<std::pair<QString, QString>> balloons;  // title, text
  std::function<void(int, int)> notify;
};

class TRecordingTray final : public ITrayBackend {
 public:
  explicit TRecordingTray(std::shared_ptr<TTrayState> aState) : FState(std::move(aState)) {
    FState->notify = [this](int aMessage, int aMouse) {
      if (Notify) Notify(aMessage, aMouse);
    };
  }
  ~TRecordingTray() override { FState->notify = nullptr; }
  void Add(const QIcon&, const QString&) override {
    FState->shown = true;
    ++FState->adds;
  }
  void Modify(const QIcon&, const QString&) override {}
  void Remove() override { FState->shown = false; }
  void ShowBalloon(const QString& aTitle, const QString& aText, TBalloonIconType) override {
    FState->balloons.emplace_back(aTitle, aText);
  }
  QIcon LoadIcon(const QString&) override { return QIcon(); }
  QIcon ApplicationIcon() override { return QIcon(); }
  QPoint CursorPos() override { return FState->cursor; }
  void PopupMenu(QMenu* aMenu, const QPoint& aPoint) override {
    FState->popups.push_back({aMenu, aPoint, aMenu->actions().first()->isVisible()});
  }
  bool Available() override { return FState->available; }

 private:
  std::shared_ptr<TTrayState> FState;
};

struct MainWindowClose : MainWindowFixture {
  FakeRimeflow fake;
  std::shared_ptr<TTrayState> tray = std::make_shared<TTrayState>();
  std::unique_ptr<TMDataHandling> handOver;

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
    TFMain::Deps().MakeTrayBackend = [this] { return std::make_unique<TRecordingTray>(tray); };
    TFmxMessageHook::InitMsgHook();
  }

  void TearDown() override {
    MainWindowFixture::TearDown();
    TFmxMessageHook::NextHook = nullptr;
    TFmxMessageHook::Clear();
    MDataHandling = nullptr;
    handOver.reset();
  }

  void OpenAt(const QRect& aRect) {
    Open(fake.table());
    window->setGeometry(aRect);
    QApplication::processEvents();
  }

  // The hand-over channel of a first instance, open or not.
  void Channel(bool aOpen) {
    handOver = std::make_unique<TMDataHandling>(
        0, QStringLiteral("closetest%1").arg(QCoreApplication::applicationPid()), QStringLiteral("FMTFMain"));
    handOver->FinitFlag = aOpen;
    MDataHandling = handOver.get();
  }

  void Post(quint32 aMsg, quintptr aWParam, qintptr aLParam) {
    QCoreApplication::postEvent(window.get(), new TWinMessageEvent(aMsg, aWParam, aLParam));
  }

  QRect StoredRect() { return TProgramParams(ProgramData).MainRect(); }
  void RightClickTray() { tray->notify(kTrayCallbackMessage, WM_RBUTTONDOWN_TRAY); }
  void LeftClickTray() { tray->notify(kTrayCallbackMessage, WM_LBUTTONDOWN_TRAY); }
};

const QRect kPlace(40, 50, 700, 420);

// Every way of hiding the window keeps it reachable: it saves its rectangle and the tray
// icon comes up; the tray icon or its "Менеджер закачек" brings the window back and the
// icon goes.
struct THideCase {
  const char* name;
  void (*hide)(MainWindowClose&);
  bool savesRect;
};

class HidingKeepsTheWindowReachable : public MainWindowClose,
                                      public ::testing::WithParamInterface<THideCase> {};

TEST_P(HidingKeepsTheWindowReachable, TheTrayIconComesUpAndBringsTheWindowBack) {
  OpenAt(kPlace);
  ASSERT_TRUE(window->isVisible());
  EXPECT_FALSE(tray->shown);

  GetParam().hide(*this);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
  EXPECT_TRUE(tray->shown);
  if (GetParam().savesRect) {
    EXPECT_EQ(StoredRect(), kPlace);
  }
  EXPECT_FALSE(window->Ending());

  LeftClickTray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  EXPECT_FALSE(tray->shown);

  GetParam().hide(*this);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
  RightClickTray();
  ASSERT_FALSE(tray->popups.empty());
  tray->popups.back().menu->actions().first()->trigger();  // "Менеджер закачек"
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(tray->shown);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HidingKeepsTheWindowReachable,
    ::testing::Values(
        THideCase{"CloseButton",
                  [](MainWindowClose& t) {
                    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*t.window, "btn_Close"),
                                      Qt::LeftButton);
                  },
                  true},
        THideCase{"DesktopClose", [](MainWindowClose& t) { t.window->close(); }, true},
        THideCase{"Minimise", [](MainWindowClose& t) { t.window->setWindowState(Qt::WindowMinimized); },
                  false},
        THideCase{"SystemCommandMinimise", [](MainWindowClose& t) { t.Post(274, 61472, 0); }, false}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// Without a notification area the window only goes down to the taskbar, and a second
// start still brings it back.
TEST_F(MainWindowClose, WithoutANotificationAreaHidingMinimisesAndASecondStartRestores) {
  tray->available = false;
  Channel(true);
  OpenAt(kPlace);

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*window, "btn_Close"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  EXPECT_EQ(tray->adds, 1);  // only the icon prepared at creation
  EXPECT_FALSE(tray->shown);
  EXPECT_EQ(StoredRect(), kPlace);

  window->close();
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());

  Post(TMDataHandling::kHandOverMessage, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isMinimized(); }, 5000));
  EXPECT_TRUE(window->isVisible());
}

// The second start's message: only an lParam of 0 over an open channel is one. Several
// before the showing runs give one showing, and none reaches the next hook; the tray icon
// stays as it was.
struct THandOverCase {
  const char* name;
  bool channelOpen;
  qintptr lParam;
  bool shows;
};

class HandOver : public MainWindowClose, public ::testing::WithParamInterface<THandOverCase> {};

TEST_P(HandOver, ShowsTheWindowOnceForItsOwnMessage) {
  Channel(GetParam().channelOpen);
  OpenAt(kPlace);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*window, "btn_Close"), Qt::LeftButton);
  ASSERT_FALSE(window->isVisible());
  int passedOn = 0;
  TFmxMessageHook::NextHook = [&passedOn](QObject*, QEvent* aEvent) {
    if (aEvent->type() == TWinMessageEvent::EventType()) ++passedOn;
  };

  for (int i = 0; i < 3; ++i) Post(TMDataHandling::kHandOverMessage, 7, GetParam().lParam);
  QApplication::processEvents();
  QApplication::processEvents();

  EXPECT_EQ(window->isVisible(), GetParam().shows);
  EXPECT_EQ(passedOn, GetParam().shows ? 0 : 3);
  EXPECT_TRUE(tray->shown);
  EXPECT_FALSE(window->HandOverPending());
}

INSTANTIATE_TEST_SUITE_P(Messages, HandOver,
                         ::testing::Values(THandOverCase{"Own", true, 0, true},
                                           THandOverCase{"OtherLParam", true, 1, false},
                                           THandOverCase{"ChannelNotOpen", false, 0, false}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// One desktop command at a time: a second one while the first is pending passes on untouched.
TEST_F(MainWindowClose, ASecondSystemCommandWhileOneIsPendingPassesOn) {
  OpenAt(kPlace);
  TWinMessageEvent first(274, 61472, 0);
  TWinMessageEvent second(274, 61728, 0);
  bool firstPass = true;
  bool secondPass = true;
  window->DoExt_AppRestore(window.get(), &first, firstPass);
  window->DoExt_AppRestore(window.get(), &second, secondPass);
  EXPECT_FALSE(firstPass);
  EXPECT_TRUE(secondPass);
  EXPECT_TRUE(window->isVisible());  // nothing happens inside the hook
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->SystemCommandPending(); }, 5000));
  EXPECT_FALSE(window->isVisible());

  TWinMessageEvent restore(274, 61728, 0);
  bool pass = true;
  window->DoExt_AppRestore(window.get(), &restore, pass);
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->isVisible(); }, 5000));
}

// The gear button shows the menu at the cursor without "Менеджер закачек", the tray icon
// with it, the logo at (500, 500) as the last menu left it.
TEST_F(MainWindowClose, TheMainMenuPopsUpWhereEachPlaceAsksFor) {
  OpenAt(kPlace);
  QTest::mouseClick(Named<QPushButton>("btn_Settings"), Qt::LeftButton);
  RightClickTray();
  QTest::mouseClick(mttest::ChildNamed<QLabel>(*window, "imgLogo"), Qt::LeftButton);
  // The logo's menu waits out the double-click time.
  ASSERT_TRUE(QTest::qWaitFor([this] { return tray->popups.size() == 3u; }, 5000));
  ASSERT_EQ(tray->popups.size(), 3u);
  EXPECT_EQ(tray->popups[0].menu, Named<QMenu>("pmMain"));
  EXPECT_EQ(tray->popups[0].at, tray->cursor);
  EXPECT_FALSE(tray->popups[0].openVisible);
  EXPECT_TRUE(tray->popups[1].openVisible);
  EXPECT_EQ(tray->popups[2].at, QPoint(500, 500));
  EXPECT_TRUE(tray->popups[2].openVisible);
  EXPECT_EQ(Named<QMenu>("pmMain")->actions().first()->text(), QStringLiteral("Менеджер закачек"));
}

// A download that stops on a disk error while the window is hidden is told by the tray
// icon, once for that error; the window in view shows it in the panel only.
TEST_F(MainWindowClose, ADiskErrorWhileHiddenIsToldOnceByTheTrayIcon) {
  TStoredRow row;
  row.torrentFile = FakeTorrentText(QStringLiteral("Фильм"), {{1000, QStringLiteral("f.bin"), 1, 300}});
  row.destPath = MakeTempDir(QStringLiteral("dl"));
  row.files = {{0, true}};
  InsertStoredRow(*TorrentData, row);
  OpenAt(kPlace);
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->RestoreDone(); }, 10000));
  ASSERT_EQ(List().PanelsCount(), 1);
  const TTorrentTrackerPtr t = List().Item(0).tracker;
  {
    auto lock = fake.lock();
    fake.torrents[t->TorrentID()].seeds = 1;
  }
  ASSERT_TRUE(NextRefresh());

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*window, "btn_Close"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
  ASSERT_TRUE(tray->shown);
  {
    auto lock = fake.lock();
    fake.torrents[t->TorrentID()].stoppedByError = true;
    fake.torrents[t->TorrentID()].errorNumber = ENOSPC;
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return !tray->balloons.empty(); }, 10000));
  EXPECT_EQ(tray->balloons[0].first, QStringLiteral("Загрузка остановлена"));
  EXPECT_EQ(tray->balloons[0].second,
            QStringLiteral("Фильм\r\n") + TorrentErrorText(t->PathToFile(), ENOSPC).left(255 - 7));
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(tray->balloons.size(), 1u) << "told once for one error";

  // Back in view, "Запустить все" clears it; the next error in view is the panel's to show.
  LeftClickTray();
  ASSERT_TRUE(window->isVisible());
  QTest::mouseClick(Named<QPushButton>("BStartAll"), Qt::LeftButton);
  // The command goes on from the event loop.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        auto lock = fake.lock();
        return !fake.torrents[t->TorrentID()].stoppedByError;
      },
      5000));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 5000));
  {
    auto lock = fake.lock();
    fake.torrents[t->TorrentID()].stoppedByError = true;
  }
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(tray->balloons.size(), 1u);
}

// A double click on the logo reaches the recommendation, and no menu opens on its first
// press to take the second.
TEST_F(MainWindowClose, ADoubleClickOnTheLogoShowsTheRecommendationAndNoMenu) {
  OpenAt(kPlace);
  QString shown;
  WhenOpen<TTrMessageForm> answer([&](TTrMessageForm* aForm) {
    shown = mttest::ChildNamed<QLabel>(*aForm, "L_1")->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*aForm, "btn1"), Qt::LeftButton);
  });
  QTest::mouseDClick(mttest::ChildNamed<QLabel>(*window, "imgLogo"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Рекомендуем к установке"))) << shown.toStdString();
  QTest::qWait(QApplication::doubleClickInterval() + 200);
  EXPECT_TRUE(tray->popups.empty()) << "a menu opened for the double click's first press";
}

// The minimise button, where the window shows one, minimises (the desktop's minimise then
// takes the window to the tray icon); it opens no menu.
TEST_F(MainWindowClose, TheMinimiseButtonMinimises) {
  OpenAt(kPlace);
  mttest::ChildNamed<QPushButton>(*window, "btn_Minimize")->show();
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*window, "btn_Minimize"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
  EXPECT_TRUE(tray->shown);
  EXPECT_TRUE(tray->popups.empty());
}

// "Закрыть" really closes: the refresh stops before the settings go, and the five totals
// are kept while the settings database is open; with it closed nothing is saved.
TEST_F(MainWindowClose, CloseSavesTheTotalsWhileTheSettingsAreOpen) {
  OpenAt(kPlace);
  TTotalCollectionRec& total = List().Model().TotalRec();
  total.DownSize = 123456789;
  total.UpSize = 4567;
  total.torCount = 3;
  total.maxDownSpeed = 2048;
  total.maxUpSpeed = 1024;
  window->miCloseClick();
  EXPECT_FALSE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_EQ(window->Params(), nullptr);
  TProgramParams params(ProgramData);
  EXPECT_EQ(params.getTotalParam(1, -1), 123456789.0);
  EXPECT_EQ(params.getTotalParam(2, -1), 4567.0);
  EXPECT_EQ(params.getTotalParam(5, -1), 3.0);
  EXPECT_EQ(params.getTotalParam(11, -1), 2048.0);
  EXPECT_EQ(params.getTotalParam(12, -1), 1024.0);
}

TEST_F(MainWindowClose, CloseWithTheSettingsDatabaseClosedSavesNothing) {
  OpenAt(kPlace);
  List().Model().TotalRec().DownSize = 99;
  ProgramData->ProgConnection.Close();
  window->miCloseClick();
  EXPECT_FALSE(Named<QTimer>("TimerRefresher")->isActive());
  ASSERT_TRUE(ProgramData->ConnectToBase(DataFolder() + QStringLiteral("/MainCfg.vxdb")));
  EXPECT_EQ(TProgramParams(ProgramData).getTotalParam(1, -1), -1.0);
}

// The menu's dialogs come up over the window: a hidden window is brought back first.
class MenuDialog : public MainWindowClose, public ::testing::WithParamInterface<const char*> {};

TEST_P(MenuDialog, BringsTheHiddenWindowUpFirst) {
  OpenAt(kPlace);
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*window, "btn_Close"), Qt::LeftButton);
  ASSERT_FALSE(window->isVisible());
  bool windowUpUnderDialog = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      windowUpUnderDialog = window->isVisible() && !tray->shown;
      dialog->close();
    }
  });
  closer.start(50);
  QAction* item = nullptr;
  for (QAction* a : Named<QMenu>("pmMain")->actions())
    if (a->text() == QString::fromUtf8(GetParam())) item = a;
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_TRUE(windowUpUnderDialog);
}

INSTANTIATE_TEST_SUITE_P(Items, MenuDialog,
                         ::testing::Values("Информация по закачкам", "Настройки", "О программе"),
                         [](const auto& aInfo) { return std::to_string(aInfo.index); });

}  // namespace

namespace {

// ---- when the settings let the window down ----

// Every write into the settings fails from now on, as with a read-only database.
void MakeSettingsUnwritable() {
  for (const char* when : {"INSERT", "UPDATE", "DELETE"})
    ProgramData->ExecQuery(
        QStringLiteral("CREATE TRIGGER no_%1 BEFORE %1 ON Options BEGIN SELECT RAISE(ABORT, "
                       "'read-only'); END")
            .arg(QLatin1String(when)));
}

void StoreRect(const QRect& aRect) {
  TProgramParams(ProgramData).SetMainRect(aRect);
}

// A settings database whose rows cannot be read (here: no table at all after the window
// opened it) costs the defaults only: the list is restored, the refresh runs, and
// "Закрыть" ends the window.
TEST_F(MainWindowClose, UnreadableSettingsStillEndTheRestoreAndLetTheWindowClose) {
  MakeWindow();
  ProgramData->ExecQuery(QStringLiteral("DROP TABLE Options"));
  window->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->RestoreDone(); }, 20000));
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  EXPECT_EQ(Named<QTimer>("TimerRefresher")->interval(), 300);
  ASSERT_TRUE(QTest::qWaitFor([this] { return Named<QWidget>("pnl_Loading")->isHidden(); }, 20000));
  window->miCloseClick();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(wTrace->GetPtFromName("wLVL1").trValue, "a_Dest");
}

// A close asked for while the list is being restored waits for the restore, even when the
// settings cannot be read.
TEST_F(MainWindowClose, ACloseDuringTheRestoreRunsOnceItEndsWithUnreadableSettings) {
  MakeWindow();
  ProgramData->ExecQuery(QStringLiteral("DROP TABLE Options"));
  window->show();
  window->miCloseClick();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 20000));
  EXPECT_TRUE(window->RestoreDone());
}

// An end before the first tick has put the window at its stored rectangle keeps that
// rectangle: the user never saw the one the window had meanwhile.
TEST_F(MainWindowClose, AnEndBeforeTheWindowWasPlacedKeepsTheStoredRectangle) {
  const QRect stored(300, 200, 700, 400);
  StoreRect(stored);
  MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->RestoreDone(); }, 20000));
  ASSERT_FALSE(window->Placed()) << "the first tick came too soon for this test";
  window->setGeometry(0, 0, 640, 718);
  window->EndFromOutside();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(StoredRect(), stored);
}

// Every orderly end keeps the window's place and size: "Закрыть" as well as an end from
// outside and hiding.
struct TEndKeepsCase {
  const char* name;
  void (*end)(TFMain&);
};

class EndKeepsTheRectangle : public MainWindowClose, public ::testing::WithParamInterface<TEndKeepsCase> {};

TEST_P(EndKeepsTheRectangle, TheNextStartOpensWhereTheWindowWas) {
  OpenAt(kPlace);
  const QRect resized(60, 70, 1371, 741);
  window->setGeometry(resized);
  QApplication::processEvents();
  GetParam().end(*window);
  EXPECT_EQ(StoredRect(), QRect(window->x(), window->y(), 1371, 741));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndKeepsTheRectangle,
    ::testing::Values(TEndKeepsCase{"CloseFromTheMenu", [](TFMain& w) { w.miCloseClick(); }},
                      TEndKeepsCase{"EndFromOutside", [](TFMain& w) { w.EndFromOutside(); }},
                      TEndKeepsCase{"CloseButton",
                                    [](TFMain& w) {
                                      QTest::mouseClick(mttest::ChildNamed<QPushButton>(w, "btn_Close"),
                                                        Qt::LeftButton);
                                    }}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// Settings that cannot be written stop no end: the rectangle and the totals are tried and
// given up, and the window closes.
TEST_F(MainWindowClose, UnwritableSettingsStopNoEnd) {
  OpenAt(kPlace);
  MakeSettingsUnwritable();
  EXPECT_NO_THROW(window->EndFromOutside());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(wTrace->GetPtFromName("wLVL1").trValue, "a_Dest");
  EXPECT_EQ(window->Params(), nullptr);
}

}  // namespace
