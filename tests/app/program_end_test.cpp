#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "app/TProgramEnd.h"
#include "common/Updater.h"
#include "common/u_wmadExcept.h"
#include "platform/TTerminationSignal.h"
#include "ui/dlg_Update.h"

namespace {

// A window with the main window's edges that matter here: its "Закрыть" closes it for real.
class TTestMainWindow : public QWidget {
 public:
  TTestMainWindow() {
    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    closeButton->setObjectName(QStringLiteral("btn_Close"));
    QObject::connect(closeButton, &QPushButton::clicked, this, &TTestMainWindow::CloseProgram);
    resize(300, 120);
  }
  void CloseProgram() { close(); }
};

// The main window with the program's end wired as the program main wires it; the end
// itself is counted instead of leaving the event loop.
class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FWindow = new TTestMainWindow;
    FWindow->setAttribute(Qt::WA_DeleteOnClose);
    FEnd = std::make_unique<TProgramEnd>(
        FWindow.data(),
        [this] {
          ++FCloses;
          if (FWindow) FWindow->CloseProgram();
        },
        [this] { ++FEnds; });
    QObject::connect(&FTerm, &TTerminationSignal::EndRequested, FEnd.get(), &TProgramEnd::Request);
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow));
  }
  void TearDown() override {
    delete FWindow.data();
    FEnd.reset();
  }

  bool WaitForEnd() {
    return QTest::qWaitFor([&] { return FEnds > 0; }, 10000);
  }

  TTerminationSignal FTerm;
  QPointer<TTestMainWindow> FWindow;
  std::unique_ptr<TProgramEnd> FEnd;
  int FCloses = 0;
  int FEnds = 0;
};

struct TEndCase {
  const char* name;
  std::function<void(TTerminationSignal&)> request;
};

class ProgramEndByRequest : public ProgramEndTest, public ::testing::WithParamInterface<TEndCase> {};

// Every outside request ends the program the way "Закрыть" does: the window's own close
// path runs once, the window goes, and then the program ends.
TEST_P(ProgramEndByRequest, RunsTheWindowsCloseOnce) {
  GetParam().request(FTerm);
  GetParam().request(FTerm);  // a second request while the first is on its way
  ASSERT_TRUE(WaitForEnd());
  QTest::qWait(50);
  EXPECT_EQ(FCloses, 1);
  EXPECT_EQ(FEnds, 1);
  EXPECT_TRUE(FWindow.isNull());
  EXPECT_EQ(wTrace->GetPtFromName("wLVL_End").trValue, "a_CloseProgram");
}

INSTANTIATE_TEST_SUITE_P(Requests, ProgramEndByRequest,
                         ::testing::Values(TEndCase{"SIGTERM", [](TTerminationSignal&) { ::raise(SIGTERM); }},
                                           TEndCase{"SIGINT", [](TTerminationSignal&) { ::raise(SIGINT); }},
                                           TEndCase{"SIGHUP", [](TTerminationSignal&) { ::raise(SIGHUP); }},
                                           TEndCase{"SessionEnd",
                                                    [](TTerminationSignal& t) {
                                                      t.RequestEnd(TTerminationSignal::TReason::SessionEnd);
                                                    }}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// A request that arrives while a modal dialog of the window runs its own loop closes the
// dialog first; the window goes only after the dialog's loop has returned.
TEST_F(ProgramEndTest, ClosesAnOpenDialogBeforeTheWindow) {
  std::vector<std::string> order;
  QObject::connect(FWindow, &QObject::destroyed, [&] { order.push_back("window gone"); });
  QTimer::singleShot(0, FWindow, [&] {
    QDialog dialog(FWindow);
    dialog.setModal(true);
    QTimer::singleShot(0, &dialog, [] { ::raise(SIGTERM); });
    dialog.exec();
    order.push_back("dialog closed");
  });
  ASSERT_TRUE(WaitForEnd());
  EXPECT_THAT(order, ::testing::ElementsAre("dialog closed", "window gone"));
  EXPECT_EQ(FCloses, 1);
}

// The update offer on the desktop at the end (the system's SIGTERM, or the end of the
// session): it closes as its close button would, the tick in its box is no answer, no
// page opens, and today's mark keeps the day's next start from asking again.
class ProgramEndWithOffer : public ProgramEndTest, public ::testing::WithParamInterface<TEndCase> {};

TEST_P(ProgramEndWithOffer, ClosesTheOfferAndWritesTodaysMark) {
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vexa").clear();
  SetUpdateProductID(49);
  SetUpdaterClock([] { return QDateTime(QDate(2024, 2, 14), QTime(12, 0), Qt::UTC); });
  SetUpdateDialogRunner(RunUpdateDialog);
  QStringList opened;
  SetUrlOpener([&](const QString& aUrl) {
    opened << aUrl;
    return true;
  });
  ASSERT_TRUE(ShowUpdateDialogIfNewer("999.0.0.0\r\n-\r\none\r\n"));
  QPointer<TUpdateDlg> dialog;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<TUpdateDlg*>(w)) dialog = d;
  ASSERT_FALSE(dialog.isNull());
  QTest::mouseClick(dialog->findChild<QCheckBox*>("chk_Skip"), Qt::LeftButton);
  ASSERT_TRUE(dialog->findChild<QCheckBox*>("chk_Skip")->isChecked());

  GetParam().request(FTerm);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
  EXPECT_FALSE(UpdateOfferStanding());
  EXPECT_EQ(FCloses, 1);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vexa").value("4").toString(), "8206");
  EXPECT_FALSE(NeedUpdateCheck());

  SetUpdateDialogRunner(nullptr);
  SetUrlOpener(nullptr);
  SetUpdaterClock(nullptr);
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vexa").clear();
}

INSTANTIATE_TEST_SUITE_P(Requests, ProgramEndWithOffer,
                         ::testing::Values(TEndCase{"SIGTERM", [](TTerminationSignal&) { ::raise(SIGTERM); }},
                                           TEndCase{"SessionEnd",
                                                    [](TTerminationSignal& t) {
                                                      t.RequestEnd(TTerminationSignal::TReason::SessionEnd);
                                                    }}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// The event loop ending by any other way still saves: the window's close runs at once.
TEST_F(ProgramEndTest, LoopEndingWithoutARequestStillClosesTheWindow) {
  FEnd->OnAboutToQuit();
  EXPECT_EQ(FCloses, 1);
  ASSERT_TRUE(WaitForEnd());
  FEnd->Request();
  FEnd->OnAboutToQuit();
  QTest::qWait(50);
  EXPECT_EQ(FCloses, 1);
  EXPECT_EQ(FEnds, 1);
}

// The user closing the window (its own "Закрыть") ends the program too; a request that
// comes after it has nothing left to do.
TEST_F(ProgramEndTest, WindowClosedByTheUserEndsTheProgram) {
  QTest::mouseClick(FWindow->findChild<QWidget*>("btn_Close"), Qt::LeftButton);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(FWindow.isNull());
  ::raise(SIGTERM);
  QTest::qWait(100);
  EXPECT_EQ(FCloses, 0);
  EXPECT_EQ(FEnds, 1);
}

// A close that fails (the settings cannot be written, say) does not swallow the end: the
// failure is reported, the next request tries again, and the program ends.
TEST(ProgramEndFailing, ACloseThatThrowsIsTriedAgainByTheNextRequest) {
  QPointer<TTestMainWindow> window = new TTestMainWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  int tries = 0;
  int ends = 0;
  TProgramEnd end(
      window.data(),
      [&] {
        if (++tries == 1) throw std::runtime_error("the settings cannot be written");
        window->CloseProgram();
      },
      [&] { ++ends; });
  end.Request();
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(end.Started());
  EXPECT_EQ(wTrace->GetPtFromName("wLVL_End").trValue, "e_CloseProgram");
  end.Request();  // the user or the system asks again
  ASSERT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 10000));
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(window.isNull());
}

// A window whose close never ends it (it waits for something that does not come) does not
// keep the program alive: after the give-up time the end runs without it.
TEST(ProgramEndFailing, AWindowThatNeverClosesIsGivenUp) {
  auto* window = new TTestMainWindow;
  int ends = 0;
  TProgramEnd end(
      window, [] {}, [&] { ++ends; });
  end.SetGiveUpMs(200);
  end.Request();
  EXPECT_EQ(ends, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 5000));
  EXPECT_TRUE(end.Ended());
  EXPECT_EQ(wTrace->GetPtFromName("wLVL_End").trValue, "b_GiveUp");
  delete window;
  EXPECT_EQ(ends, 1);
}

}  // namespace
