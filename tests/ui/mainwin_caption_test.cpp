// The main window's caption bar on the offscreen platform: the gear that opens the main
// menu looks like a gear, says what it is and stands beside the close button at every size,
// from the first showing at a stored size on.
#include <gtest/gtest.h>

#include <algorithm>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "support/MainWindowFixture.h"

using namespace mttest;

namespace {

struct MainWindowCaption : MainWindowFixture, ::testing::WithParamInterface<int> {
  FakeRimeflow fake;

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
  }

  // The window as the user meets it: at the rectangle the last run stored (a stored window
  // wider than the screen comes back onto it, so a wider one is widened once open).
  void OpenAtWidth(int aWidth) {
    const int onScreen = std::min(aWidth, QGuiApplication::primaryScreen()->availableGeometry().width() - 20);
    TProgramParams(ProgramData).SetMainRect(QRect(20, 20, onScreen, 400));
    Open(fake.table());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() == onScreen; }, 5000)) << window->width();
    if (onScreen != aWidth) window->SetWidth(aWidth);
    QApplication::processEvents();
    ASSERT_EQ(window->width(), aWidth);
  }

  void ExpectGearBesideClose() {
    const QRect gear = Named<QPushButton>("btn_Settings")->geometry();
    const QRect close = mttest::ChildNamed<QPushButton>(*window, "btn_Close")->geometry();
    const int width = window->width();
    EXPECT_TRUE(Named<QPushButton>("btn_Settings")->isVisible()) << width;
    EXPECT_EQ(Named<QPushButton>("btn_Settings")->parentWidget(),
              mttest::ChildNamed<TPanel>(*window, "pnl_mvCaption"))
        << width;
    EXPECT_EQ(gear.right() + 1 + 8, close.left()) << width;
    EXPECT_EQ(gear.top(), close.top()) << width;
    EXPECT_EQ(gear.height(),
              std::min(close.height(), mttest::ChildNamed<TPanel>(*window, "pnl_mvCaption")->height()))
        << width;
    EXPECT_TRUE(mttest::ChildNamed<TPanel>(*window, "pnl_mvCaption")->rect().contains(gear)) << width;
    // The caption text ends before it.
    const int captionRight =
        mttest::ChildNamed<QLabel>(*window, "L_Caption")
            ->mapTo(window.get(), QPoint(mttest::ChildNamed<QLabel>(*window, "L_Caption")->width(), 0))
            .x();
    EXPECT_LE(captionRight, Named<QPushButton>("btn_Settings")->mapTo(window.get(), QPoint(0, 0)).x())
        << width;
  }
};

TEST_P(MainWindowCaption, TheGearStandsBesideTheCloseButtonAtEverySize) {
  OpenAtWidth(GetParam());
  ExpectGearBesideClose();
  for (const int width : {600, 1366, 650, 601}) {
    window->SetWidth(width);
    QApplication::processEvents();
    ASSERT_EQ(window->width(), width);
    ExpectGearBesideClose();
  }
}

// 600 is the window's minimum width; 650 its width on a new account.
INSTANTIATE_TEST_SUITE_P(StoredWidth, MainWindowCaption, ::testing::Values(600, 650, 1000, 1366),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

TEST_F(MainWindowCaption, TheGearLooksLikeAGearAndNamesTheMenu) {
  OpenAtWidth(650);
  QPushButton* gear = Named<QPushButton>("btn_Settings");
  EXPECT_TRUE(gear->text().isEmpty());
  EXPECT_EQ(gear->toolTip(), QStringLiteral("Главное меню"));
  // The picture: a gear of the caption's dark green fills a good part of the button (an
  // underscore drawn as text would darken a dozen pixels).
  const QImage picture = gear->grab().toImage();
  int dark = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qGray(picture.pixel(x, y)) < 140 && qAlpha(picture.pixel(x, y)) > 128) ++dark;
  EXPECT_GE(dark, 60);
}

}  // namespace
