// The desktop shell's "show in file manager": the D-Bus call it makes and its fallback.
// A stand-in dbus-send, alone on PATH, behaves like the real tool: without --print-reply it
// fires the call and exits 0 whatever happens; with it, it waits for the answer and exits
// 1 when no file manager is on the bus. Opened folders are caught by a URL handler, so no
// real program is ever started.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QUrl>

#include "platform/TShell.h"
#include "support/TempHome.h"

namespace {

class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& aUrl) { urls << aUrl; }
};

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetShell(nullptr);  // the real desktop shell
    const QString bin = mttest::MakeTempDir("fake-bin");
    log_ = mttest::MakeTempDir("fake-log") + "/args.txt";
    QFile script(bin + "/dbus-send");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > \"$FAKE_DBUS_LOG\"\n"
        "for a in \"$@\"; do\n"
        "  if [ \"$a\" = \"--print-reply\" ]; then exit \"$FAKE_DBUS_REPLY\"; fi\n"
        "done\n"
        "exit 0\n");
    script.close();
    ASSERT_TRUE(
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("PATH", QFile::encodeName(bin));
    qputenv("FAKE_DBUS_LOG", QFile::encodeName(log_));
    QDesktopServices::setUrlHandler("file", &opened_, "Open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("file");
    qputenv("PATH", savedPath_);
    qunsetenv("FAKE_DBUS_LOG");
    qunsetenv("FAKE_DBUS_REPLY");
  }
  QStringList Args() const {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QByteArray savedPath_ = qgetenv("PATH");
  QString log_;
  OpenedUrls opened_;
};

TEST_F(DesktopShellTest, NoFileManagerOnTheBusOpensTheFolderInstead) {
  qputenv("FAKE_DBUS_REPLY", "1");
  Shell().ShowInFileManager("/d", {"/d/film.mkv"});
  EXPECT_FALSE(Args().isEmpty()) << "dbus-send was not called";
  EXPECT_EQ(opened_.urls, QList<QUrl>{QUrl::fromLocalFile("/d")});
}

TEST_F(DesktopShellTest, AnsweringFileManagerShowsTheItemsAndNothingElseOpens) {
  qputenv("FAKE_DBUS_REPLY", "0");
  Shell().ShowInFileManager("/d", {"/d/a,b.mkv", "/d/c d.mkv"});
  EXPECT_TRUE(opened_.urls.isEmpty());
  // dbus-send splits an array argument at each comma: every item must be one whole file.
  QStringList items;
  for (const QString& a : Args()) {
    if (!a.startsWith("array:string:")) continue;
    for (const QString& uri : a.mid(13).split(',')) items << QUrl(uri).toLocalFile();
  }
  EXPECT_EQ(items, (QStringList{"/d/a,b.mkv", "/d/c d.mkv"}));
}

}  // namespace

#include "shell_test.moc"
