// Application parameters: launch regimes, argument rules, version facts, captions, the
// per-user folder and its deletion.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/u_appParams.h"
#include "common/u_appParamsFuncs.h"
#include "common/u_getVersion.h"
#include "platform/TVersionRecord.h"
#include "support/TempHome.h"

namespace {

// Test double for the version record: Read returns the stored info, or throws while fail is set.
// The tests install it with SetVersionRecord only around the calls that should see it, then reset
// to nullptr so later tests read the built-in record.
class FixedVersion : public TVersionRecord {
 public:
  explicit FixedVersion(TVersionInfo aInfo) : info(std::move(aInfo)) {}
  // fail is checked on every call, so setting it after the object is built still makes the next
  // read throw.
  TVersionInfo Read() override {
    if (fail) throw std::runtime_error("unreadable");
    return info;
  }
  TVersionInfo info;
  bool fail = false;
};

TVersionInfo Version1027() {
  TVersionInfo v;
  v.present = true;
  v.major = 1;
  v.minor = 0;
  v.patch = 2;
  v.build = 7;
  v.fileVersion = "1.0.2.7";
  return v;
}

const QString kExe = QStringLiteral("/opt/morvane/MorvaneTorrent");

// kExe is prepended as argument zero, so aArgs[0] lands in runParams[1]; the "ini" and "std"
// values become the suffixes of settingsFilename and resFilename, as the folder test shows.
twAppParams Make(const QStringList& aArgs) {
  return twAppParams(QStringList{kExe} + aArgs, 0, 0, 3, "MorvaneTorrent", "ini", "std", true);
}

// ---- regimes ----

struct RegimeRow {
  // Also used as the generated test name by the lambda of the instantiation.
  const char* name;
  QStringList args;
  int regime;
};

class RegimeTest : public ::testing::TestWithParam<RegimeRow> {};

TEST_P(RegimeTest, CommandLineSelectsTheRegime) {
  EXPECT_EQ(Make(GetParam().args).runRegime, GetParam().regime);
}

// The rows pin the rules. The keyword is matched case-insensitively at the first or second
// character, so a leading slash, dash or any letter works. UNINSTALL gives -1 and INSTALL (also
// INSTALLER) gives 1. A keyword at the third character, or an argument with a dot or a path, gives
// 0. A non-empty second argument decides alone ("INSTALL","list" gives 0), while an empty one
// keeps the first's result.
INSTANTIATE_TEST_SUITE_P(Table, RegimeTest,
                         ::testing::Values(RegimeRow{"NoArguments", {}, 0},  //
                                           RegimeRow{"Uninstall", {"UNINSTALL"}, -1},
                                           RegimeRow{"SlashUninstallLowerCase", {"/uninstall"}, -1},
                                           RegimeRow{"DashUninstallMixedCase", {"-Uninstall"}, -1},
                                           RegimeRow{"WordAtSecondCharacter", {"xUNINSTALL"}, -1},
                                           RegimeRow{"Install", {"INSTALL"}, 1},
                                           RegimeRow{"SlashInstall", {"/install"}, 1},
                                           RegimeRow{"Installer", {"INSTALLER"}, 1},
                                           RegimeRow{"WordAtThirdCharacter", {"REINSTALL"}, 0},
                                           RegimeRow{"DotInArgument", {"setup.INSTALL"}, 0},
                                           RegimeRow{"UninstallWithDot", {"UNINSTALL.x"}, 0},
                                           RegimeRow{"PathToInstall", {"C:/x/INSTALL"}, 0},
                                           RegimeRow{"SecondArgumentDecidesAlone", {"INSTALL", "list"}, 0},
                                           RegimeRow{"SecondArgumentUninstall", {"abc", "/UNINSTALL"}, -1},
                                           RegimeRow{"EmptySecondKeepsFirst", {"INSTALL", ""}, 1},
                                           RegimeRow{"TorrentFile", {"/home/u/film.torrent"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Besides trimming, the defaults are shown: aFilePath keeps its trailing slash, appExitSign starts
// at -1 and ID at 0.
TEST(AppParams, NoArgumentsKeepsOnlyTheProgramPath) {
  const twAppParams padded(QStringList{"  " + kExe + " "}, 0, 0, 3, "MorvaneTorrent", "ini", "std", true);
  EXPECT_EQ(padded.runParams[0], kExe) << "only the program path is trimmed";
  const twAppParams p = Make({});
  EXPECT_EQ(p.runParam1, "");
  EXPECT_EQ(p.runParams[0], kExe);
  EXPECT_EQ(p.aFileName, kExe);
  EXPECT_EQ(p.aFilePath, "/opt/morvane/");
  EXPECT_EQ(p.AppName, "MorvaneTorrent");
  EXPECT_EQ(p.appExitSign, -1);
  EXPECT_EQ(p.ID, 0u);
}

// Only slots 1 to 10 are kept, but getCommandStr still lists arguments 11 and 12, each prefixed
// with ">", and every part, the last included, is followed by the separator.
TEST(AppParams, KeepsArgumentsOneToTenOnly) {
  QStringList args;
  for (int i = 1; i <= 12; ++i) args << QString("arg%1").arg(i);
  const twAppParams p = Make(args);
  EXPECT_EQ(p.runParam1, "arg1");
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(p.runParams[i], QString("arg%1").arg(i));
  EXPECT_EQ(p.getCommandStr("|"),
            kExe + "|arg1|arg2|arg3|arg4|arg5|arg6|arg7|arg8|arg9|arg10|>arg11|>arg12|");
}

TEST(AppParams, EmptySecondArgumentLeavesItsSlotEmpty) {
  const twAppParams p = Make({"5", ""});
  EXPECT_EQ(p.runParams[1], "5");
  EXPECT_EQ(p.runParams[2], "");
}

// userPath is XDG_CONFIG_HOME plus the application name with a trailing slash, and it is created.
// Each file name is userPath, AppName and a suffix. With an empty AppName the subfolder comes from
// the executable's base name ("/x/Other.bin" gives "Other"), and an empty resource suffix leaves
// resFilename empty.
TEST(AppParams, FoldersAndFileNamesFollowThePerUserFolder) {
  const twAppParams p = Make({});
  const QString config = QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME"));
  EXPECT_EQ(p.createErrorCode, 0);
  EXPECT_EQ(p.userPath, config + "/MorvaneTorrent/");
  EXPECT_TRUE(QFileInfo(p.userPath).isDir());
  EXPECT_EQ(p.settingsFilename, config + "/MorvaneTorrent/MorvaneTorrent.ini");
  EXPECT_EQ(p.logFilename, config + "/MorvaneTorrent/MorvaneTorrent.log");
  EXPECT_EQ(p.resFilename, config + "/MorvaneTorrent/MorvaneTorrent.std");
  EXPECT_EQ(p.appSubDirectory, "MorvaneTorrent");
  const twAppParams own(QStringList{"/x/Other.bin"}, 0, 0, 3, "", "ini", "", true);
  EXPECT_EQ(own.appSubDirectory, "Other");
  EXPECT_EQ(own.resFilename, "");
}

// The version strings are taken during construction, so the record only needs to be installed
// around Make.
TEST(AppParams, CaptionsAndShortInfo) {
  FixedVersion version(Version1027());
  SetVersionRecord(&version);
  twAppParams p = Make({});
  SetVersionRecord(nullptr);
  EXPECT_EQ(p.versionStr, "1.0.2");
  EXPECT_EQ(p.versionPrecision, 3);
  EXPECT_EQ(p.versionTrimStr, "1.0.2");
  // FillCaptions joins name and version with " - ". Empty names fall back to AppName, and the
  // language name is trimmed (" Lang " gives "Lang").
  p.FillCaptions("MorvaneTorrent", "MorvaneTorrent", 0);
  EXPECT_EQ(p.appCaption, "MorvaneTorrent - 1.0.2");
  EXPECT_EQ(p.dlgCaptionPart, "MorvaneTorrent");
  p.FillCaptions("", "", 0);
  EXPECT_EQ(p.AppLangName, "MorvaneTorrent");
  EXPECT_EQ(p.dlgCaptionPart, "MorvaneTorrent");
  p.FillCaptions(" Lang ", "", 0);
  EXPECT_EQ(p.dlgCaptionPart, "Lang");

  // getShortInfo(11) yields nothing. With 0 and flAutorun set, the text ends with "appRG=0(a);".
  EXPECT_EQ(p.getShortInfo(11), "");
  p.flAutorun = true;
  const QString info = p.getShortInfo(0);
  EXPECT_TRUE(info.startsWith("MorvaneTorrent(1.0.2),ut=" + p.userTypeStr + ",os=")) << info.toStdString();
  EXPECT_TRUE(info.endsWith("),appRG=0(a);")) << info.toStdString();
  EXPECT_EQ(p.runRegimeToStr(), "0");
  // Versions are compared numerically, so "1.0.10" counts as newer than 1.0.2. Empty or equal
  // texts count as not updated.
  EXPECT_TRUE(p.IsUpdatedFromVersion("1.0.10"));
  EXPECT_FALSE(p.IsUpdatedFromVersion(""));
  EXPECT_FALSE(p.IsUpdatedFromVersion("1.0.2"));
}

// An absent record gives an empty version and precision 0, yet the caption keeps its " - "
// separator.
TEST(AppParams, WithoutAVersionRecordTheCaptionEndsInADash) {
  FixedVersion version{TVersionInfo{}};
  SetVersionRecord(&version);
  twAppParams p = Make({});
  SetVersionRecord(nullptr);
  EXPECT_EQ(p.versionStr, "");
  EXPECT_EQ(p.versionPrecision, 0);
  p.FillCaptions("MorvaneTorrent", "MorvaneTorrent", 0);
  EXPECT_EQ(p.appCaption, "MorvaneTorrent - ");
}

// The record's own exception does not come through: construction fails with a runtime_error
// reading "GetAppVersion Error".
TEST(AppParams, AnUnreadableVersionRecordEndsTheConstruction) {
  FixedVersion version(Version1027());
  version.fail = true;
  SetVersionRecord(&version);
  try {
    Make({});
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "GetAppVersion Error");
  }
  SetVersionRecord(nullptr);
}

// With no record installed, the built-in version is read, and precision 3 drops its fourth part.
TEST(AppParams, TheBuiltInVersionIsTheProjectVersion) {
  EXPECT_EQ(GetAppVersion(4), "3.0.28.0");
  EXPECT_EQ(Make({}).versionStr, "3.0.28");
}

// ---- deleting the per-user folder ----

class UserFilesTest : public ::testing::Test {
 protected:
  // The members are initialised when the fixture is built, before the test body changes the
  // environment and current folder, so TearDown restores the originals.
  void TearDown() override {
    qputenv("XDG_CONFIG_HOME", savedConfig_);
    qputenv("XDG_DATA_HOME", savedData_);
    QDir::setCurrent(savedCwd_);
  }
  QByteArray savedConfig_ = qgetenv("XDG_CONFIG_HOME");
  QByteArray savedData_ = qgetenv("XDG_DATA_HOME");
  QString savedCwd_ = QDir::currentPath();
};

// The deletion has to get past a hidden file, a read-only file and a subfolder without write
// permission. It removes the application folder but keeps its parent. A second call on the missing
// folder still reports true.
TEST_F(UserFilesTest, DeletesTheWholeFolderWithReadOnlyAndHiddenEntries) {
  const QString config = mttest::MakeTempDir("cfg");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
  twAppParams p = Make({"UNINSTALL"});
  ASSERT_EQ(p.userPath, config + "/MorvaneTorrent/");
  QDir().mkpath(p.userPath + "torrents/sub");
  for (const QString& f : {p.settingsFilename, p.userPath + ".hidden", p.userPath + "torrents/sub/a"}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QFile::setPermissions(p.userPath + "torrents/sub/a", QFileDevice::ReadOwner);
  QFile::setPermissions(p.userPath + "torrents/sub", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(p.DeleteUserFiles(true));
  EXPECT_FALSE(QFileInfo::exists(config + "/MorvaneTorrent"));
  EXPECT_TRUE(QFileInfo(config).isDir());
  EXPECT_TRUE(p.DeleteUserFiles(true)) << "nothing left to delete";
}

// Links to a folder and to a file outside are removed as links; the file they point at stays.
TEST_F(UserFilesTest, LinksInsideAreRemovedNotFollowed) {
  const QString config = mttest::MakeTempDir("cfg");
  const QString outside = mttest::MakeTempDir("outside");
  QFile victim(outside + "/keep.txt");
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.close();
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
  twAppParams p = Make({"UNINSTALL"});
  ASSERT_TRUE(QFile::link(outside, p.userPath + "dir-link"));
  ASSERT_TRUE(QFile::link(outside + "/keep.txt", p.userPath + "file-link"));
  EXPECT_TRUE(p.DeleteUserFiles(true));
  EXPECT_FALSE(QFileInfo::exists(config + "/MorvaneTorrent"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

// Both XDG folders lie under a regular file, so nothing can be made: createErrorCode is 10 and
// userPath falls back to the current folder. Deleting must then still report true without removing
// that folder's contents.
TEST_F(UserFilesTest, AFolderThatWasNotMadeIsNeverReplacedByTheCurrentDirectory) {
  const QString tmp = mttest::MakeTempDir("blocked");
  QFile blocker(tmp + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp + "/file/config"));
  qputenv("XDG_DATA_HOME", QFile::encodeName(tmp + "/file/data"));
  const QString cwd = mttest::MakeTempDir("cwd");
  QFile precious(cwd + "/precious.txt");
  ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
  precious.close();
  ASSERT_TRUE(QDir::setCurrent(cwd));

  twAppParams p = Make({"UNINSTALL"});
  EXPECT_EQ(p.createErrorCode, 10);
  EXPECT_EQ(QDir::cleanPath(p.userPath), QDir::cleanPath(QDir::currentPath()));
  EXPECT_TRUE(p.DeleteUserFiles(true));
  EXPECT_TRUE(QFileInfo::exists(cwd + "/precious.txt"));
}

// ---- version texts ----

struct ParseRow {
  const char* name;
  const char* text;
  // The number of slots ParseVersionNums may write, while count is the number of parts it reports.
  int maxCount;
  int count;
  std::array<int, 4> nums;
};

class ParseVersionTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseVersionTest, SplitsAtDots) {
  // The array is zeroed first, so untouched slots read 0.
  std::array<int, 4> nums{};
  EXPECT_EQ(ParseVersionNums(GetParam().text, nums.data(), GetParam().maxCount), GetParam().count);
  EXPECT_EQ(nums, GetParam().nums);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseVersionTest,
                         ::testing::Values(ParseRow{"FourPartsThreeKept", "1.0.2.7", 3, 4, {1, 0, 2, 0}},
                                           ParseRow{"Empty", "", 3, 0, {0, 0, 0, 0}},
                                           ParseRow{"NegativeStoredAsZero", "1.-5", 3, 2, {1, 0, 0, 0}},
                                           ParseRow{"LeadingDigits", "2.10beta.x", 4, 3, {2, 10, 0, 0}},
                                           ParseRow{"AllFour", "3.0.28.0", 4, 4, {3, 0, 28, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CompareRow {
  const char* name;
  const char* file;
  const char* site;
  // True when the second, site text is the newer version.
  bool newer;
};

class CompareVersionTest : public ::testing::TestWithParam<CompareRow> {};

TEST_P(CompareVersionTest, SiteNewerThanFile) {
  EXPECT_EQ(CompareVersionStrings(GetParam().file, GetParam().site), GetParam().newer);
}

// Parts are compared as numbers over the parts both texts have, so "1.2" against "1.2.1" is not
// newer. The row with a negative file part expects the site to be newer.
INSTANTIATE_TEST_SUITE_P(Table, CompareVersionTest,
                         ::testing::Values(CompareRow{"NumericNotTextual", "1.0.2", "1.0.10", true},
                                           CompareRow{"Equal", "1.2", "1.2", false},
                                           CompareRow{"Older", "2.0", "1.9.9", false},
                                           CompareRow{"OnlyCommonPartsCount", "1.2", "1.2.1", false},
                                           CompareRow{"NegativePartSkipped", "1.-1.2", "1.5.3", true},
                                           CompareRow{"MajorWins", "3.0.28", "4.0.0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changing info after installing shows that every GetAppVersion call reads the record again;
// present=false gives an empty text.
TEST(GetAppVersion, PrecisionPicksTheParts) {
  FixedVersion version(Version1027());
  SetVersionRecord(&version);
  EXPECT_EQ(GetAppVersion(1), "1");
  EXPECT_EQ(GetAppVersion(3), "1.0.2");
  EXPECT_EQ(GetAppVersion(4), "1.0.2.7");
  version.info.present = false;
  EXPECT_EQ(GetAppVersion(4), "");
  SetVersionRecord(nullptr);
}

// ---- system facts ----

TEST(SystemFacts, FolderMapAndInformationTexts) {
  // The two folder ids map to the cleaned XDG config and data folders; any other id, such as 5,
  // gives an empty path.
  EXPECT_EQ(GetShellFolderPath(CSIDL_APPDATA), QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME")));
  EXPECT_EQ(GetShellFolderPath(CSIDL_LOCAL_APPDATA), QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME")));
  EXPECT_EQ(GetShellFolderPath(5), "");
  QString dir;
  // An existing folder also gives 0, and an empty name throws logic_error.
  EXPECT_EQ(CreateAppCurrentUserDirectory("Twice", dir), 0);
  EXPECT_EQ(CreateAppCurrentUserDirectory("Twice", dir), 0);
  EXPECT_TRUE(dir.endsWith("/Twice"));
  EXPECT_THROW(CreateAppCurrentUserDirectory("", dir), std::logic_error);

  // Preset to 99 so the check shows GetUserInfo writes a non-negative type even when its text is
  // empty.
  int type = 99;
  EXPECT_EQ(GetUserInfo(2, type), "");
  EXPECT_GE(type, 0);
  const QString user = GetUserInfoStr(1);
  EXPECT_TRUE(user.startsWith("USER:" + GetWinUserName() + " cat:")) << user.toStdString();
  // Info level 1 names the OS; level 2 yields nothing.
  EXPECT_TRUE(GetOSInfoStr(1).startsWith("WIN:linux"));
  EXPECT_EQ(GetOSInfoStr(2), "");
}

}  // namespace
