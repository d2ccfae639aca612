// The program's identity on the desktop: the themed icon with its built-in fallback, the
// application's name, desktop entry and window icon, and the desktop entry shipped in data/
// naming the same id, icon and window class as the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include "components/ProgramIcon.h"
#include "components/nFMX_Trayicon.h"

namespace {

const QString kSourceDir = QStringLiteral(MT_SOURCE_DIR);

// Points the icon theme lookup at aFolder for one test, then back.
class ThemeFolder {
 public:
  explicit ThemeFolder(const QString& aFolder)
      : fPaths(QIcon::themeSearchPaths()), fTheme(QIcon::themeName()) {
    QIcon::setThemeSearchPaths({aFolder});
    QIcon::setThemeName(QStringLiteral("hicolor"));
  }
  ~ThemeFolder() {
    QIcon::setThemeSearchPaths(fPaths);
    QIcon::setThemeName(fTheme);
  }

 private:
  QStringList fPaths;
  QString fTheme;
};

// An icon theme folder as a system has it once the program is installed: the hicolor theme's
// index (which the system's hicolor-icon-theme gives) and the program's icons from data/.
class InstalledTheme {
 public:
  InstalledTheme() {
    const QString hicolor = fDir.filePath(QStringLiteral("hicolor"));
    QString index = QStringLiteral("[Icon Theme]\nName=Hicolor\nDirectories=");
    QString groups;
    const QString source = kSourceDir + QStringLiteral("/data/icons/hicolor/");
    for (const QString& sub : QDir(source).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString apps = sub + QStringLiteral("/apps");
      QDir().mkpath(hicolor + QLatin1Char('/') + apps);
      for (const QString& file : QDir(source + apps).entryList(QDir::Files))
        QFile::copy(source + apps + QLatin1Char('/') + file,
                    hicolor + QLatin1Char('/') + apps + QLatin1Char('/') + file);
      index += apps + QLatin1Char(',');
      if (sub == QLatin1String("scalable"))
        groups += QStringLiteral("[%1]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n").arg(apps);
      else
        groups +=
            QStringLiteral("[%1]\nSize=%2\nType=Fixed\n").arg(apps, sub.section(QLatin1Char('x'), 0, 0));
    }
    QFile file(hicolor + QStringLiteral("/index.theme"));
    if (file.open(QIODevice::WriteOnly)) file.write((index + QLatin1Char('\n') + groups).toUtf8());
  }
  QString path() const { return fDir.path(); }

 private:
  QTemporaryDir fDir;
};

// The key's value in the [Desktop Entry] group of a desktop file.
QString DesktopValue(const QString& aFile, const QString& aKey) {
  QFile file(aFile);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QStringLiteral("<unreadable>");
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.startsWith(aKey + QLatin1Char('='))) return line.mid(aKey.size() + 1);
  }
  return QString();
}

TEST(ProgramIconTest, ComesFromTheIconThemeWhenInstalled) {
  InstalledTheme installed;
  ThemeFolder theme(installed.path());
  const QIcon icon = ProgramIcon();
  EXPECT_EQ(icon.name(), kDesktopEntryId);
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QImage image = icon.pixmap(size, size).toImage();
    EXPECT_EQ(image.size(), QSize(size, size)) << size;
  }
  // The tray shows the same themed icon.
  EXPECT_EQ(MakeSystemTrayBackend()->LoadIcon(QStringLiteral("TrayIcon")).name(), kDesktopEntryId);
}

TEST(ProgramIconTest, FallsBackToTheBuiltInLogo) {
  QTemporaryDir empty;
  ThemeFolder theme(empty.path());
  const QIcon icon = ProgramIcon();
  EXPECT_FALSE(icon.isNull());
  EXPECT_NE(icon.name(), kDesktopEntryId);
  // The same picture as the logo built into the program.
  const QImage logo(QStringLiteral(":/icons/logo.png"));
  EXPECT_EQ(icon.pixmap(64, 64).toImage().convertToFormat(logo.format()), logo);
  EXPECT_FALSE(MakeSystemTrayBackend()->LoadIcon(QStringLiteral("TrayIcon")).isNull());
}

TEST(ProgramIconTest, TheApplicationCarriesTheDesktopIdentity) {
  InstalledTheme installed;
  ThemeFolder theme(installed.path());
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  SetDesktopIdentity(*app);
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("MorvaneTorrent"));
  EXPECT_EQ(QGuiApplication::desktopFileName(), kDesktopEntryId);
  EXPECT_EQ(QApplication::windowIcon().name(), kDesktopEntryId);
}

TEST(ProgramIconTest, TheDesktopEntryNamesTheProgramsIdIconAndWindowClass) {
  const QString entry = kSourceDir + QStringLiteral("/data/") + kDesktopEntryId + QStringLiteral(".desktop");
  ASSERT_TRUE(QFile::exists(entry)) << entry.toStdString();
  EXPECT_EQ(DesktopValue(entry, QStringLiteral("Icon")), kDesktopEntryId);
  EXPECT_EQ(DesktopValue(entry, QStringLiteral("StartupWMClass")), kWindowClassName);
  EXPECT_EQ(DesktopValue(entry, QStringLiteral("Exec")), QStringLiteral("MorvaneTorrent"));
  EXPECT_TRUE(QFile::exists(kSourceDir + QStringLiteral("/data/icons/hicolor/scalable/apps/") +
                            kDesktopEntryId + QStringLiteral(".svg")));
}

}  // namespace
