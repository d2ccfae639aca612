// The desktop shell's "show in file manager": the D-Bus call it makes and its fallback.
// A stand-in dbus-send, alone on PATH, behaves like the real tool: without --print-reply it
// fires the call and exits 0 whatever happens; with it, it waits for the answer and exits
// 1 when no file manager is on the bus. Opened folders are caught by a URL handler, so no
// real program is ever started.
#include <gtest/gtest.h>

#include <optional>

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTest>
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
    // With --print-reply it also waits, as a slow file manager would, until the file
    // $FAKE_DBUS_RELEASE exists.
    script.write(
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > \"$FAKE_DBUS_LOG\"\n"
        "for a in \"$@\"; do\n"
        "  if [ \"$a\" = \"--print-reply\" ]; then\n"
        "    while [ ! -e \"$FAKE_DBUS_RELEASE\" ]; do sleep 0.05; done\n"
        "    exit \"$FAKE_DBUS_REPLY\"\n"
        "  fi\n"
        "done\n"
        "exit 0\n");
    script.close();
    ASSERT_TRUE(
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("PATH", QFile::encodeName(bin));
    qputenv("FAKE_DBUS_LOG", QFile::encodeName(log_));
    release_ = QFileInfo(log_).path() + "/release";
    qputenv("FAKE_DBUS_RELEASE", QFile::encodeName(release_));
    QDesktopServices::setUrlHandler("file", &opened_, "Open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("file");
    qputenv("PATH", savedPath_);
    qunsetenv("FAKE_DBUS_LOG");
    qunsetenv("FAKE_DBUS_RELEASE");
    qunsetenv("FAKE_DBUS_REPLY");
  }
  QStringList Args() const {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // Asks for the items and waits for the outcome, letting the fake answer at once.
  TShell::TShowOutcome Show(const QString& aFolder, const QStringList& aFiles) {
    Release();
    std::optional<TShell::TShowOutcome> outcome;
    Shell().ShowInFileManager(aFolder, aFiles, [&](TShell::TShowOutcome aOutcome) { outcome = aOutcome; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
    return outcome.value_or(TShell::TShowOutcome::Shown);
  }
  void Release() {
    QFile f(release_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  QByteArray savedPath_ = qgetenv("PATH");
  QString log_;
  QString release_;
  OpenedUrls opened_;
};

TEST_F(DesktopShellTest, NoFileManagerOnTheBusOpensTheFolderInstead) {
  qputenv("FAKE_DBUS_REPLY", "1");
  EXPECT_EQ(Show("/d", {"/d/film.mkv"}), TShell::TShowOutcome::FolderOpened);
  EXPECT_FALSE(Args().isEmpty()) << "dbus-send was not called";
  EXPECT_EQ(opened_.urls, QList<QUrl>{QUrl::fromLocalFile("/d")});
}

TEST_F(DesktopShellTest, AnsweringFileManagerShowsTheItemsAndNothingElseOpens) {
  qputenv("FAKE_DBUS_REPLY", "0");
  EXPECT_EQ(Show("/d", {"/d/a,b.mkv", "/d/c d.mkv"}), TShell::TShowOutcome::Shown);
  EXPECT_TRUE(opened_.urls.isEmpty());
  // dbus-send splits an array argument at each comma: every item must be one whole file.
  QStringList items;
  for (const QString& a : Args()) {
    if (!a.startsWith("array:string:")) continue;
    for (const QString& uri : a.mid(13).split(',')) items << QUrl(uri).toLocalFile();
  }
  EXPECT_EQ(items, (QStringList{"/d/a,b.mkv", "/d/c d.mkv"}));
}

// A file manager that takes its time never holds up the caller: the call returns while
// dbus-send still waits, the event loop keeps running, and the outcome comes afterwards.
TEST_F(DesktopShellTest, ASlowFileManagerDoesNotHoldUpTheCaller) {
  qputenv("FAKE_DBUS_REPLY", "1");
  std::optional<TShell::TShowOutcome> outcome;
  Shell().ShowInFileManager("/d", {"/d/film.mkv"},
                            [&](TShell::TShowOutcome aOutcome) { outcome = aOutcome; });
  EXPECT_FALSE(outcome);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Args().isEmpty(); }, 20000)) << "dbus-send did not start";
  QTest::qWait(200);
  EXPECT_FALSE(outcome) << "the answer came before the file manager gave one";
  EXPECT_TRUE(opened_.urls.isEmpty());
  Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
  EXPECT_EQ(*outcome, TShell::TShowOutcome::FolderOpened);
  EXPECT_EQ(opened_.urls, QList<QUrl>{QUrl::fromLocalFile("/d")});
}

TEST_F(DesktopShellTest, NoFilesOpensTheFolderAndStillAnswersLater) {
  std::optional<TShell::TShowOutcome> outcome;
  Shell().ShowInFileManager("/d", {}, [&](TShell::TShowOutcome aOutcome) { outcome = aOutcome; });
  EXPECT_FALSE(outcome);
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
  EXPECT_EQ(*outcome, TShell::TShowOutcome::FolderOpened);
  EXPECT_EQ(opened_.urls, QList<QUrl>{QUrl::fromLocalFile("/d")});
  EXPECT_TRUE(Args().isEmpty());
}

}  // namespace

#include "shell_test.moc"
