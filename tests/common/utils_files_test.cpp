// Deleting a torrent's files and their emptied folders on a real temporary tree, escape
// attempts included; resources, folder chooser, shell and power-off through fakes.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "common/u_Utils.h"
#include "platform/TFolderBrowser.h"
#include "support/ScriptedBrowser.h"
#include "support/TFakePowerOff.h"
#include "support/TFakeShell.h"
#include "support/TempHome.h"

namespace {

// Makes every missing parent folder first, then writes one byte so the file exists and is not
// empty. ASSERT_TRUE in a void helper only returns from Touch, so the calling test goes on after a
// failed open.
void Touch(const QString& aPath) {
  QDir().mkpath(QFileInfo(aPath).path());
  QFile f(aPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// A symbolic link counts as present even when its target is gone, because exists() alone follows
// the link and would report a dangling link as absent.
bool Exists(const QString& aPath) {
  const QFileInfo fi(aPath);
  return fi.exists() || fi.isSymLink();
}

// Each test gets a fresh temporary root with an empty "base" folder, the only place
// DeleteFilesAndEmptyDirs may work in, and a sibling "outside" folder holding victim.txt that
// every call must leave alone.
class DeleteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mttest::MakeTempDir(QStringLiteral("del"));
    base_ = root_ + "/base";
    outside_ = root_ + "/outside";
    QDir().mkpath(base_);
    // Touch also creates the outside folder, so the escape tests can check both the file and the
    // folder.
    Touch(outside_ + "/victim.txt");
  }
  QString root_, base_, outside_;
};

TEST_F(DeleteFilesTest, ClimbStopsAtFolderStillHoldingFilesAndNeverTouchesBase) {
  Touch(base_ + "/A/S/one");
  Touch(base_ + "/A/S/two");
  // Only one of the two files in A/S goes, so A/S still holds "two" and the upward climb stops
  // there; the call still reports success.
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {"A/S/one"}));
  EXPECT_FALSE(Exists(base_ + "/A/S/one"));
  EXPECT_TRUE(Exists(base_ + "/A/S/two"));

  // With the last file gone, A/S and then A are empty and are removed one level at a time, but the
  // climb halts at base_ itself.
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {"A/S/two"}));
  EXPECT_FALSE(Exists(base_ + "/A/S"));
  EXPECT_FALSE(Exists(base_ + "/A"));
  EXPECT_TRUE(QFileInfo(base_).isDir()) << "the base stays even when empty";
}

TEST_F(DeleteFilesTest, BothFilesInOneCallRemoveTheWholeBranch) {
  Touch(base_ + "/A/S/one");
  Touch(base_ + "/A/S/two");
  Touch(base_ + "/A/keep");
  // Both names in one call leave A/S empty, while A still holds "keep", so folder removal stops
  // one level below A.
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {"A/S/one", "A/S/two"}));
  EXPECT_FALSE(Exists(base_ + "/A/S"));
  EXPECT_TRUE(Exists(base_ + "/A/keep")) << "a folder holding another file stays";
}

TEST_F(DeleteFilesTest, MissingFileIsNoFailureAndItsEmptyFoldersGo) {
  QDir().mkpath(base_ + "/gone/deep");
  // The file never existed, yet the call returns true and still removes the empty folders deep and
  // gone above where it would have been.
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {"gone/deep/file.bin"}));
  EXPECT_FALSE(Exists(base_ + "/gone"));
}

TEST_F(DeleteFilesTest, EmptyListTouchesNothing) {
  Touch(base_ + "/x");
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {}));
  EXPECT_TRUE(Exists(base_ + "/x"));
}

TEST_F(DeleteFilesTest, HiddenEntryKeepsAFolder) {
  Touch(base_ + "/d/f");
  // A dot-file counts as content, so d is not empty once f is removed.
  Touch(base_ + "/d/.hidden");
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {"d/f"}));
  EXPECT_TRUE(Exists(base_ + "/d/.hidden"));
}

TEST_F(DeleteFilesTest, UndeletableFileFailsButLaterFilesAreStillHandled) {
  // A listed "file" that is really a non-empty folder cannot be deleted, whoever runs the test.
  Touch(base_ + "/locked/f/inner");
  Touch(base_ + "/free/g");
  // The first name fails, which makes the result false, but the loop goes on: free/g is deleted
  // and its emptied folder goes too, while locked/f/inner stays.
  EXPECT_FALSE(DeleteFilesAndEmptyDirs(base_, {"locked/f", "free/g"}));
  EXPECT_TRUE(Exists(base_ + "/locked/f/inner"));
  EXPECT_FALSE(Exists(base_ + "/free"));
}

// Names from a .torrent file that try to leave the base folder.
struct EscapeRow {
  const char* name;
  // A function rather than a fixed string, so the Absolute row can build a path under the temp
  // root, which is only known at run time.
  QString (*listed)(const QString& root);  // the listed name, built from the temp root
};

class DeleteEscapeTest : public DeleteFilesTest, public ::testing::WithParamInterface<EscapeRow> {};

TEST_P(DeleteEscapeTest, NothingOutsideTheBaseIsDeletedAndTheResultIsFalse) {
  // A link inside the base that points at the outside folder.
  ASSERT_TRUE(QFile::link(outside_, base_ + "/link"));
  // The single listed name must be refused, which shows up as a false result, and nothing outside
  // base_ may change.
  EXPECT_FALSE(DeleteFilesAndEmptyDirs(base_, {GetParam().listed(root_)}));
  EXPECT_TRUE(Exists(outside_ + "/victim.txt"));
  EXPECT_TRUE(QFileInfo(outside_).isDir());
}

// Rows cover a leading "..", ".." after a real segment, an absolute path, a path through the
// folder link, a bare ".." and an empty name.
INSTANTIATE_TEST_SUITE_P(
    Names, DeleteEscapeTest,
    ::testing::Values(
        EscapeRow{"DotDot", [](const QString&) { return QStringLiteral("../outside/victim.txt"); }},
        EscapeRow{"DotDotInside",
                  [](const QString&) { return QStringLiteral("a/../../outside/victim.txt"); }},
        EscapeRow{"Absolute", [](const QString& r) { return r + "/outside/victim.txt"; }},
        EscapeRow{"ThroughFolderLink", [](const QString&) { return QStringLiteral("link/victim.txt"); }},
        EscapeRow{"OnlyDotDot", [](const QString&) { return QStringLiteral(".."); }},
        EscapeRow{"Empty", [](const QString&) { return QString(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeleteFilesTest, ALinkIsRemovedNeverFollowed) {
  ASSERT_TRUE(QDir().mkpath(base_ + "/sub"));
  ASSERT_TRUE(QFile::link(outside_ + "/victim.txt", base_ + "/sub/file-link"));
  ASSERT_TRUE(QFile::link(outside_, base_ + "/dir-link"));
  // Names that are links are deleted as links: the target file and the outside folder survive, and
  // sub, emptied by losing its link, is removed too.
  EXPECT_TRUE(DeleteFilesAndEmptyDirs(base_, {"sub/file-link", "dir-link"}));
  EXPECT_FALSE(Exists(base_ + "/sub/file-link"));
  EXPECT_FALSE(Exists(base_ + "/dir-link"));
  EXPECT_FALSE(Exists(base_ + "/sub"));
  EXPECT_TRUE(Exists(outside_ + "/victim.txt"));
}

TEST_F(DeleteFilesTest, OneRefusedNameDoesNotStopTheOthers) {
  Touch(base_ + "/ok.txt");
  // The refused first name makes the result false, but ok.txt after it is still deleted.
  EXPECT_FALSE(DeleteFilesAndEmptyDirs(base_, {"../outside/victim.txt", "ok.txt"}));
  EXPECT_FALSE(Exists(base_ + "/ok.txt"));
  EXPECT_TRUE(Exists(outside_ + "/victim.txt"));
}

TEST(ResolveInsideFolder, KeepsNamesInsideAndRefusesTheRest) {
  QString full;
  // "." segments are cleaned away and the name is joined under the folder.
  EXPECT_TRUE(ResolveInsideFolder("/d", "a/./b.txt", &full));
  EXPECT_EQ(full, "/d/a/b.txt");
  // A trailing slash on the folder is not doubled in the result.
  EXPECT_TRUE(ResolveInsideFolder("/d/", "b.txt", &full));
  EXPECT_EQ(full, "/d/b.txt");
  // Any ".." is refused even when the cleaned path, here /d/b.txt, would stay inside; absolute
  // names and an empty folder are refused as well.
  EXPECT_FALSE(ResolveInsideFolder("/d", "a/../b.txt", &full));
  EXPECT_FALSE(ResolveInsideFolder("/d", "/etc/passwd", &full));
  EXPECT_FALSE(ResolveInsideFolder("", "b.txt", &full));
}

// ---- resources ----

QString AnyResourceName() {
  // Walks the resource tree from ":/" and takes the first file found; mid(2) strips the ":/"
  // prefix, since SaveResourceToFile takes the name without it.
  QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
  return it.hasNext() ? it.next().mid(2) : QString();
}

TEST(SaveResourceToFile, WritesTheResourceBytes) {
  const QString name = AnyResourceName();
  // A program built with no resources has nothing to copy, so the test is skipped rather than
  // failed.
  if (name.isEmpty()) GTEST_SKIP() << "no resource linked into this program";
  const QString target = mttest::MakeTempDir("res") + "/out.bin";
  // The target already holds one byte, so the equality check below shows the old content was
  // replaced.
  Touch(target);  // overwritten
  SaveResourceToFile(name, target, true);
  QFile res(":/" + name), out(target);
  ASSERT_TRUE(res.open(QIODevice::ReadOnly));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), res.readAll());
}

TEST(SaveResourceToFile, MissingResourceWithMustExistThrowsTheNamedError) {
  const QString target = mttest::MakeTempDir("res") + "/db.vxdb";
  try {
    // With the flag true, a missing resource throws std::runtime_error whose text must match the
    // string below exactly, spelling and target path included.
    SaveResourceToFile("NoSuchTemplate", target, true);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              "Couldn't load resorce file NoSuchTemplate to directory " + target);
  }
  // With the flag false, the same missing resource is passed over without an exception and no file
  // appears at the target.
  EXPECT_NO_THROW(SaveResourceToFile("NoSuchTemplate", target, false));
  EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(GetAppDataPath, IsTheRoamingFolderWithATrailingSlash) {
  const QString path = GetAppDataPath();
  EXPECT_TRUE(path.endsWith('/'));
  // Compared against the cleaned XDG_CONFIG_HOME with exactly one slash appended.
  EXPECT_EQ(path, QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME")) + "/");
}

// ---- folder chooser, shell, power-off ----

TEST(BrowseForFolder, WithoutARegisteredChooserAnswersCancelled) {
  // With no chooser registered, the call answers false and leaves the folder string as it was.
  QString folder = "/keep";
  EXPECT_FALSE(BrowseForFolder("t", folder));
  EXPECT_EQ(folder, "/keep");
}

TEST(BrowseForFolder, PassesTitleAndStartAndTakesTheChoice) {
  mttest::ScriptedBrowser browser;
  // Registers the scripted chooser globally; it is unregistered at the end so later tests see
  // none.
  SetFolderBrowser(&browser);
  QString folder = "/start";
  // Before an answer is scripted, the call is cancelled and folder stays, while the title,
  // non-ASCII text included, and the start folder still reach the chooser unchanged.
  EXPECT_FALSE(BrowseForFolder("Укажите папку, куда сохранить скачанные файлы", folder));
  EXPECT_EQ(folder, "/start");
  EXPECT_EQ(browser.title, "Укажите папку, куда сохранить скачанные файлы");
  EXPECT_EQ(browser.start, "/start");
  browser.answer = "/chosen";
  EXPECT_TRUE(BrowseForFolder("t", folder));
  EXPECT_EQ(folder, "/chosen");
  SetFolderBrowser(nullptr);
}

TEST(Shell, OpenAndShowGoThroughTheShellWithEscapingNamesLeftOut) {
  TFakeShell shell;
  SetShell(&shell);
  ShellOpen("/d/file.mkv");
  std::optional<TShell::TShowOutcome> outcome;
  // Names are resolved under /d: "../etc/passwd" and "/abs" are dropped, and the others become
  // full paths.
  ShowFilesInExplorer("/d", {"a/one", "../etc/passwd", "/abs", "two"},
                      [&](TShell::TShowOutcome aOutcome) { outcome = aOutcome; });
  // The callback must not have run yet; it comes through the event loop, which qWaitFor spins for
  // up to ten seconds.
  EXPECT_FALSE(outcome) << "the outcome arrives later, never inside the call";
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
  SetShell(nullptr);
  EXPECT_EQ(*outcome, TShell::TShowOutcome::Shown);
  EXPECT_EQ(shell.FOpened, QStringList{"/d/file.mkv"});
  ASSERT_EQ(shell.FShown.size(), 1u);
  EXPECT_EQ(shell.FShown.back().first, "/d");
  // Only the two names inside /d are passed on, in one request and in list order.
  EXPECT_EQ(shell.FShown.back().second, (QStringList{"/d/a/one", "/d/two"}));
}

// One row gives the flags passed in, the fake's answer, the expected number of fake calls, the
// force flag it saw and the reported result.
struct TPowerCase {
  const char* name;
  unsigned flags;
  bool accept;
  int calls;
  bool forced;
  bool outcome;
};

class ShutdownWindowsCase : public ::testing::TestWithParam<TPowerCase> {};

TEST_P(ShutdownWindowsCase, AsksThePowerOffAndReportsLater) {
  const TPowerCase& row = GetParam();
  TFakePowerOff power;
  power.FAccept = row.accept;
  SetPowerOff(&power);
  std::optional<bool> accepted;
  ShutdownWindows(row.flags, [&](bool aAccepted) { accepted = aAccepted; });
  // As with the shell, the answer is delivered later through the event loop.
  EXPECT_FALSE(accepted) << "the outcome arrives later, never inside the call";
  ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.has_value(); }, 10000));
  SetPowerOff(nullptr);
  EXPECT_EQ(*accepted, row.outcome);
  EXPECT_EQ(power.FCalls, row.calls);
  EXPECT_EQ(power.FLastForce, row.forced);
}

// Power-off with force reaches the fake forced and is accepted; power-off alone that the fake
// refuses reports false; flags without power-off never reach the fake and report false.
INSTANTIATE_TEST_SUITE_P(Flags, ShutdownWindowsCase,
                         ::testing::Values(TPowerCase{"PowerOffForcedAsTheProgramPassesIt",
                                                      EWX_POWEROFF | EWX_FORCE, true, 1, true, true},
                                           TPowerCase{"Refused", EWX_POWEROFF, false, 1, false, false},
                                           TPowerCase{"NothingButPowerOffIsOffered", 0, true, 0, false,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the combined value of the two flags the program passes, so a change to either constant
// shows up here.
TEST(ShutdownWindows, TheProgramsFlagsAreTwelve) {
  EXPECT_EQ(EWX_POWEROFF | EWX_FORCE, 12u);
}

}  // namespace
