// The notification-area icon through a fake notification area: its events, menu placement,
// tip, icon loading and the picture list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include "components/nFMX_Trayicon.h"

namespace {

// Stands in for the notification area. It records each call the icon makes in calls and keeps the
// last tip and picture it was given. It answers cursor and icon requests from its public fields,
// so tests can steer them.
class TFakeTray final : public ITrayBackend {
 public:
  struct Popup {
    QMenu* menu;
    QPoint at;
  };
  std::vector<std::string> calls;
  QString lastTip;
  QIcon lastIcon;
  int loads = 0;
  // This is the cursor position the icon asks for. With the fixture's handlers, a right press here
  // is logged as "before 500,700".
  QPoint cursor{500, 700};
  std::vector<Popup> popups;
  // These are the names LoadIcon succeeds for. "st1" is absent, which leaves a hole at index 1
  // after LoadIconsFromRes(3, "st"). An empty list makes every name load.
  std::vector<QString> available{QStringLiteral("TrayIcon"), QStringLiteral("st0"), QStringLiteral("st2")};

  void Add(const QIcon& aIcon, const QString& aTip) override {
    calls.push_back("add");
    lastIcon = aIcon;
    lastTip = aTip;
  }
  void Modify(const QIcon& aIcon, const QString&) override {
    calls.push_back("modify");
    lastIcon = aIcon;
  }
  void Remove() override {
    calls.push_back("delete");
    // The icon owns the fake, so a removal made while the icon is being destroyed can only be seen
    // through outside.
    if (outside) outside->push_back("delete");
  }
  std::vector<std::string>* outside = nullptr;  // also records removals after the fake is gone
  void ShowBalloon(const QString& aTitle, const QString& aText, TBalloonIconType aType) override {
    calls.push_back("balloon " + std::to_string(aTitle.size()) + " " + std::to_string(aText.size()) + " " +
                    std::to_string(static_cast<int>(aType)));
  }
  QIcon LoadIcon(const QString& aResName) override {
    // The count goes up before the lookup, so failed loads are counted too. The missing-icon test
    // relies on this to see the second attempt.
    ++loads;
    if (!available.empty() && std::find(available.begin(), available.end(), aResName) == available.end())
      return QIcon();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
  }
  // The picture is blue, unlike the red of a loaded icon, so one pixel tells a test which source
  // was shown.
  QIcon ApplicationIcon() override {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    return QIcon(pixmap);
  }
  QPoint CursorPos() override { return cursor; }
  // Records the menu and the point instead of opening anything.
  void PopupMenu(QMenu* aMenu, const QPoint& aPoint) override { popups.push_back({aMenu, aPoint}); }

  // The user's mouse on the icon.
  void Mouse(int aMouseMessage) { Notify(kTrayCallbackMessage, aMouseMessage); }
};

class TrayIconTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before ownership moves into the icon, and it stays valid while icon
  // lives. Every handler appends to events, so tests compare the whole sequence.
  TrayIconTest() {
    auto backend = std::make_unique<TFakeTray>();
    fake = backend.get();
    icon = std::make_unique<TnTrayIcon>(&owner, std::move(backend));
    icon->SeparateTrayWndFlag = true;
    icon->IconResName = QStringLiteral("TrayIcon");
    icon->PopUpMenu = &menu;
    // Records "click" only for a null sender, so each expected "click" also checks that clicks are
    // raised without a sender.
    icon->OnClick = [this](QObject* s) { events.push_back(s ? "click?" : "click"); };
    icon->OnDblClick = [this](QObject*) { events.push_back("dblclick"); };
    icon->OnBeforeShowPopup = [this](QObject*, int& x, int& y) {
      events.push_back("before " + std::to_string(x) + "," + std::to_string(y));
      // Moving x by 10 shows whether a change made here reaches the popup event and the menu
      // position: 500 becomes 490.
      x -= 10;
    };
    icon->OnPopupEvent = [this](QObject*, int x, int y) {
      events.push_back("popup " + std::to_string(x) + "," + std::to_string(y));
    };
  }
  QWidget owner;
  QMenu menu;
  TFakeTray* fake;
  std::unique_ptr<TnTrayIcon> icon;
  std::vector<std::string> events;
};

TEST_F(TrayIconTest, ClickDoubleClickAndRightClick) {
  // The cursor is at (500,700), and the before-handler sees it unchanged. The handler shifts x to
  // 490, and with Indent 30 the expected popup point is (490,670). The menu position must match
  // that point too.
  icon->Indent = 30;
  icon->Show();
  fake->Mouse(WM_LBUTTONDOWN_TRAY);
  fake->Mouse(WM_LBUTTONUP_TRAY);
  EXPECT_EQ(events, (std::vector<std::string>{"click"}));
  events.clear();
  // A double click: the first press clicks, the second is the double click.
  fake->Mouse(WM_LBUTTONDOWN_TRAY);
  fake->Mouse(WM_LBUTTONUP_TRAY);
  fake->Mouse(WM_LBUTTONDBLCLK_TRAY);
  fake->Mouse(WM_LBUTTONUP_TRAY);
  EXPECT_EQ(events, (std::vector<std::string>{"click", "dblclick"}));
  events.clear();
  // The popup is expected from this press alone. The up and move messages that follow must not
  // raise a second one, which the single popups entry confirms.
  fake->Mouse(WM_RBUTTONDOWN_TRAY);
  fake->Mouse(WM_RBUTTONUP_TRAY);
  fake->Mouse(WM_MOUSEMOVE_TRAY);
  EXPECT_EQ(events, (std::vector<std::string>{"before 500,700", "popup 490,670"}));
  ASSERT_EQ(fake->popups.size(), 1u);
  EXPECT_EQ(fake->popups[0].menu, &menu);
  EXPECT_EQ(fake->popups[0].at, QPoint(490, 670));
}

TEST_F(TrayIconTest, RightClickWithoutMenuStillRaisesTheEvents) {
  // Without a menu nothing is opened, but both handlers still run. Indent is not set in this test,
  // so y stays 700.
  icon->PopUpMenu = nullptr;
  icon->Show();
  fake->Mouse(WM_RBUTTONDOWN_TRAY);
  EXPECT_TRUE(fake->popups.empty());
  EXPECT_EQ(events, (std::vector<std::string>{"before 500,700", "popup 490,700"}));
}

TEST_F(TrayIconTest, NothingIsRaisedBeforeTheFirstShowOrForOtherMessages) {
  // A press before any Show is dropped. After Show, a message id other than kTrayCallbackMessage
  // is ignored as well.
  fake->Mouse(WM_LBUTTONDOWN_TRAY);
  icon->Show();
  fake->Notify(1026, WM_LBUTTONDOWN_TRAY);
  EXPECT_TRUE(events.empty());
}

TEST_F(TrayIconTest, HandlersAreTakenOverAtShow) {
  icon->Show();
  // Show copies the handlers, so clearing OnClick afterwards leaves the copy firing. The second
  // Show copies the null handler, and the next press adds nothing.
  icon->OnClick = nullptr;
  fake->Mouse(WM_LBUTTONDOWN_TRAY);
  EXPECT_EQ(events, (std::vector<std::string>{"click"}));
  icon->Show();
  fake->Mouse(WM_LBUTTONDOWN_TRAY);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(TrayIconTest, ShowAndHideSwitchVisibility) {
  EXPECT_FALSE(icon->Visible());
  icon->Show();
  EXPECT_TRUE(icon->Visible());
  icon->Hide();
  EXPECT_FALSE(icon->Visible());
  // Show adds the icon once and Hide removes it, with no modify call in between.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"add", "delete"}));
}

struct TipCase {
  const char* name;
  int length;
  int shown;
};

class TrayTipTest : public TrayIconTest, public ::testing::WithParamInterface<TipCase> {};

TEST_P(TrayTipTest, TipHoldsAtMost127Characters) {
  // 'ж' is one UTF-16 unit, so length counts characters. A 200-character hint reaches the backend
  // cut to 127.
  icon->Hint = QString(GetParam().length, QChar(u'ж'));
  icon->Show();
  EXPECT_EQ(fake->lastTip.size(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayTipTest,
                         ::testing::Values(TipCase{"Empty", 0, 0}, TipCase{"Short", 20, 20},
                                           TipCase{"Exactly127", 127, 127}, TipCase{"Long", 200, 127}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, NamedIconLoadsOnceThenIsReused) {
  // The first Show loads "TrayIcon". Hide and a second Show reuse that picture, so loads stays at
  // 1.
  icon->Show();
  icon->Hide();
  icon->Show();
  EXPECT_EQ(fake->loads, 1);
  EXPECT_FALSE(fake->lastIcon.isNull());
}

TEST_F(TrayIconTest, MissingIconIsTriedAgainAtTheNextShow) {
  icon->IconResName = QStringLiteral("NoSuchIcon");
  // A failed load leaves a null picture and is not remembered, so the second Show calls LoadIcon
  // again, making 2 loads.
  icon->Show();
  EXPECT_TRUE(fake->lastIcon.isNull());
  icon->Show();
  EXPECT_EQ(fake->loads, 2);
}

TEST_F(TrayIconTest, WithoutANameTheApplicationIconIsShown) {
  // An empty name skips LoadIcon entirely and shows ApplicationIcon instead, recognised by its
  // blue pixel.
  icon->IconResName.clear();
  icon->Show();
  EXPECT_EQ(fake->loads, 0);
  EXPECT_EQ(fake->lastIcon.pixmap(16, 16).toImage().pixelColor(4, 4), QColor(Qt::blue));
}

TEST_F(TrayIconTest, OwnerThatIsNoWindowFailsInTheFormWindowMode) {
  QObject notAWindow;
  TnTrayIcon other(&notAWindow, std::make_unique<TFakeTray>());
  // With the flag false, the icon needs a widget as its owner. A plain QObject makes Show throw
  // ETrayOwnerError, while the fixture's QWidget is accepted.
  other.SeparateTrayWndFlag = false;
  EXPECT_THROW(other.Show(), ETrayOwnerError);
  TnTrayIcon onWindow(&owner, std::make_unique<TFakeTray>());
  onWindow.SeparateTrayWndFlag = false;
  EXPECT_NO_THROW(onWindow.Show());
}

TEST_F(TrayIconTest, UpdateIconChangesOnlyForANewLoadedIndex) {
  // This tries "st0", "st1" and "st2". The fake has no "st1", yet the returned count is still 3,
  // so index 1 exists with no picture behind it.
  EXPECT_EQ(icon->LoadIconsFromRes(3, QStringLiteral("st")), 3);  // "st1" is missing but counted
  icon->Show();
  fake->calls.clear();
  // -1 and 3 lie outside the three entries and are refused. Index 1 is refused for its null
  // picture. None of these move IconIndex from -1.
  EXPECT_FALSE(icon->UpdateIcon(-1));
  EXPECT_FALSE(icon->UpdateIcon(3));
  EXPECT_FALSE(icon->UpdateIcon(1));  // no picture behind it
  EXPECT_EQ(icon->IconIndex(), -1);
  EXPECT_TRUE(icon->UpdateIcon(2));
  EXPECT_EQ(icon->IconIndex(), 2);
  EXPECT_FALSE(icon->UpdateIcon(2));  // already shown
  // SetIconIndex(0) changes the picture as well, giving the second modify. The refused calls and
  // the repeated 2 gave none.
  icon->SetIconIndex(0);
  EXPECT_EQ(icon->IconIndex(), 0);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"modify", "modify"}));
}

TEST_F(TrayIconTest, UpdateIconWithNoPicturesChangesNothing) {
  EXPECT_FALSE(icon->UpdateIcon(0));
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(TrayIconTest, BalloonTextsAreCut) {
  // The backend receives 63 and 255 characters instead of 100 and 300. The last number in the
  // record is BigWarning's enum value as an int.
  icon->BalloonTitle = QString(100, QChar('t'));
  icon->BalloonText = QString(300, QChar('x'));
  icon->IconBalloonType = TBalloonIconType::BigWarning;
  icon->ShowBallonHint();
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"balloon 63 255 5"}));
}

TEST(TrayIconLifeTest, DestroyingANeverShownIconStillRemovesIt) {
  std::vector<std::string> removals;
  auto backend = std::make_unique<TFakeTray>();
  backend->outside = &removals;
  { TnTrayIcon icon(nullptr, std::move(backend)); }
  EXPECT_EQ(removals, std::vector<std::string>{"delete"});
}

TEST(TrayIconLifeTest, SystemBackendWorksWhereThereIsNoTray) {
  // The one-argument constructor picks the system backend. The test expects Show to succeed and
  // leave a picture even where no tray exists.
  TnTrayIcon icon(nullptr);
  icon.SeparateTrayWndFlag = true;
  icon.IconResName = QStringLiteral("TrayIcon");
  icon.Show();
  EXPECT_TRUE(icon.Visible());
  EXPECT_FALSE(icon.CurrentIcon().isNull());  // the program's own picture from the resources
  icon.Hide();
}

using Reason = QSystemTrayIcon::ActivationReason;

struct ActivationCase {
  const char* name;
  std::vector<Reason> reasons;
  std::vector<int> expected;
};

class ActivationTest : public ::testing::TestWithParam<ActivationCase> {};

// What Qt reports for presses on the real icon, close together, becomes one notification per
// press.
TEST_P(ActivationTest, OnePressOneNotification) {
  const ActivationCase& c = GetParam();
  // Reports reach got through Report. The wait at the end outlasts the 400 given here, so any held
  // press is in got when it is checked.
  TTrayActivationMapper mapper(400);
  std::vector<int> got;
  mapper.Report = [&](int aMouseMessage) { got.push_back(aMouseMessage); };
  // All reasons are fed back to back with no pause, so each case is one burst of presses.
  for (Reason reason : c.reasons) mapper.Activated(reason);
  QTest::qWait(1000);  // a held press is reported once the double-click time is over
  EXPECT_EQ(got, c.expected);
}

constexpr int kDown = WM_LBUTTONDOWN_TRAY;
constexpr int kDouble = WM_LBUTTONDBLCLK_TRAY;
constexpr int kRight = WM_RBUTTONDOWN_TRAY;

// A second Trigger, whether before a DoubleClick or after it, adds nothing, so the burst becomes
// one down and one double. Without a DoubleClick, the second Trigger counts as a press of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationTest,
    ::testing::Values(
        ActivationCase{"DoubleClickAfterTwoTriggers",
                       {QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick},
                       {kDown, kDouble}},
        ActivationCase{"DoubleClickBetweenTriggers",
                       {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger},
                       {kDown, kDouble}},
        ActivationCase{
            "DoubleClickAlone", {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, {kDown, kDouble}},
        ActivationCase{"TwoTriggersWithoutDoubleClick",
                       {QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger},
                       {kDown, kDown}},
        ActivationCase{"OneTrigger", {QSystemTrayIcon::Trigger}, {kDown}},
        ActivationCase{"RightPress", {QSystemTrayIcon::Context}, {kRight}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivationPauseTest, ClicksApartAreEachAClick) {
  // The 800 waits below are well past the 300 given here.
  TTrayActivationMapper mapper(300);
  std::vector<int> got;
  mapper.Report = [&](int aMouseMessage) { got.push_back(aMouseMessage); };
  mapper.Activated(QSystemTrayIcon::Trigger);
  QTest::qWait(800);
  // After the pause, this Trigger is reported at once: both downs are in got before any further
  // wait.
  mapper.Activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(got, (std::vector<int>{WM_LBUTTONDOWN_TRAY, WM_LBUTTONDOWN_TRAY}));
  QTest::qWait(800);
  mapper.Activated(QSystemTrayIcon::Trigger);
  mapper.Activated(QSystemTrayIcon::DoubleClick);
  // As of the check below, this Trigger has added nothing, so the burst shows one down and one
  // double.
  mapper.Activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(got, (std::vector<int>{WM_LBUTTONDOWN_TRAY, WM_LBUTTONDOWN_TRAY, WM_LBUTTONDOWN_TRAY,
                                   WM_LBUTTONDBLCLK_TRAY}));
}

}  // namespace
