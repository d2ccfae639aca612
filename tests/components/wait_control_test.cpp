// The please-wait overlay: its box width from the text, and Run's outcomes on the main thread.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegion>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <QWindow>

#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"
#include "components/Wait_Control.h"

namespace {

class WaitControlTest : public ::testing::Test {
 protected:
  // The window is shown after the member initialisers built the overlay, so the overlay starts as
  // a hidden child of a shown window.
  void SetUp() override {
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // A text of at least aWidth pixels in the overlay's font; returns its measured width.
  double TextOfWidth(const QString& aChunk, double aMin, QString& aText) {
    // Appends aChunk until the measured width reaches aMin, so the text is the fewest chunks that
    // wide. The 10000 bounds keep the box from limiting the measure.
    aText.clear();
    while (MeasureTextBox(aText, overlay->Title()->font(), 10000, 10000, false).width() < aMin)
      aText += aChunk;
    return MeasureTextBox(aText, overlay->Title()->font(), 10000, 10000, false).width();
  }
  QWidget window;
  // Declared after window, so window exists when this runs. As window's child, the overlay is
  // deleted by window's destructor.
  TWaitControl* overlay = new TWaitControl(&window);
};

TEST_F(WaitControlTest, CoversTheWindowHiddenWithABoxInTheMiddle) {
  EXPECT_FALSE(overlay->isVisible());
  // The overlay fills its parent and follows it through a resize. The box starts at 270 by 70,
  // centred in the window.
  EXPECT_EQ(overlay->geometry(), window.rect());
  EXPECT_EQ(overlay->Window()->size(), QSize(270, 70));
  EXPECT_EQ(overlay->Window()->geometry().center(), window.rect().center());
  EXPECT_TRUE(overlay->Indicator()->Enabled());
  EXPECT_EQ(overlay->Indicator()->width(), overlay->Indicator()->height());
  window.resize(800, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 800, 600));
}

TEST_F(WaitControlTest, TextIsTwelvePixelsHigh) {
  // The box grows with the text, so the text's size sets the box width: 12 pixels, not 12 points.
  const QFont font = overlay->Title()->font();
  EXPECT_EQ(font.pixelSize(), 12);
  QFont twelvePixels = font;
  twelvePixels.setPixelSize(12);
  const QString text = QStringLiteral("Подождите пожалуйста, идёт удаление...");
  // The expected width is the text's measured width in a 12-pixel font, plus 100, rounded. A
  // 12-point font would measure differently and fail.
  overlay->SetwText(text);
  EXPECT_EQ(overlay->Window()->width(),
            RoundEven(MeasureTextBox(text, twelvePixels, 10000, 10000, false).width() + 100));
}

TEST_F(WaitControlTest, EmptyTextGivesTheNarrowestBox) {
  overlay->SetwText(QString());
  // The empty text measures 0, and 0 + 100 is under the 200 floor, so the box is 200 wide.
  EXPECT_EQ(overlay->Window()->width(), 200);
  EXPECT_EQ(overlay->wText(), QString());
}

TEST_F(WaitControlTest, BoxIsHundredWiderThanALongText) {
  QString text;
  // Chunks are added until the text is at least 150 wide. That makes width + 100 at least 250,
  // above the floor, so the rounding rule alone sets the box.
  const double width = TextOfWidth(QStringLiteral("Подождите "), 150, text);
  overlay->SetwText(text);
  EXPECT_EQ(overlay->Window()->width(), RoundEven(width + 100));
  EXPECT_EQ(overlay->Window()->height(), 70);
  EXPECT_EQ(overlay->wText(), text);
}

TEST_F(WaitControlTest, BoxWidthRoundsToTheNearestPixelHalvesToEven) {
  // Texts of growing length; their measured widths carry fractions, which round to the
  // nearest pixel (a half to the even neighbour), never simply cut off.
  bool sawFraction = false;
  QString text;
  for (int chunks = 1; chunks <= 40; ++chunks) {
    text += QStringLiteral("ii");
    const double width = MeasureTextBox(text, overlay->Title()->font(), 10000, 10000, false).width();
    // Below 200 the floor applies, which says nothing about rounding, so those lengths are
    // skipped.
    if (width + 100 < 200) continue;
    // Only a fraction above one half tells rounding from cutting: 250.7 cuts to 250 but rounds to
    // 251.
    sawFraction = sawFraction || width - std::floor(width) > 0.5;
    overlay->SetwText(text);
    EXPECT_EQ(overlay->Window()->width(), RoundEven(width + 100))
        << chunks << " chunks, text width " << width;
  }
  if (!sawFraction) GTEST_SKIP() << "this font measures whole pixels only";
}

TEST_F(WaitControlTest, ShortTextKeepsTwoHundred) {
  // The two-letter text plus 100 stays under 200, so the floor holds.
  overlay->SetwText(QStringLiteral("Ок"));
  EXPECT_EQ(overlay->Window()->width(), 200);
}

TEST_F(WaitControlTest, TitleSetDirectlyKeepsTheBoxWidth) {
  overlay->Title()->setText(QStringLiteral("Подождите пожалуйста..."));
  // Only SetwText resizes the box. Writing to the label directly keeps the starting 270.
  EXPECT_EQ(overlay->Window()->width(), 270);
}

TEST_F(WaitControlTest, OverlayBlocksClicksOnTheWindow) {
  int clicks = 0;
  auto* button = new QPushButton(QStringLiteral("под слоем"), &window);
  button->setGeometry(10, 10, 100, 30);
  button->show();
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  // The overlay is raised while still hidden, so the first click reaches the button. Once shown,
  // the overlay lies above the button and takes the second click.
  overlay->raise();
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(clicks, 1);
  overlay->show();
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(clicks, 1);
}

TEST_F(WaitControlTest, RunCompletesOnTheMainThread) {
  int completed = 0, errors = 0;
  bool shownDuringTask = false;
  QThread* taskThread = nullptr;
  QThread* completeThread = nullptr;
  overlay->Run(
      [&](TWaitControl* w) {
        taskThread = QThread::currentThread();
        shownDuringTask = w->Waiting();
      },
      [&](TWaitControl* w) {
        completeThread = QThread::currentThread();
        EXPECT_FALSE(w->isVisible());
        ++completed;
      },
      [&](TWaitControl*, std::exception_ptr) { ++errors; });
  EXPECT_TRUE(overlay->isVisible());
  // Spins the event loop, for up to 10 seconds, until the completion has been delivered on this
  // thread.
  QTRY_COMPARE_WITH_TIMEOUT(completed, 1, 10000);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(shownDuringTask);
  EXPECT_NE(taskThread, QThread::currentThread());
  EXPECT_EQ(completeThread, QThread::currentThread());
  EXPECT_FALSE(overlay->Waiting());
  EXPECT_FALSE(overlay->HadErrors());
  EXPECT_FALSE(overlay->isVisible());
}

TEST_F(WaitControlTest, FailingTaskReportsItsExceptionOnce) {
  int completed = 0, errors = 0;
  std::string message;
  // The task's exception reaches the error handler as an exception_ptr. It is rethrown there to
  // read the message, and the completion is never called.
  overlay->Run([](TWaitControl*) { throw std::runtime_error("disk gone"); },
               [&](TWaitControl*) { ++completed; },
               [&](TWaitControl*, std::exception_ptr aError) {
                 ++errors;
                 try {
                   std::rethrow_exception(aError);
                 } catch (const std::exception& e) {
                   message = e.what();
                 }
               });
  QTRY_COMPARE_WITH_TIMEOUT(errors, 1, 10000);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(message, "disk gone");
  EXPECT_TRUE(overlay->HadErrors());
  EXPECT_FALSE(overlay->Waiting());
  EXPECT_FALSE(overlay->isVisible());
}

TEST_F(WaitControlTest, FailingCompletionIsReportedAsAnError) {
  int completed = 0, errors = 0;
  overlay->Run([](TWaitControl*) {},
               [&](TWaitControl*) {
                 ++completed;
                 // The completion has already been counted when it throws. Its exception still
                 // goes to the error handler and sets HadErrors.
                 throw std::logic_error("late");
               },
               [&](TWaitControl*, std::exception_ptr) { ++errors; });
  QTRY_COMPARE_WITH_TIMEOUT(errors, 1, 10000);
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(overlay->HadErrors());
}

TEST_F(WaitControlTest, RunWithoutHandlersShowsAndHides) {
  bool ran = false;
  // Null handlers are accepted: the overlay shows at once and hides when the task ends.
  overlay->Run([&](TWaitControl*) { ran = true; }, nullptr, nullptr);
  EXPECT_TRUE(overlay->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!overlay->Waiting(), 10000);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(overlay->HadErrors());
}

TEST_F(WaitControlTest, TheSpinnerTurnsOnlyWhileTheOverlayShows) {
  // A hidden overlay must not wake the program: the window keeps one for its whole life.
  window.show();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(overlay->Indicator()->Turning());
  // Showing and hiding the overlay starts and stops the spinner.
  overlay->show();
  EXPECT_TRUE(overlay->Indicator()->Turning());
  overlay->hide();
  EXPECT_FALSE(overlay->Indicator()->Turning());
  overlay->show();
  window.hide();
  // Hiding the window stops the spinner, although show was the last call on the overlay itself.
  EXPECT_FALSE(overlay->Indicator()->Turning());
  window.show();
  EXPECT_TRUE(overlay->Indicator()->Turning());
}

TEST_F(WaitControlTest, ANewRunClearsTheEarlierError) {
  int errors = 0;
  // A thrown int, not a std::exception, still counts as an error.
  overlay->Run([](TWaitControl*) { throw 42; }, nullptr,
               [&](TWaitControl*, std::exception_ptr) { ++errors; });
  QTRY_COMPARE_WITH_TIMEOUT(errors, 1, 10000);
  ASSERT_TRUE(overlay->HadErrors());
  // The new Run starts with HadErrors cleared, since its task does not throw.
  overlay->Run([](TWaitControl*) {}, nullptr, nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(!overlay->Waiting(), 10000);
  EXPECT_FALSE(overlay->HadErrors());
}

// Pixels that differ between two pictures of the same size.
QRegion Differences(const QImage& aA, const QImage& aB) {
  // Each differing pixel adds a 1x1 rectangle. Only aA's dimensions are walked, so aB must be at
  // least that large.
  QRegion region;
  for (int y = 0; y < aA.height(); ++y)
    for (int x = 0; x < aA.width(); ++x)
      if (aA.pixel(x, y) != aB.pixel(x, y)) region += QRect(x, y, 1, 1);
  return region;
}

// The text shows once: everything the text changes in the window's picture is where the
// label itself draws it (give or take a pixel of smoothing), not a shadow copy beside it.
TEST_F(WaitControlTest, TheTextIsDrawnOnce) {
  QPalette white = window.palette();
  // The window fills a white background, so only the text differs between the grabs.
  white.setColor(QPalette::Window, Qt::white);
  window.setPalette(white);
  window.setAutoFillBackground(true);
  overlay->show();
  QCoreApplication::processEvents();
  QLabel* title = overlay->Title();
  // The label is emptied first, so the two window grabs differ only by the text.
  title->setText(QString());
  const QImage without = window.grab().toImage();
  const QImage labelWithout = title->grab().toImage();
  title->setText(QStringLiteral("ЖЖЖЖ ЖЖЖЖ"));
  const QImage with = window.grab().toImage();
  const QImage labelWith = title->grab().toImage();

  const QRegion changed = Differences(without, with);
  ASSERT_FALSE(changed.isEmpty());
  // This is the label's origin in window coordinates. It maps the label's own differences onto the
  // window picture.
  const QPoint labelAt = title->mapTo(&window, QPoint(0, 0));
  QRegion glyphs;
  for (const QRect& r : Differences(labelWithout, labelWith))
    glyphs += r.translated(labelAt).adjusted(-1, -1, 1, 1);
  // Whatever changed outside the grown glyphs is a second drawing of the text.
  const QRegion ghost = changed - glyphs;
  EXPECT_TRUE(ghost.isEmpty()) << "pixels changed away from the text: " << ghost.rectCount() << ", first at "
                               << ghost.boundingRect().x() << "," << ghost.boundingRect().y();
}

class CoveredWindowTest : public WaitControlTest {
 protected:
  // The widgets are created before the base SetUp shows the window, so they appear with it. The
  // overlay is raised above them while still hidden.
  void SetUp() override {
    button = new QPushButton(QStringLiteral("Удалить"), &window);
    button->setGeometry(10, 10, 120, 30);
    edit = new QLineEdit(&window);
    edit->setGeometry(10, 50, 200, 30);
    shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), &window);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
    overlay->raise();
    WaitControlTest::SetUp();
    // Key clicks reach the widgets only once the window is active.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // The keys a user might press on the window.
  void PressEverything() {
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_A);
    // Falls back to the window when no widget has focus, so the keys are still sent.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QTest::keyClick(focus, Qt::Key_Space);
    // Ctrl+D is the shortcut's sequence, so it would count as a shortcut if it got through.
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier);
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  QPushButton* button = nullptr;
  QLineEdit* edit = nullptr;
  QShortcut* shortcut = nullptr;
  int clicks = 0;
  int shortcuts = 0;
};

TEST_F(CoveredWindowTest, TheCoveredWindowTakesNoInput) {
  // Focus is put on the button before showing the overlay, so the test can check it comes back
  // after hiding.
  button->setFocus();
  overlay->show();
  QCoreApplication::processEvents();
  PressEverything();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(shortcuts, 0);
  // No key, shortcut or mouse click reached the covered widgets.
  EXPECT_TRUE(edit->text().isEmpty());

  // Once the overlay is gone the window answers again, the keyboard back where it was.
  overlay->hide();
  QCoreApplication::processEvents();
  // Hiding the overlay returns focus to the button it was on, and both the button and the shortcut
  // answer again.
  EXPECT_EQ(QApplication::focusWidget(), button);
  QTest::keyClick(button, Qt::Key_Space);
  QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(shortcuts, 1);
}

}  // namespace
