// The self-drawn rectangle: its outline runs all the way round, whichever corners are rounded.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "components/FMX_Controls.h"

namespace {

struct OutlineCase {
  const char* name;
  bool roundTop;
  bool roundBottom;
};

class RectangleOutline : public ::testing::TestWithParam<OutlineCase> {};

bool IsStroke(const QImage& aImage, int x, int y) {
  const QColor c = aImage.pixelColor(x, y);
  return c.red() > 150 && c.green() < 120 && c.blue() < 120;
}

TEST_P(RectangleOutline, EveryEdgeIsStrokedAndOnlyRoundCornersAreCut) {
  const OutlineCase& c = GetParam();
  TRectangle rect;
  rect.resize(608, 284);  // the client body of a 640 x 334 window
  rect.Fill = Qt::white;
  rect.Stroke = Qt::red;
  rect.XRadius = rect.YRadius = 2;
  rect.RoundTop = c.roundTop;
  rect.RoundBottom = c.roundBottom;
  const QImage img = rect.grab().toImage();

  for (int y : {40, 150, 260}) {
    EXPECT_TRUE(IsStroke(img, 0, y)) << "left edge at " << y;
    EXPECT_TRUE(IsStroke(img, 607, y)) << "right edge at " << y;
  }
  for (int x : {30, 300, 580}) {
    EXPECT_TRUE(IsStroke(img, x, 0)) << "top edge at " << x;
    EXPECT_TRUE(IsStroke(img, x, 283)) << "bottom edge at " << x;
  }
  // A square corner is stroked at its very point; a rounded one is cut away there.
  EXPECT_EQ(IsStroke(img, 0, 0), !c.roundTop);
  EXPECT_EQ(IsStroke(img, 607, 283), !c.roundBottom);
}

INSTANTIATE_TEST_SUITE_P(Corners, RectangleOutline,
                         ::testing::Values(OutlineCase{"AllRound", true, true},
                                           OutlineCase{"BottomRound", false, true},
                                           OutlineCase{"TopRound", true, false},
                                           OutlineCase{"NoneRound", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
