// Where the add dialog, the messages and the shutdown countdown appear: centred as their
// windows place them while that keeps them whole on the work area of the main window's
// screen, moved in across an edge they would cross otherwise (a main window at an edge).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QPushButton>
#include <QTest>

#include "components/FMX_Screen.h"
#include "support/ChildNamed.h"
#include "support/ModalDriver.h"
#include "ui/UShutDown.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dlg_TorrExt1Message.h"
#include "ui/dlg_TorrMessage.h"
#include "ui/fmt_Torr.h"

namespace {

using mttest::WhenModalOpen;

// A screen of 1366 x 768 whose work area leaves out a panel of 40 pixels at the bottom.
const QRect kWorkArea(0, 0, 1366, 728);

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    fmxscreen::SetScreenOverride(QSize(1366, 768), kWorkArea.size());
    fmxscreen::SetWorkAreaOverride(kWorkArea);
  }
  void TearDown() override {
    fmxscreen::SetMainWindow(nullptr);
    fmxscreen::ClearScreenOverride();
  }
};

bool Inside(const QRect& aWindow) {
  return kWorkArea.contains(aWindow);
}

struct MainAt {
  const char* name;
  QRect main;  // the main window's bounds
};

const MainAt kMainPlaces[] = {
    {"LeftEdge", QRect(-20, 150, 640, 500)},   {"LeftEdgeDoubleScale", QRect(-40, 150, 600, 500)},
    {"RightEdge", QRect(1000, 150, 640, 500)}, {"TopEdge", QRect(400, -120, 640, 400)},
    {"BottomEdge", QRect(400, 500, 640, 500)}, {"Corner", QRect(-300, 600, 640, 500)},
    {"Middle", QRect(300, 100, 700, 500)},
};

class AddDialogPlacement : public Placement, public ::testing::WithParamInterface<MainAt> {};

// The add dialog stays centred on the main window where it fits, and is moved in no further
// than the edge it would cross.
TEST_P(AddDialogPlacement, WhollyOnTheWorkAreaCentredWhereItFits) {
  const QRect main = GetParam().main;
  TTorrRForm mainWindow;
  mainWindow.SetBounds(main.x(), main.y(), main.width(), main.height());
  fmxscreen::SetMainWindow(&mainWindow);
  auto* dlg = new TFAddTorrent(&mainWindow);
  dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  const QRect shown = dlg->geometry();
  EXPECT_TRUE(Inside(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                             << shown.height();

  QRect centred(QPoint(0, 0), shown.size());
  centred.moveCenter(mainWindow.geometry().center());
  const int dx = shown.x() - centred.x();
  const int dy = shown.y() - centred.y();
  // Kept where it fits; moved only across the edge it crossed, and only up to it.
  if (centred.left() >= kWorkArea.left() && centred.right() <= kWorkArea.right())
    EXPECT_LE(std::abs(dx), 1);
  else
    EXPECT_TRUE(shown.left() == kWorkArea.left() || shown.right() == kWorkArea.right());
  if (centred.top() >= kWorkArea.top() && centred.bottom() <= kWorkArea.bottom())
    EXPECT_LE(std::abs(dy), 1);
  else
    EXPECT_TRUE(shown.top() == kWorkArea.top() || shown.bottom() == kWorkArea.bottom());
  delete dlg;
}

INSTANTIATE_TEST_SUITE_P(Places, AddDialogPlacement, ::testing::ValuesIn(kMainPlaces),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// A message and a question have no owner: they are centred on the screen and kept on the
// work area of the main window's screen; a work area that leaves out a wide panel on the left
// and a tall one at the bottom moves them in.
TEST_F(Placement, MessagesAndQuestionsStayOnTheWorkArea) {
  const QRect narrow(400, 0, 966, 400);
  fmxscreen::SetWorkAreaOverride(narrow);
  QRect message, question;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    message = form->geometry();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(TMessageKind::Warning, QStringLiteral("Заголовок"),
                  QStringLiteral("Длинный текст сообщения ").repeated(20));
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    question = form->geometry();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
  });
  ShowTorrExt1Message(QString(), QStringLiteral("Вопрос?"), QStringLiteral("Да"), QStringLiteral("Нет"),
                      QStringLiteral("Отмена"));
  ASSERT_FALSE(message.isEmpty());
  ASSERT_FALSE(question.isEmpty());
  EXPECT_TRUE(narrow.contains(message)) << message.x() << "," << message.y() << " " << message.width();
  EXPECT_TRUE(narrow.contains(question)) << question.x() << "," << question.y() << " " << question.width();
}

// The countdown is centred on the work area of its owner's screen; on a work area smaller
// than itself it starts at the area's top left corner.
TEST_F(Placement, TheCountdownStaysOnTheWorkArea) {
  struct Case {
    QRect area;
    QPoint expected;
  };
  for (const Case& c : {Case{kWorkArea, QPoint(565, 281)}, Case{QRect(100, 50, 200, 100), QPoint(100, 50)},
                        Case{QRect(-1366, 0, 1366, 728), QPoint(-800, 281)}}) {
    fmxscreen::SetWorkAreaOverride(c.area);
    TTorrRForm mainWindow;
    mainWindow.SetBounds(-20, 150, 640, 500);
    auto* countdown = new TFShutdown(&mainWindow);
    countdown->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(countdown));
    EXPECT_EQ(countdown->geometry().topLeft(), c.expected) << c.area.x() << "," << c.area.y();
    countdown->reject();
    delete countdown;
  }
}

}  // namespace
