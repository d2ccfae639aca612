// Every icon and image of the style has a 2x form next to it, drawn at twice the size of the
// 1x design, and a screen of device pixel ratio 2 is given that form (through QIcon, as the
// style sheet's images are, and through StylePixmap for the logo).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProcess>

#include "components/FMX_Images.h"

namespace {

QStringList OneXIcons() {
  QStringList icons;
  QDirIterator it(QStringLiteral(":/icons"));
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QStringLiteral(".png")) && !path.contains(QLatin1Char('@'))) icons << path;
  }
  icons.sort();
  return icons;
}

TEST(HighDensity, EveryIconHasASharpTwiceAsLargeForm) {
  const QStringList icons = OneXIcons();
  ASSERT_GE(icons.size(), 16);
  for (const QString& path : icons) {
    SCOPED_TRACE(path.toStdString());
    const QString twice = path.chopped(4) + QStringLiteral("@2x.png");
    ASSERT_TRUE(QFileInfo::exists(twice));
    const QSize one = QImageReader(path).size();
    const QImage two(twice);
    EXPECT_EQ(two.size(), one * 2);
    // Drawn, not blown up: some pixel of the 2x form differs from both its neighbours in a
    // pixel-doubled copy of the 1x design.
    const QImage doubled = QImage(path).convertToFormat(QImage::Format_ARGB32).scaled(one * 2);
    EXPECT_NE(two.convertToFormat(QImage::Format_ARGB32), doubled);
  }
}

// Run by the test below on a screen of ratio 2 (QT_SCALE_FACTOR=2): the icons as the style
// sheet loads them (QIcon) come in their 2x form.
TEST(HighDensityChild, TheStyleSheetsIconsComeInTheir2xForm) {
  if (qgetenv("MT_HIDPI_CHILD") != "1") GTEST_SKIP() << "runs as a child of HighDensity";
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  for (const QString& path : OneXIcons()) {
    SCOPED_TRACE(path.toStdString());
    const QSize one = QImageReader(path).size();
    const QPixmap shown = QIcon(path).pixmap(one);
    EXPECT_EQ(shown.size(), one * 2);
    EXPECT_EQ(shown.devicePixelRatio(), 2.0);
    const QPixmap logo = StylePixmap(path);
    EXPECT_EQ(logo.size(), one * 2);
  }
}

TEST(HighDensity, AScreenOfRatio2GetsThe2xForms) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("MT_HIDPI_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HighDensityChild.*")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(HighDensity, StylePixmapTakesTheFormOfTheScreensRatio) {
  const QString logo = QStringLiteral(":/icons/logo.png");
  const QPixmap one = StylePixmap(logo, 1.0);
  const QPixmap two = StylePixmap(logo, 2.0);
  EXPECT_EQ(one.size(), QSize(64, 64));
  EXPECT_EQ(two.size(), QSize(128, 128));
  EXPECT_EQ(two.devicePixelRatio(), 2.0);
  EXPECT_EQ(two.deviceIndependentSize(), QSizeF(64, 64));
}

}  // namespace
