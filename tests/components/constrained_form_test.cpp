// The geometry gate of the program's windows: limits, fallback to the last size, and the
// modal showing.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "components/FMX_ConstrainedForm.h"
#include "components/FMX_Screen.h"

namespace {

class ConstrainedFormTest : public ::testing::Test {
 protected:
  // Overrides the screen sizes for each test and clears the override afterwards; each test gets a
  // fresh form.
  void SetUp() override { fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040)); }
  void TearDown() override { fmxscreen::ClearScreenOverride(); }
  TConstrainedForm form;
};

TEST(FormConstraintsTest, NewObjectIsDisabledWithNoLimits) {
  TFormConstraints c;
  EXPECT_FALSE(c.Enabled());
  // The sum is zero only because none of the four limits can be negative by default; each starts
  // at zero.
  EXPECT_EQ(c.MinWidth + c.MaxWidth + c.MinHeight + c.MaxHeight, 0);
}

struct SetdataCase {
  const char* name;
  int minW, maxW, minH, maxH;
  bool enabled;
  int expMinW, expMaxW, expMinH, expMaxH;
};

class SetdataTest : public ::testing::TestWithParam<SetdataCase> {};

TEST_P(SetdataTest, StoresLimitsAndDecidesEnabled) {
  const SetdataCase& c = GetParam();
  TFormConstraints constraints;
  // Non-zero maxima are set first, so the rows can show when Setdata keeps an old maximum instead
  // of taking the new one.
  constraints.MaxWidth = 999;
  constraints.MaxHeight = 888;
  constraints.Setdata(c.minW, c.maxW, c.minH, c.maxH);
  EXPECT_EQ(constraints.Enabled(), c.enabled);
  EXPECT_EQ(constraints.MinWidth, c.expMinW);
  EXPECT_EQ(constraints.MaxWidth, c.expMaxW);
  EXPECT_EQ(constraints.MinHeight, c.expMinH);
  EXPECT_EQ(constraints.MaxHeight, c.expMaxH);
}

// Setdata enables the constraints only when a minimum is non-zero; maxima alone leave it disabled.
// A maximum of 0, or one below its minimum, keeps the previous value: 200 < 300 keeps 999, 40 < 50
// keeps 888, and 0 keeps 999.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetdataTest,
    ::testing::Values(SetdataCase{"MainWindowLimits", 600, 1600, 300, 1200, true, 600, 1600, 300, 1200},
                      SetdataCase{"OnlyMaximaStayDisabled", 0, 500, 0, 400, false, 0, 500, 0, 400},
                      SetdataCase{"MaxBelowMinKeepsOldMax", 300, 200, 0, 0, true, 300, 999, 0, 888},
                      SetdataCase{"OnlyMinHeightEnables", 0, 0, 50, 40, true, 0, 999, 50, 888}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundsCase {
  const char* name;
  int lastW, lastH;  // a first SetBounds that primes the last size (0: none)
  QRect request;
  QRect expected;
};

class SetBoundsLimitsTest : public ConstrainedFormTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(SetBoundsLimitsTest, AppliesTheRulesInOrder) {
  const BoundsCase& c = GetParam();
  // Every row uses 600 to 1600 in width and 300 to 1200 in height.
  form.Constraints().Setdata(600, 1600, 300, 1200);
  if (c.lastW > 0) form.SetBounds(100, 100, c.lastW, c.lastH);
  form.SetBounds(c.request.x(), c.request.y(), c.request.width(), c.request.height());
  // LastWidth and LastHeight follow the final, limited size, not the request.
  EXPECT_EQ(form.geometry(), c.expected);
  EXPECT_EQ(form.LastWidth(), c.expected.width());
  EXPECT_EQ(form.LastHeight(), c.expected.height());
}

// Sizes of 16 or less count as collapsed and fall back to the last size (10 gives 700, 16x16 gives
// 700x500). 17 is a real request and is raised to the 600x300 minimum, as is a collapsed request
// with no last size yet. x and y are never limited.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetBoundsLimitsTest,
    ::testing::Values(
        BoundsCase{"WithinLimitsUnchanged", 0, 0, QRect(50, 60, 800, 500), QRect(50, 60, 800, 500)},
        BoundsCase{"TooWideAndTooLow", 0, 0, QRect(50, 60, 2000, 100), QRect(50, 60, 1600, 300)},
        BoundsCase{"CollapsedWidthFallsBackToLast", 700, 500, QRect(50, 60, 10, 500),
                   QRect(50, 60, 700, 500)},
        BoundsCase{"WidthOfSixteenIsCollapse", 700, 500, QRect(50, 60, 16, 16), QRect(50, 60, 700, 500)},
        BoundsCase{"WidthOfSeventeenGoesToMinimum", 700, 500, QRect(50, 60, 17, 17), QRect(50, 60, 600, 300)},
        BoundsCase{"FirstCallRaisesToMinimum", 0, 0, QRect(50, 60, 10, 10), QRect(50, 60, 600, 300)},
        BoundsCase{"PositionIsNotLimited", 0, 0, QRect(-40, 700, 800, 500), QRect(-40, 700, 800, 500)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConstrainedFormTest, MinimumAboveMaximumLetsTheMaximumWin) {
  // A 0 maximum leaves the width maximum unset, so 400 is written directly below the 500 minimum;
  // the 450 request ends at 400, so the maximum wins.
  form.Constraints().Setdata(500, 0, 300, 0);
  form.Constraints().MaxWidth = 400;
  form.SetBounds(0, 0, 450, 350);
  EXPECT_EQ(form.Width(), 400);
}

TEST_F(ConstrainedFormTest, DisabledLimitsChangeNothingButTrackTheLastSize) {
  form.Constraints().Setdata(0, 500, 0, 400);
  // Only maxima were given, so the limits are off: position and size pass unchanged, even a width
  // of 5, and the last size still follows.
  form.SetBounds(-30, -20, 5, 3000);
  EXPECT_EQ(form.geometry(), QRect(-30, -20, 5, 3000));
  EXPECT_EQ(form.LastWidth(), 5);
  EXPECT_EQ(form.LastHeight(), 3000);
}

struct OutsideResizeCase {
  const char* name;
  QSize request;
  QSize expected;
};

class OutsideResizeTest : public ConstrainedFormTest,
                          public ::testing::WithParamInterface<OutsideResizeCase> {};

// A resize that does not come through SetBounds (the window manager's, here the native
// window's own) is held to the same limits, which the window system also knows.
TEST_P(OutsideResizeTest, KeepsTheLimits) {
  const OutsideResizeCase& c = GetParam();
  form.Constraints().Setdata(600, 1600, 300, 1200);
  form.SetBounds(100, 100, 800, 600);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_NE(form.windowHandle(), nullptr);
  // Once shown, the native window carries the same minimum and maximum as the constraints.
  EXPECT_EQ(form.windowHandle()->minimumSize(), QSize(600, 300));
  EXPECT_EQ(form.windowHandle()->maximumSize(), QSize(1600, 1200));

  // Resizes the native window directly, not through SetBounds; the form must settle at the limited
  // size and record it as the last size.
  form.windowHandle()->resize(c.request);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == c.expected; }, 10000));
  EXPECT_EQ(form.size(), c.expected);
  EXPECT_EQ(QSize(form.LastWidth(), form.LastHeight()), c.expected);
  // Waits a little longer to check that the size stays where it settled.
  QTest::qWait(50);
  EXPECT_EQ(form.size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideResizeTest,
                         ::testing::Values(OutsideResizeCase{"TooSmall", QSize(300, 200), QSize(600, 300)},
                                           OutsideResizeCase{"TooLarge", QSize(1800, 1300),
                                                             QSize(1600, 1200)},
                                           OutsideResizeCase{"Inside", QSize(700, 500), QSize(700, 500)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConstrainedFormTest, TheWindowSystemLimitsFollowTheConstraints) {
  form.Constraints().Setdata(600, 1600, 300, 1200);
  form.SetBounds(100, 100, 800, 600);
  EXPECT_EQ(form.minimumSize(), QSize(600, 300));
  EXPECT_EQ(form.maximumSize(), QSize(1600, 1200));
  // Turning the constraints off also clears the window system limits, so the next 200x100 request
  // passes unchanged.
  form.Constraints().SetEnabled(false);
  form.SetBounds(0, 0, 200, 100);  // no limits: nothing held back
  EXPECT_EQ(form.size(), QSize(200, 100));
  EXPECT_EQ(form.minimumSize(), QSize(0, 0));
}

// A modal showing answers with the clicked button's result; None closes nothing, and a close
// without a button answers Cancel, not the answer of the showing before.
TEST_F(ConstrainedFormTest, ShowModalAnswersTheButtonOrCancel) {
  // Parented to the form, which owns and deletes it.
  auto* retry = new QPushButton(&form);
  form.BindModalResult(retry, TModalResult::Retry);
  // Runs once the modal loop has started: the form is visible, setting None there closes nothing,
  // and the click on the bound button ends the loop with Retry.
  QTimer::singleShot(0, &form, [&] {
    form.SetModalResult(TModalResult::None);
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
  });
  EXPECT_EQ(form.ShowModal(), TModalResult::Retry);
  EXPECT_FALSE(form.isVisible());

  // Closing without a button must answer Cancel, even though the previous showing ended with
  // Retry.
  QTimer::singleShot(0, &form, [&] { form.close(); });
  EXPECT_EQ(form.ShowModal(), TModalResult::Cancel);
}

}  // namespace
