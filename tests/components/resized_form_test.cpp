// The borderless window: its defaults, resizing by the invisible grips and moving by the
// caption bar with real mouse input, and centring on the owner.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "components/FMX_ResizedForm.h"
#include "components/FMX_Screen.h"
#include "platform/TCompositor.h"
#include "support/ChildNamed.h"

namespace {

class ResizedFormTest : public ::testing::Test {
 protected:
  void SetUp() override { fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040)); }
  void TearDown() override { fmxscreen::ClearScreenOverride(); }

  // Shows the window at the given bounds and waits until it can take input.
  void ShowAt(TResizedForm& aForm, const QRect& aBounds) {
    aForm.SetBounds(aBounds.x(), aBounds.y(), aBounds.width(), aBounds.height());
    aForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&aForm));
  }

  // Presses at a window point, moves the pointer by a screen distance, releases.
  static void Drag(TResizedForm& aForm, QPoint aWindowPoint, QPoint aScreenDelta) {
    QWindow* window = aForm.windowHandle();
    const QPoint pressScreen = aForm.geometry().topLeft() + aWindowPoint;
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, aWindowPoint);
    const QPoint target = pressScreen + aScreenDelta;
    QTest::mouseMove(window, target - aForm.geometry().topLeft());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, target - aForm.geometry().topLeft());
  }
};

TEST_F(ResizedFormTest, NewWindowStoresLimitsWithoutEnforcingThem) {
  TResizedForm form;
  EXPECT_EQ(form.Constraints().MinWidth, 400);
  EXPECT_EQ(form.Constraints().MinHeight, 400);
  EXPECT_EQ(form.Constraints().MaxWidth, 1720);
  EXPECT_EQ(form.Constraints().MaxHeight, 1080);
  EXPECT_FALSE(form.Constraints().Enabled());
  form.SetBounds(10, 10, 200, 150);
  EXPECT_EQ(form.geometry().size(), QSize(200, 150));
  EXPECT_TRUE(form.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
}

// On the offscreen platform a compositor runs: each grip covers the margin of 8 and 8 of the
// body, corners included.
TEST_F(ResizedFormTest, GripsAreInvisibleAndCoverTheMarginAndEightOfTheBody) {
  TResizedForm form;
  ShowAt(form, QRect(100, 100, 500, 450));
  for (TPanel* corner :
       {mttest::ChildNamed<TPanel>(form, "pnl_rzTopLeft"), mttest::ChildNamed<TPanel>(form, "pnl_rzTopRight"),
        mttest::ChildNamed<TPanel>(form, "pnl_rzBottomLeft"),
        mttest::ChildNamed<TPanel>(form, "pnl_rzBottomRight")})
    EXPECT_EQ(corner->size(), QSize(16, 16)) << corner->objectName().toStdString();
  for (TPanel* grip :
       {mttest::ChildNamed<TPanel>(form, "pnl_rzTopLeft"), mttest::ChildNamed<TPanel>(form, "pnl_rzTop"),
        mttest::ChildNamed<TPanel>(form, "pnl_rzTopRight"), mttest::ChildNamed<TPanel>(form, "pnl_rzLeft"),
        mttest::ChildNamed<TPanel>(form, "pnl_rzRight"), mttest::ChildNamed<TPanel>(form, "pnl_rzBottomLeft"),
        mttest::ChildNamed<TPanel>(form, "pnl_rzBottom"),
        mttest::ChildNamed<TPanel>(form, "pnl_rzBottomRight")}) {
    EXPECT_EQ(grip->Opacity(), 0.0);
    EXPECT_TRUE(grip->HitTest());
  }
  EXPECT_EQ(mttest::ChildNamed<TPanel>(form, "pnl_rzLeft")->geometry(), QRect(0, 16, 16, 450 - 32));
  EXPECT_EQ(mttest::ChildNamed<TPanel>(form, "pnl_rzTop")->geometry(), QRect(0, 0, 500, 16));
  EXPECT_EQ(mttest::ChildNamed<TPanel>(form, "pnl_rzBottom")->geometry(), QRect(0, 450 - 16, 500, 16));
}

struct EdgeDragCase {
  const char* name;
  QPoint press;  // window point: which grip is pressed
  QPoint delta;  // pointer movement on the screen
  QRect expected;
};

class EdgeDragTest : public ResizedFormTest, public ::testing::WithParamInterface<EdgeDragCase> {};

TEST_P(EdgeDragTest, ResizesTheWindow) {
  const EdgeDragCase& c = GetParam();
  TResizedForm form;
  ShowAt(form, QRect(300, 200, 500, 450));
  Drag(form, c.press, c.delta);
  EXPECT_EQ(form.geometry(), c.expected);
}

// The window is 500 x 450 at (300, 200); lyt_Client starts 8 in, the grips are 8 thick.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeDragTest,
    ::testing::Values(
        // Left edge: follows the pointer's movement, the right side stays at 800.
        EdgeDragCase{"LeftEdgeThirtyOut", QPoint(10, 200), QPoint(-30, 0), QRect(270, 200, 530, 450)},
        EdgeDragCase{"LeftEdgeTwentyIn", QPoint(10, 200), QPoint(20, 0), QRect(320, 200, 480, 450)},
        EdgeDragCase{"TopEdgeUp", QPoint(200, 10), QPoint(0, -25), QRect(300, 175, 500, 475)},
        // Right edge: grows by the pointer's position inside the grip (2 + 30).
        EdgeDragCase{"RightEdgeOut", QPoint(486, 200), QPoint(30, 0), QRect(300, 200, 532, 450)},
        EdgeDragCase{"BottomEdgeOut", QPoint(200, 436), QPoint(0, 10), QRect(300, 200, 500, 462)},
        EdgeDragCase{"TopLeftCorner", QPoint(9, 9), QPoint(-10, -20), QRect(290, 180, 510, 470)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResizedFormTest, LeftDragStopsAtTheMinimumWidthWhileLeftFollows) {
  TResizedForm form;
  form.Constraints().Setdata(600, 1600, 300, 1200);
  ShowAt(form, QRect(300, 200, 650, 450));
  Drag(form, QPoint(10, 200), QPoint(100, 0));
  EXPECT_EQ(form.Left(), 400);
  EXPECT_EQ(form.Width(), 600);
}

TEST_F(ResizedFormTest, ResizedFalseIgnoresTheGripsUntilSwitchedBack) {
  TResizedForm form;
  ShowAt(form, QRect(300, 200, 500, 450));
  form.SetResized(false);
  EXPECT_FALSE(mttest::ChildNamed<TPanel>(form, "pnl_rzLeft")->HitTest());
  Drag(form, QPoint(10, 200), QPoint(-30, 0));
  EXPECT_EQ(form.geometry(), QRect(300, 200, 500, 450));
  form.SetResized(false);  // same value: nothing changes
  EXPECT_FALSE(form.Resized());
  form.SetResized(true);
  Drag(form, QPoint(10, 200), QPoint(-30, 0));
  EXPECT_EQ(form.geometry(), QRect(270, 200, 530, 450));
}

TEST_F(ResizedFormTest, CaptionBarMovesTheWindowByThePointersMovement) {
  TResizedForm form;
  ShowAt(form, QRect(300, 200, 500, 450));
  Drag(form, QPoint(100, 25), QPoint(-40, 35));
  EXPECT_EQ(form.geometry(), QRect(260, 235, 500, 450));
}

TEST_F(ResizedFormTest, NoDragStartsWhileThePlatformReportsMaximized) {
  TResizedForm form;
  ShowAt(form, QRect(300, 200, 500, 450));
  form.setWindowState(Qt::WindowMaximized);
  QCoreApplication::processEvents();
  const QRect before = form.geometry();
  Drag(form, QPoint(100, 25), QPoint(-40, 35));
  EXPECT_EQ(form.geometry(), before);
}

enum class OwnerKind { None, Window, NotWindow };

struct AlignCase {
  const char* name;
  OwnerKind owner;
  int sign;
  QRect ownerBounds;
  QSize size;
  QPoint expected;
};

class AlignFromOwnerTest : public ResizedFormTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(AlignFromOwnerTest, CentresOnTheOwnerOrTheScreen) {
  const AlignCase& c = GetParam();
  TResizedForm ownerWindow;
  ownerWindow.SetBounds(c.ownerBounds.x(), c.ownerBounds.y(), c.ownerBounds.width(), c.ownerBounds.height());
  QLabel notAWindowParent;
  QLabel* notAWindow = new QLabel(&notAWindowParent);
  QObject* owner = c.owner == OwnerKind::Window      ? static_cast<QObject*>(&ownerWindow)
                   : c.owner == OwnerKind::NotWindow ? static_cast<QObject*>(notAWindow)
                                                     : nullptr;
  auto* form = new TResizedForm(owner);
  form->SetBounds(5, 6, c.size.width(), c.size.height());
  form->AlignFromOwner(c.sign);
  EXPECT_EQ(form->geometry().topLeft(), c.expected);
  if (c.owner == OwnerKind::None) delete form;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignFromOwnerTest,
    ::testing::Values(AlignCase{"NoOwnerFullScreen", OwnerKind::None, 0, QRect(0, 0, 10, 10), QSize(401, 301),
                                QPoint(960 - 200, 540 - 150)},
                      AlignCase{"OnOwnerWindow", OwnerKind::Window, 0, QRect(100, 50, 801, 603),
                                QSize(400, 300), QPoint(400 + 100 - 200, 302 + 50 - 150)},
                      AlignCase{"SignOneIgnoresOwner", OwnerKind::Window, 1, QRect(100, 50, 800, 600),
                                QSize(400, 300), QPoint(760, 390)},
                      AlignCase{"OwnerNotAWindowStays", OwnerKind::NotWindow, 0, QRect(0, 0, 10, 10),
                                QSize(400, 300), QPoint(5, 6)},
                      // Centred where it fits the work area (1920 x 1040), moved in where it
                      // would cross an edge: an owner at the left, right or bottom edge.
                      AlignCase{"MovedInFromTheRightEdge", OwnerKind::Window, 0, QRect(1700, 100, 400, 300),
                                QSize(400, 300), QPoint(1920 - 400, 100)},
                      AlignCase{"MovedInFromTheLeftEdge", OwnerKind::Window, 0, QRect(-20, 100, 400, 300),
                                QSize(640, 300), QPoint(0, 100)},
                      AlignCase{"MovedUpFromTheTaskBar", OwnerKind::Window, 0, QRect(500, 900, 400, 300),
                                QSize(400, 300), QPoint(500, 1040 - 300)},
                      AlignCase{"LargerThanTheWorkArea", OwnerKind::Window, 0, QRect(-50, -50, 400, 300),
                                QSize(1919, 1100), QPoint(0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The one rule that keeps a window on the work area: untouched where it fits, moved in across
// each edge it crosses, the left and top edges winning for a window larger than the area.
TEST(KeptInside, MovesInOnlyAcrossTheEdgesCrossed) {
  const QRect area(48, 0, 1318, 728);  // a panel on the left, a task bar at the bottom
  struct Case {
    QRect frame;
    QRect expected;
  };
  const Case cases[] = {
      {QRect(300, 100, 640, 334), QRect(300, 100, 640, 334)},   // fits: kept
      {QRect(48, 0, 1318, 728), QRect(48, 0, 1318, 728)},       // exactly the area
      {QRect(-20, 100, 640, 334), QRect(48, 100, 640, 334)},    // left edge
      {QRect(1000, 100, 640, 334), QRect(726, 100, 640, 334)},  // right edge
      {QRect(300, -40, 640, 334), QRect(300, 0, 640, 334)},     // top edge
      {QRect(300, 600, 640, 334), QRect(300, 394, 640, 334)},   // over the task bar
      {QRect(-300, 700, 640, 334), QRect(48, 394, 640, 334)},   // a corner
      {QRect(10, 10, 2000, 900), QRect(48, 0, 2000, 900)},      // larger than the area
  };
  for (const Case& c : cases)
    EXPECT_EQ(fmxscreen::KeptInside(c.frame, area), c.expected) << c.frame.x() << "," << c.frame.y();
}

TEST_F(ResizedFormTest, CloseButtonClosesTheWindow) {
  TResizedForm form;
  ShowAt(form, QRect(100, 100, 500, 450));
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(form, "btn_Close"), Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
}

class TFakeCompositor final : public TCompositor {
 public:
  explicit TFakeCompositor(bool aComposited) : composited(aComposited) {}
  bool Composited() override { return composited; }
  bool composited;
};

class MarginTest : public ResizedFormTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    SetCompositor(nullptr);
    ResizedFormTest::TearDown();
  }
};

// Without a compositor the see-through margin would show black: it takes the window's own
// colour. With one, the soft shadow fades into what lies behind the window.
TEST_P(MarginTest, TheMarginIsNeverBlackWithoutACompositor) {
  const bool composited = GetParam();
  TFakeCompositor fake(composited);
  SetCompositor(&fake);
  TResizedForm form;
  ShowAt(form, QRect(100, 100, 500, 450));
  const QImage picture = form.grab().toImage();
  const QColor window = form.palette().color(QPalette::Window);
  // Middle of the left margin, a corner of the window and just outside a rounded body corner.
  for (const QPoint at : {QPoint(3, 225), QPoint(1, 1), QPoint(9, 9), QPoint(490, 441)}) {
    const QColor pixel = picture.pixelColor(at);
    if (composited) {
      EXPECT_LT(pixel.alpha(), 255) << at.x() << "," << at.y();
    } else {
      EXPECT_EQ(pixel.alpha(), 255) << at.x() << "," << at.y();
      EXPECT_GT(qGray(pixel.rgb()), 160) << at.x() << "," << at.y();
      EXPECT_LE(std::abs(qGray(pixel.rgb()) - qGray(window.rgb())), 60) << at.x() << "," << at.y();
    }
  }
}

// The grips lie where the window's edge is seen: the body's outline with a compositor (8 in,
// past the shadow), the window's own edge without one (no margin then). Dragging the corner
// pixel or an edge pixel the user sees resizes the window.
TEST_P(MarginTest, TheVisibleEdgeIsTheOneToDrag) {
  const bool composited = GetParam();
  TFakeCompositor fake(composited);
  SetCompositor(&fake);
  TResizedForm form;
  ShowAt(form, QRect(300, 200, 500, 450));
  const int edge = composited ? 8 : 0;  // first pixel of the body from each side
  EXPECT_EQ(mttest::ChildNamed<QWidget>(form, "lyt_Client")->geometry(),
            QRect(0, 0, 500, 450).adjusted(edge, edge, -edge, -edge));
  Drag(form, QPoint(499 - edge, 449 - edge), QPoint(30, 20));
  EXPECT_GE(form.Width(), 530);
  EXPECT_GE(form.Height(), 470);
  const QRect before = form.geometry();
  Drag(form, QPoint(edge, 200), QPoint(-25, 0));
  EXPECT_EQ(form.geometry(), before.adjusted(-25, 0, 0, 0));
  Drag(form, QPoint(200, edge), QPoint(0, -15));
  EXPECT_EQ(form.geometry(), before.adjusted(-25, -15, 0, 0));
}

// Without a compositor one line goes round the window, at its edge: no line is drawn inside
// the margin that is gone.
TEST_P(MarginTest, OneOutlineAtTheEdgeWithoutACompositor) {
  if (GetParam()) GTEST_SKIP() << "the glow's shades are no outline";
  TFakeCompositor fake(false);
  SetCompositor(&fake);
  TResizedForm form;
  mttest::ChildNamed<TRectangle>(form, "Rect_CLI")->Stroke = QColor(0x80, 0x80, 0x80);
  ShowAt(form, QRect(100, 100, 500, 450));
  const QImage picture = form.grab().toImage();
  // Across the left side, halfway down: the outline's pixel at x 0, the body's fill after it.
  int lines = 0;
  for (int x = 0; x < 30; ++x)
    if (qGray(picture.pixel(x, 225)) < 200) ++lines;
  EXPECT_EQ(lines, 1);
  EXPECT_LT(qGray(picture.pixel(0, 225)), 200);
}

INSTANTIATE_TEST_SUITE_P(Compositor, MarginTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Composited" : "NotComposited"; });

}  // namespace
