// The program-look window: its style, caption bar, logo and client body.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"
#include "support/ChildNamed.h"
#include "support/ShownText.h"
#include "ui/fmt_Torr.h"

namespace {

// Every test gets the same fixed 1920x1080 screen with a 1920x1040 work area, so the window
// geometry checks do not depend on the machine.
class TorrFormTest : public ::testing::Test {
 protected:
  void SetUp() override { fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040)); }
  void TearDown() override { fmxscreen::ClearScreenOverride(); }
};

// The style sheet and all listed pictures must be found at their resource paths, and the style
// book text must hold the caption panel style.
TEST_F(TorrFormTest, StyleAndPicturesComeFromTheResources) {
  EXPECT_TRUE(QFile::exists(QStringLiteral(":/qss/torr.qss")));
  EXPECT_TRUE(TTorrRForm::StyleBook1().contains(QStringLiteral("caption_panelstyle")));
  for (const char* icon : {"icon_information", "icon_confirmation", "icon_warning", "icon_danger",
                           "icon_error", "pnl_info_image1", "logo", "TrayIcon"})
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/%1.png").arg(QLatin1String(icon)))) << icon;
}

// A 500x450 window: an 18-pixel caption bar, a 25-pixel close button that is shown, and a hidden
// minimize button.
TEST_F(TorrFormTest, CaptionBarLogoAndButtons) {
  TTorrRForm form;
  form.SetBounds(100, 100, 500, 450);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(mttest::ChildNamed<TPanel>(form, "pnl_mvCaption")->height(), 18);
  EXPECT_EQ(mttest::ChildNamed<QPushButton>(form, "btn_Close")->width(), 25);
  EXPECT_TRUE(mttest::ChildNamed<QPushButton>(form, "btn_Close")->isVisible());
  EXPECT_FALSE(mttest::ChildNamed<QPushButton>(form, "btn_Minimize")->isVisible());
  // 11 from the bar's right end after the move of 6 to the left.
  EXPECT_EQ(mttest::ChildNamed<QPushButton>(form, "btn_Close")->geometry().right() + 1,
            mttest::ChildNamed<TPanel>(form, "pnl_mvCaption")->width() - 11);
  // Only the real logo is shown: img_Alt is hidden, and imgLogo has a picture and sits at (4, 3),
  // 20x20.
  EXPECT_FALSE(mttest::ChildNamed<QLabel>(form, "img_Alt")->isVisible());
  EXPECT_FALSE(mttest::ChildNamed<QLabel>(form, "imgLogo")->pixmap().isNull());
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "imgLogo")->geometry(), QRect(4, 3, 20, 20));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "L_Caption")->text(), QStringLiteral("Wendlor"));
  // Plain text, so markup in a caption is shown literally, as SetCaptionTextFitsTheLabel also
  // checks.
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "L_Caption")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(form, "L_Caption")->font().bold());
  // Rect_Client must cover all of pnl_Client.
  EXPECT_EQ(mttest::ChildNamed<TRectangle>(form, "Rect_Client")->geometry(),
            mttest::ChildNamed<TPanel>(form, "pnl_Client")->rect());
  EXPECT_EQ(form.glowEff.Color, QColor(0x48, 0x5C, 0x4E));
}

// Left end of the first caption button, in the coordinates of the caption label's parent.
int ButtonsLeft(const TTorrRForm& aForm) {
  // mapTo needs lyt_Client to be an ancestor of btn_Close; the origin (0, 0) gives the button's
  // left end.
  return mttest::ChildNamed<QPushButton>(aForm, "btn_Close")
      ->mapTo(mttest::ChildNamed<QWidget>(aForm, "lyt_Client"), QPoint(0, 0))
      .x();
}

// The caption is far wider than a 420-pixel window allows. The label must show it shortened with
// "…", keeping its start and its end, and must end before the close button. CaptionText still
// returns the whole text, and the caption bar's tooltip carries the whole text.
TEST_F(TorrFormTest, ALongCaptionIsShortenedBeforeTheCloseButton) {
  const QString whole = QStringLiteral("Wendlor - Удаление торрента «Очень.Длинное.Название.Раздачи.") +
                        QString(60, QChar(u'Ж')) + QStringLiteral(".1080p.mkv»");
  TTorrRForm form;
  form.SetBounds(100, 100, 420, 450);
  form.SetCaptionText(whole);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.CaptionText(), whole);
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(form, "L_Caption")->text().contains(QStringLiteral("…")));
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(form, "L_Caption")->text().startsWith(QStringLiteral("Wen")));
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(form, "L_Caption")->text().endsWith(QStringLiteral("mkv»")));
  EXPECT_LE(mttest::ChildNamed<QLabel>(form, "L_Caption")->geometry().right(), ButtonsLeft(form));
  EXPECT_EQ(mttest::ShownToolTip(mttest::ChildNamed<TPanel>(form, "pnl_mvCaption")->toolTip()), whole);

  // A wider window shows more of it; a window wide enough shows all of it, with no tip.
  auto shownWidth = [&] {
    return GetTextWidth(mttest::ChildNamed<QLabel>(form, "L_Caption")->text(),
                        mttest::ChildNamed<QLabel>(form, "L_Caption")->font());
  };
  const double before = shownWidth();
  form.SetWidth(700);
  // The shown text is expected to grow after a width change but not at once, so qWaitFor polls for
  // up to 10 seconds for a gain of over 100 pixels.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shownWidth() > before + 100; }, 10000))
      << mttest::ChildNamed<QLabel>(form, "L_Caption")->text().toStdString();
  EXPECT_LE(mttest::ChildNamed<QLabel>(form, "L_Caption")->geometry().right(), ButtonsLeft(form));
  // At 1700 pixels the whole caption fits; it must then be shown unshortened and the tooltip must
  // be cleared.
  form.SetWidth(1700);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return mttest::ChildNamed<QLabel>(form, "L_Caption")->text() == whole; }, 10000))
      << mttest::ChildNamed<QLabel>(form, "L_Caption")->text().toStdString();
  EXPECT_TRUE(mttest::ChildNamed<TPanel>(form, "pnl_mvCaption")->toolTip().isEmpty());
}

TEST_F(TorrFormTest, AShortCaptionStaysWhole) {
  TTorrRForm form;
  form.SetBounds(100, 100, 420, 450);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The caption is set after the window is shown; a short one stays whole and leaves the label
  // without a tooltip.
  form.SetCaptionText(QStringLiteral("Wendlor - Информация"));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "L_Caption")->text(), QStringLiteral("Wendlor - Информация"));
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(form, "L_Caption")->toolTip().isEmpty());
}

// The minimum of 400 and the maximum of 1720 are stored but not enabled, so a 300x200 size is kept
// as given.
TEST_F(TorrFormTest, LimitsAreStoredButCodeMayGoBelowThem) {
  TTorrRForm form;
  EXPECT_EQ(form.Constraints().MinWidth, 400);
  EXPECT_EQ(form.Constraints().MaxWidth, 1720);
  EXPECT_FALSE(form.Constraints().Enabled());
  form.SetBounds(0, 0, 300, 200);
  EXPECT_EQ(form.geometry().size(), QSize(300, 200));
}

TEST_F(TorrFormTest, CaptionLabelOverTheGripsLetsTheMouseThrough) {
  TTorrRForm form;
  form.SetBounds(300, 200, 500, 450);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The logo sits over the top-left grip; pressing there still resizes from the corner.
  EXPECT_EQ(form.childAt(QPoint(8 + 5, 8 + 5)), mttest::ChildNamed<TPanel>(form, "pnl_rzTopLeft"));
  // Further along the bar, the point resolves to the caption panel rather than the caption label
  // over it.
  EXPECT_EQ(form.childAt(QPoint(8 + 40, 8 + 10)), mttest::ChildNamed<TPanel>(form, "pnl_mvCaption"));
}

TEST_F(TorrFormTest, SetCaptionTextFitsTheLabel) {
  TTorrRForm form;
  // Set before the window is shown: the tags stay in the text as they are, and the label is made
  // at least as wide as that text.
  form.SetCaptionText(QStringLiteral("<b>не жирный</b>"));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "L_Caption")->text(), QStringLiteral("<b>не жирный</b>"));
  EXPECT_GE(mttest::ChildNamed<QLabel>(form, "L_Caption")->width(),
            mttest::ChildNamed<QLabel>(form, "L_Caption")
                ->fontMetrics()
                .horizontalAdvance(mttest::ChildNamed<QLabel>(form, "L_Caption")->text()));
}

}  // namespace
