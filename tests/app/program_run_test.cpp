// The whole program: the real executable, started in a home of its own on the offscreen
// platform. What it does is read from its trace points, which it echoes to its debug
// output ("wTrace> Pt(n): name=value(time)").
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <sched.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "platform/THandOverChannel.h"
#include "support/CollectionFixture.h"
#include "support/Seeder.h"
#include "support/TempHome.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "torrent/UResumeSweep.h"
#include "torrent/UTorrentData.h"

namespace {

constexpr int kStartWaitMs = 60000;
constexpr uid_t kNobody = 65534;
constexpr int kEndWaitMs = 60000;

// A user's home of its own: folders, runtime folder and environment.
class TUserHome {
 public:
  explicit TUserHome(const QString& aHint = QStringLiteral("user")) : FRoot(mttest::MakeTempDir(aHint)) {
    for (const char* sub : {"/home/.config", "/home/.local/share", "/home/.cache", "/run", "/tmp"})
      QDir().mkpath(FRoot + sub);
    QFile::setPermissions(FRoot + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    scope = FRoot;
  }
  QString Config() const { return FRoot + "/home/.config"; }
  QString UserFolder() const { return Config() + "/MorvaneTorrent"; }
  QString IniFile() const { return UserFolder() + "/MorvaneTorrent.ini"; }
  QString DataFolder() const { return Config() + "/Vexa/MorvaneTorrent"; }

  QString MenuFile() const { return FRoot + "/menu-item"; }
  QString Root() const { return FRoot; }

  // Hands the whole home to "nobody" when the tests run as root (see TProgram), with a way
  // to it through the folders above.
  void GiveToOrdinaryUser() const {
    if (::geteuid() != 0) return;
    namespace fs = std::filesystem;
    for (fs::path up = fs::path(FRoot.toStdString()).parent_path(); up.has_relative_path();
         up = up.parent_path()) {
      struct stat st {};
      if (::stat(up.c_str(), &st) == 0) ::chmod(up.c_str(), st.st_mode | S_IXOTH);
    }
    ::chown(FRoot.toLocal8Bit().constData(), kNobody, kNobody);
    for (const auto& entry : fs::recursive_directory_iterator(FRoot.toStdString()))
      ::lchown(entry.path().c_str(), kNobody, kNobody);
  }
  QString ResumeFolder() const { return FRoot + "/home/.local/share/rimeflow/resume"; }
  // The engine listens here (127.0.0.1 only); 0: a port of the system's choice.
  int listenPort = 0;
  // Starts of one scope see each other (see MORVANE_HANDOVER_SCOPE); each home has its own.
  QString scope;
  // Off: started from a session without a runtime folder (ssh, cron, su).
  bool runtimeFolder = true;
  // Off: no display at all, and no Qt platform chosen (a start over ssh without X).
  bool display = true;

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_TEST_MENU_FILE", MenuFile());
    env.insert("HOME", FRoot + "/home");
    env.insert("XDG_CONFIG_HOME", Config());
    env.insert("XDG_DATA_HOME", FRoot + "/home/.local/share");
    env.insert("XDG_CACHE_HOME", FRoot + "/home/.cache");
    if (runtimeFolder)
      env.insert("XDG_RUNTIME_DIR", FRoot + "/run");
    else
      env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", FRoot + "/tmp");
    env.insert("MORVANE_HANDOVER_SCOPE", scope);
    if (display) {
      env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(name);
    }
    env.insert("RIMEFLOW_LISTEN", QStringLiteral("127.0.0.1:%1").arg(listenPort));
    env.insert("MORVANE_UPDATE_URL", "http://127.0.0.1:9");
    env.insert("QT_FORCE_STDERR_LOGGING", "1");
    env.insert("QT_LOGGING_RULES", "morvane.trace.debug=true");
    return env;
  }

 private:
  QString FRoot;
};

// One start of the program.
class TProgram {
 public:
  static QString ProgramFile() { return QCoreApplication::applicationDirPath() + "/MorvaneTorrent"; }

  TProgram(const TUserHome& aHome, const QStringList& aArgs, const QString& aExecutable = ProgramFile(),
           bool aAsOrdinaryUser = false, const std::function<void()>& aChildSetUp = {},
           const QStringList& aUnset = {}) {
    QProcessEnvironment env = aHome.Environment();
    for (const QString& name : aUnset) env.remove(name);
    FProcess.setProcessEnvironment(env);
    // A file's permissions bind only an ordinary user: run as root, the program is started
    // as "nobody", in a home that belongs to it.
    if (aAsOrdinaryUser && ::geteuid() == 0)
      FProcess.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(97);
      });
    if (aChildSetUp) FProcess.setChildProcessModifier(aChildSetUp);
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.setStandardInputFile(QProcess::nullDevice());
    FProcess.start(aExecutable, aArgs);
    FStarted = FProcess.waitForStarted(kStartWaitMs);
  }
  ~TProgram() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.kill();
    FProcess.waitForFinished(kEndWaitMs);
  }

  bool Started() const { return FStarted; }
  qint64 Pid() const { return FProcess.processId(); }

  // The trace so far.
  QString Trace() {
    FTrace += QString::fromUtf8(FProcess.readAllStandardError());
    return FTrace;
  }
  // "name=value" appears in the trace within the time.
  bool WaitFor(const QString& aPoint, int aTimes = 1) {
    return QTest::qWaitFor([&] { return Trace().count(aPoint + "(") >= aTimes; }, kStartWaitMs);
  }
  bool WaitForEnd() {
    const bool ended = QTest::qWaitFor([&] { return FProcess.state() == QProcess::NotRunning; }, kEndWaitMs);
    Trace();
    return ended;
  }
  void Signal(int aSignal) { ::kill(pid_t(FProcess.processId()), aSignal); }
  // Chooses an item of the main menu, as a click on it would.
  void ChooseMenuItem(const TUserHome& aHome, const QString& aText) {
    // The program takes one command at a time: the one before is taken first (a busy machine
    // may take a while), as a rename never replaces a file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(aHome.MenuFile()); }, kEndWaitMs))
        << "the program did not take the command before";
    QFile file(aHome.MenuFile() + ".new");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(aText.toUtf8());
    file.close();
    ASSERT_TRUE(QFile::rename(file.fileName(), aHome.MenuFile()));
  }

  bool EndedWithZero() const {
    return FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
  }
  bool EndedNormally() const { return FProcess.exitStatus() == QProcess::NormalExit; }
  int ExitCode() const { return FProcess.exitCode(); }

 private:
  QProcess FProcess;
  QString FTrace;
  bool FStarted = false;
};

// The main window is up with its list restored.
const QString kShown = "wLVL1=FMain.FormShow_a";
const QString kHandOver = "wLVL0=MainWindow.HandOver";
const QString kLoop = "LVL_B=bRun";
// The first refresh tick has put the window at its stored rectangle.
const QString kPlaced = "wLVL_HmTimer=b_Assign_WWParams";

// ---- quiet ends ----------------------------------------------------------------------------

struct TQuietCase {
  const char* name;
  QStringList args;
};

class QuietEnd : public ::testing::TestWithParam<TQuietCase> {};

// No window, no message loop, no settings file, exit code 0.
TEST_P(QuietEnd, EndsWithZeroAndShowsNothing) {
  TUserHome home;
  TProgram program(home, GetParam().args);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
  EXPECT_THAT(program.Trace().toStdString(), ::testing::HasSubstr("LVL_REGIME="));
  EXPECT_THAT(program.Trace().toStdString(), ::testing::Not(::testing::HasSubstr("LVL_B=")));
  EXPECT_FALSE(QFileInfo::exists(home.IniFile()));
  EXPECT_FALSE(QFileInfo::exists(home.DataFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, QuietEnd,
    ::testing::Values(TQuietCase{"Autorun", {"a"}}, TQuietCase{"TorrentFile", {"фильм.torrent"}},
                      TQuietCase{"Install", {"INSTALL"}}, TQuietCase{"NegativeSecond", {"5", "-1"}},
                      TQuietCase{"NegativeFirst", {"-3", "7"}}, TQuietCase{"EmptySecond", {"5", ""}}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// ---- without a display -----------------------------------------------------------------------

// A crash report left in the per-user folder, if any.
bool CrashReportLeft(const TUserHome& aHome) {
  return !QDir(aHome.UserFolder()).entryList({"bugreport-*"}, QDir::Files).isEmpty();
}

struct TNoDisplayCase {
  const char* name;
  QStringList args;
  bool userFolderKept;
};

class QuietEndWithoutDisplay : public ::testing::TestWithParam<TNoDisplayCase> {};

// The launch rules need no display: their quiet ends stay quiet, with exit code 0.
TEST_P(QuietEndWithoutDisplay, EndsWithZero) {
  TUserHome home;
  home.display = false;
  QDir().mkpath(home.UserFolder());
  TProgram program(home, GetParam().args);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero()) << program.Trace().toStdString();
  EXPECT_EQ(QFileInfo::exists(home.UserFolder()), GetParam().userFolderKept);
  EXPECT_FALSE(CrashReportLeft(home));
  EXPECT_THAT(program.Trace().toStdString(), ::testing::Not(::testing::HasSubstr("LVL_B=")));
}

INSTANTIATE_TEST_SUITE_P(Arguments, QuietEndWithoutDisplay,
                         ::testing::Values(TNoDisplayCase{"Uninstall", {"UNINSTALL"}, false},
                                           TNoDisplayCase{"Install", {"INSTALL"}, true},
                                           TNoDisplayCase{"OneArgument", {"a"}, true},
                                           TNoDisplayCase{"NegativeSecond", {"5", "-1"}, true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// A second start without a display hands over to the running first and ends with 0.
TEST(ProgramWithoutDisplay, SecondStartHandsOver) {
  TUserHome home;
  TProgram first(home, {});
  ASSERT_TRUE(first.WaitFor(kShown));
  home.display = false;
  TProgram second(home, {});
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_TRUE(second.EndedWithZero()) << second.Trace().toStdString();
  EXPECT_TRUE(first.WaitFor(kHandOver));
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForEnd());
}

// A first instance that does not answer (stopped): a later start without a display ends
// within its bound, never beside it and never silently: a code of its own, and on standard
// error in Russian that the running copy does not answer and how to end it (its process id).
// Once the first goes on, the next start hands over to it as usual.
TEST(ProgramWithoutDisplay, ALaterStartSaysTheRunningOneDoesNotAnswer) {
  TUserHome home;
  TProgram first(home, {});
  ASSERT_TRUE(first.WaitFor(kShown));
  first.Signal(SIGSTOP);
  home.display = false;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first later start" : "another one while the first is still stopped");
    QElapsedTimer clock;
    clock.start();
    TProgram later(home, {});
    ASSERT_TRUE(later.WaitForEnd());
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_TRUE(later.EndedNormally());
    EXPECT_EQ(later.ExitCode(), 3) << later.Trace().toStdString();
    const std::string said = later.Trace().toStdString();
    EXPECT_THAT(said, ::testing::HasSubstr("уже запущена"));
    EXPECT_THAT(said, ::testing::HasSubstr("не отвечает"));
    EXPECT_THAT(said, ::testing::HasSubstr(QStringLiteral("«kill %1»").arg(first.Pid()).toStdString()));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("LVL_B=")));
  }
  first.Signal(SIGCONT);
  TProgram next(home, {});
  ASSERT_TRUE(next.WaitForEnd());
  EXPECT_TRUE(next.EndedWithZero()) << next.Trace().toStdString();
  EXPECT_TRUE(first.WaitFor(kHandOver));
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForEnd());
}

// A start that goes on needs a display: without one it says so and ends with a code of
// its own, not a crash.
TEST(ProgramWithoutDisplay, AStartSaysSoAndEnds) {
  TUserHome home;
  home.display = false;
  TProgram program(home, {});
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedNormally());
  EXPECT_EQ(program.ExitCode(), 2);
  EXPECT_THAT(program.Trace().toStdString(), ::testing::HasSubstr("нет доступа к графическому дисплею"));
  EXPECT_FALSE(CrashReportLeft(home));

  // It was no instance: the next start with a display is the first.
  home.display = true;
  TProgram next(home, {});
  ASSERT_TRUE(next.WaitFor(kShown));
  next.Signal(SIGTERM);
  ASSERT_TRUE(next.WaitForEnd());
}

// ---- one instance per user -------------------------------------------------------------------

// One user gets one instance whatever the session of each start: with or without a
// runtime folder, in either order.
struct TSessionPair {
  const char* name;
  bool firstRuntime;
  bool secondRuntime;
};

class OneInstancePerUser : public ::testing::TestWithParam<TSessionPair> {};

TEST_P(OneInstancePerUser, SecondStartHandsOverWhateverTheSession) {
  TUserHome home;
  home.runtimeFolder = GetParam().firstRuntime;
  TProgram first(home, {});
  ASSERT_TRUE(first.WaitFor(kShown));
  home.runtimeFolder = GetParam().secondRuntime;
  TProgram second(home, {});
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_TRUE(second.EndedWithZero());
  EXPECT_THAT(second.Trace().toStdString(), ::testing::Not(::testing::HasSubstr("LVL_B=")));
  EXPECT_TRUE(first.WaitFor(kHandOver));
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForEnd());
}

INSTANTIATE_TEST_SUITE_P(Sessions, OneInstancePerUser,
                         ::testing::Values(TSessionPair{"DesktopThenSsh", true, false},
                                           TSessionPair{"SshThenDesktop", false, true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// Two users, each with a home of their own, get an instance each (the tests run as root).
TEST(OneInstancePerUserApart, TwoUsersEachGetOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  TUserHome mine;
  TUserHome other;
  other.scope = mine.scope;
  other.GiveToOrdinaryUser();
  TProgram first(mine, {});
  ASSERT_TRUE(first.WaitFor(kShown));
  TProgram second(other, {}, TProgram::ProgramFile(), true);
  ASSERT_TRUE(second.WaitFor(kShown)) << second.Trace().toStdString();
  EXPECT_THAT(first.Trace().toStdString(), ::testing::Not(::testing::HasSubstr(kHandOver.toStdString())));
  first.Signal(SIGTERM);
  second.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForEnd());
  ASSERT_TRUE(second.WaitForEnd());
}

// ---- a hand-over that cannot be made -------------------------------------------------------

// What earlier versions left in a runtime folder, or a place that cannot hold a socket,
// never stops a start: with no other instance running, the window comes.
struct TBlockedCase {
  const char* name;
  const char* homeHint;  // a long one makes a long home folder
  bool runtimeFolder;
  bool ordinaryUser;
  void (*leave)(const TUserHome&);
};

class HandOverBlocked : public ::testing::TestWithParam<TBlockedCase> {};

TEST_P(HandOverBlocked, TheStartGoesOn) {
  const TBlockedCase& c = GetParam();
  TUserHome home(QString::fromUtf8(c.homeHint));
  home.runtimeFolder = c.runtimeFolder;
  if (c.ordinaryUser) home.GiveToOrdinaryUser();
  if (c.leave) c.leave(home);
  TProgram program(home, {}, TProgram::ProgramFile(), c.ordinaryUser);
  ASSERT_TRUE(program.WaitFor(kShown)) << program.Trace().toStdString();
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
}

void LeaveUnreadableBlock(const TUserHome& aHome) {
  for (const char* suffix : {".shm", ".sock", ".lock"}) {
    const QString path = aHome.Root() + "/run/WENDLORXE82" + suffix;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
  }
}

void LeaveLinkedBlock(const TUserHome& aHome) {
  const QString elsewhere = mttest::MakeTempDir("elsewhere") + "/someone-elses";
  QFile target(elsewhere);
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write("not yours");
  target.close();
  ASSERT_TRUE(QFile::link(elsewhere, aHome.Root() + "/run/WENDLORXE82.shm"));
  ASSERT_TRUE(QFile::link(elsewhere, aHome.Root() + "/run/WENDLORXE82.sock"));
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, HandOverBlocked,
    ::testing::Values(TBlockedCase{"UnreadableBlock", "user", true, true, LeaveUnreadableBlock},
                      TBlockedCase{"LinkedBlock", "user", true, false, LeaveLinkedBlock},
                      TBlockedCase{"LongHomeWithoutRuntimeFolder",
                                   "user-with-a-home-folder-whose-path-is-longer-than-any-socket-path-may-be",
                                   false, false, nullptr}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// The abstract name an older build listened on, held by another user's process, switches
// nothing off: the start is first, and the user's next start hands over to it.
TEST(HandOverBlockedByAnotherUser, TheOldNameChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  TUserHome home;
  QProcess squatter;
  squatter.setChildProcessModifier([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(97);
  });
  squatter.start(QCoreApplication::applicationDirPath() + "/handover_helper",
                 {"squat", QString::fromLatin1(HandOverSocketName("WENDLORXE82", home.scope.toUtf8()))});
  ASSERT_TRUE(squatter.waitForReadyRead(10000));
  ASSERT_EQ(squatter.readLine().trimmed(), "squatting");

  TProgram program(home, {});
  ASSERT_TRUE(program.WaitFor(kShown)) << program.Trace().toStdString();
  EXPECT_THAT(program.Trace().toStdString(), ::testing::Not(::testing::HasSubstr("другого пользователя")));
  TProgram second(home, {});
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_TRUE(second.EndedWithZero());
  ASSERT_TRUE(program.WaitFor(kHandOver));
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
  squatter.closeWriteChannel();
  squatter.waitForFinished(5000);
}

// ---- a user without a name -------------------------------------------------------------------

// No passwd entry and no USER (as in some containers): the window comes all the same.
TEST(ProgramRun, StartsForAUserWithoutAName) {
  // A user namespace makes this process user 12345, which has no passwd entry.
  char uidMap[64], gidMap[64];
  std::snprintf(uidMap, sizeof(uidMap), "12345 %u 1", unsigned(::geteuid()));
  std::snprintf(gidMap, sizeof(gidMap), "12345 %u 1", unsigned(::getegid()));
  const auto writeFile = [](const char* aPath, const char* aText) {
    const int fd = ::open(aPath, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, aText, std::strlen(aText)) == ssize_t(std::strlen(aText));
    ::close(fd);
    return ok;
  };
  const std::string uids = uidMap, gids = gidMap;
  TUserHome home;
  TProgram program(home, {}, TProgram::ProgramFile(), false,
                   [uids, gids, writeFile] {
                     if (::unshare(CLONE_NEWUSER) != 0 || !writeFile("/proc/self/setgroups", "deny") ||
                         !writeFile("/proc/self/uid_map", uids.c_str()) ||
                         !writeFile("/proc/self/gid_map", gids.c_str()))
                       ::_exit(98);
                   },
                   {"USER", "LOGNAME"});
  if (!program.WaitFor(kShown)) {
    if (program.EndedNormally() && program.ExitCode() == 98) GTEST_SKIP() << "no user namespaces here";
    FAIL() << program.Trace().toStdString();
  }
  EXPECT_THAT(program.Trace().toStdString(), ::testing::HasSubstr("USER:err_getUser"));
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
}

// ---- running instances ---------------------------------------------------------------------

// A second start hands over to the first and ends; the first comes to the front. With
// UNINSTALL the second start hands over too and deletes nothing.
TEST(ProgramRun, SecondStartHandsOverToTheFirst) {
  TUserHome home;
  TProgram first(home, {});
  ASSERT_TRUE(first.WaitFor(kShown));
  EXPECT_TRUE(QFileInfo::exists(home.IniFile()));

  TProgram second(home, {});
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_TRUE(second.EndedWithZero());
  EXPECT_THAT(second.Trace().toStdString(), ::testing::HasSubstr("wLVL0=Init_1("));
  EXPECT_THAT(second.Trace().toStdString(), ::testing::Not(::testing::HasSubstr("LVL_B=")));
  ASSERT_TRUE(first.WaitFor(kHandOver));

  TProgram uninstall(home, {"UNINSTALL"});
  ASSERT_TRUE(uninstall.WaitForEnd());
  EXPECT_TRUE(uninstall.EndedWithZero());
  ASSERT_TRUE(first.WaitFor(kHandOver, 2));
  EXPECT_TRUE(QFileInfo::exists(home.IniFile()));

  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForEnd());
  EXPECT_TRUE(first.EndedWithZero());
}

// UNINSTALL deletes the per-user folder, never the data folder with the databases.
TEST(ProgramRun, UninstallRemovesOnlyThePerUserFolder) {
  TUserHome home;
  QDir().mkpath(home.UserFolder() + "/sub");
  QFile(home.IniFile()).open(QIODevice::WriteOnly);
  QFile(home.UserFolder() + "/sub/x.txt").open(QIODevice::WriteOnly);
  QDir().mkpath(home.DataFolder());
  QFile db(home.DataFolder() + "/MainCfg.vxdb");
  ASSERT_TRUE(db.open(QIODevice::WriteOnly));
  db.write("kept");
  db.close();

  TProgram program(home, {"UNINSTALL"});
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
  EXPECT_FALSE(QFileInfo::exists(home.UserFolder()));
  ASSERT_TRUE(QFileInfo::exists(home.DataFolder() + "/MainCfg.vxdb"));
  EXPECT_EQ(QFileInfo(home.DataFolder() + "/MainCfg.vxdb").size(), 4);
  EXPECT_THAT(program.Trace().toStdString(), ::testing::Not(::testing::HasSubstr("LVL_B=")));
}

// Started through a link of another name, the program still knows itself by its own
// file: its name, and with it the settings file's name, comes from the program file.
TEST(ProgramRun, KnowsItsOwnFileWhenStartedThroughALink) {
  TUserHome home;
  const QString link = mttest::MakeTempDir("link") + "/mt-start";
  ASSERT_TRUE(QFile::link(TProgram::ProgramFile(), link));
  TProgram program(home, {}, link);
  ASSERT_TRUE(program.WaitFor(kShown));
  EXPECT_THAT(program.Trace().toStdString(), ::testing::HasSubstr("wInfo=MorvaneTorrent("));
  EXPECT_TRUE(QFileInfo::exists(home.IniFile()));
  EXPECT_FALSE(QFileInfo::exists(home.UserFolder() + "/mt-start.ini"));
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
}

// A first instance killed outright leaves its hand-over block behind; the next start
// takes it over and runs as the first.
TEST(ProgramRun, KilledFirstInstanceDoesNotBlockTheNextStart) {
  TUserHome home;
  {
    TProgram killed(home, {});
    ASSERT_TRUE(killed.WaitFor(kShown));
    killed.Signal(SIGKILL);
    ASSERT_TRUE(killed.WaitForEnd());
  }
  TProgram next(home, {});
  ASSERT_TRUE(next.WaitFor(kShown));
  EXPECT_THAT(next.Trace().toStdString(), ::testing::HasSubstr("wLVL0=a_Init("));

  // And a start after that one hands over to it.
  TProgram second(home, {});
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_TRUE(second.EndedWithZero());
  EXPECT_TRUE(next.WaitFor(kHandOver));
  next.Signal(SIGTERM);
  ASSERT_TRUE(next.WaitForEnd());
  EXPECT_TRUE(next.EndedWithZero());
}

// The system's end requests end a running instance through the same orderly end as the
// menu's "Закрыть", with exit code 0.
class ProgramSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignal, EndsTheProgramAsCloseDoes) {
  TUserHome home;
  TProgram program(home, {"5", "7"});
  ASSERT_TRUE(program.WaitFor(kShown));
  ASSERT_TRUE(program.WaitFor(kLoop));
  program.Signal(GetParam());
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
  const std::string trace = program.Trace().toStdString();
  EXPECT_THAT(trace, ::testing::HasSubstr("wLVL_End=b_CloseProgram("));
  EXPECT_THAT(trace, ::testing::HasSubstr("wLVL_T=b_Exit("));
  EXPECT_THAT(trace, ::testing::HasSubstr("wLVL1=a_Dest("));

  // The hand-over block went with it: the next start is a first start again.
  TProgram next(home, {});
  ASSERT_TRUE(next.WaitFor(kShown));
  next.Signal(SIGTERM);
  ASSERT_TRUE(next.WaitForEnd());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& aInfo) { return std::string(sigabbrev_np(aInfo.param)); });

// ---- the end of a run and the next start ----------------------------------------------------

// The settings database and the torrent database of a home, opened by the test between two
// runs (or while one runs: each read opens and closes its own connection).
struct TStoredData {
  explicit TStoredData(const TUserHome& aHome) : folder(aHome.DataFolder()) { QDir().mkpath(folder); }

  QString folder;

  template <typename F>
  auto WithTorrents(F aWork) {
    TTorrentData data;
    EXPECT_TRUE(data.ConnectToBase(folder + "/TorrentDatas.vxdb"));
    return aWork(data);
  }
  template <typename F>
  auto WithSettings(F aWork) {
    TProgramData data;
    EXPECT_TRUE(data.ConnectToBase(folder + "/MainCfg.vxdb"));
    TProgramParams params(&data);
    return aWork(params);
  }
  // A flag of a stored torrent; -1 while the database cannot be read.
  int Flag(qint64 aId, const char* aField) {
    try {
      return WithTorrents([&](TTorrentData& d) {
        return int(mttest::QueryInt(d,
                                    QStringLiteral("SELECT %1 FROM Torrents WHERE T_ID = :T_ID").arg(aField),
                                    {{QStringLiteral("T_ID"), aId}}));
      });
    } catch (...) {
      return -1;
    }
  }
};

// Totals of earlier runs; a run that ends keeps them (nothing was downloaded meanwhile).
const std::vector<std::pair<int, double>> kEarlierTotals{{1, 5e9}, {2, 7e8}, {5, 4}, {11, 3e6}, {12, 1e5}};

struct TEndCase {
  const char* name;
  void (*end)(TProgram&, const TUserHome&);
};

class ProgramEnd : public ::testing::TestWithParam<TEndCase> {};

// "Закрыть" from the menu and the system's SIGTERM both end with 0 and keep the totals.
TEST_P(ProgramEnd, EndsWithZeroAndKeepsTheTotals) {
  TUserHome home;
  TStoredData stored(home);
  stored.WithSettings([](TProgramParams& p) {
    for (const auto& [index, value] : kEarlierTotals) p.setTotalParam(index, value);
    return 0;
  });

  TProgram program(home, {});
  ASSERT_TRUE(program.WaitFor(kShown));
  stored.WithSettings([](TProgramParams& p) {
    p.setTotalParam(1, 1);  // the end writes what the run loaded and added, over this
    return 0;
  });
  GetParam().end(program, home);
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
  EXPECT_THAT(program.Trace().toStdString(), ::testing::HasSubstr("wLVL1=b_Dest_SaveParams("));
  stored.WithSettings([](TProgramParams& p) {
    EXPECT_EQ(p.getTotalParam(1, -1), 5e9);
    EXPECT_EQ(p.getTotalParam(2, -1), 7e8);
    EXPECT_EQ(p.getTotalParam(11, -1), 3e6);
    EXPECT_EQ(p.getTotalParam(12, -1), 1e5);
    EXPECT_GE(p.getTotalParam(5, -1), 0);
    return 0;
  });
}

// Ending from outside (the system's shutdown, a logout) also keeps where the window was,
// as hiding it does: the next start opens it in the same place. (The rectangle counts once
// the first tick has put the window in its place.)
TEST(ProgramEndFromOutside, SigtermKeepsTheWindowRectangle) {
  TUserHome home;
  TStoredData stored(home);
  TProgram program(home, {});
  ASSERT_TRUE(program.WaitFor(kShown));
  ASSERT_TRUE(program.WaitFor(kPlaced));
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForEnd());
  EXPECT_TRUE(program.EndedWithZero());
  TProgramData data;
  ASSERT_TRUE(data.ConnectToBase(stored.folder + "/MainCfg.vxdb"));
  for (const char* key : {"main_left", "main_top", "main_width", "main_height"})
    EXPECT_FALSE(data.GetOption(QString::fromLatin1(key)).isEmpty()) << key;
  EXPECT_GT(data.GetOption(QStringLiteral("main_width")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramEnd,
    ::testing::Values(TEndCase{"CloseFromTheMenu",
                               [](TProgram& p, const TUserHome& h) { p.ChooseMenuItem(h, "Закрыть"); }},
                      TEndCase{"Sigterm", [](TProgram& p, const TUserHome&) { p.Signal(SIGTERM); }}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// A run downloads one torrent from a loopback seeder and keeps another paused; "Закрыть"
// writes the engine's resume data. The next start, with no peer at all, restores both as
// they were: the paused one stays paused, and the complete one reads complete at once
// from its resume data (its data was overwritten meanwhile, so a new check of the data
// would find nothing).
TEST(ProgramRestart, RestoresTheTorrentsAndUsesTheResumeData) {
  namespace fs = std::filesystem;
  TUserHome home;
  home.listenPort = mtengine::FreeLoopbackPort();
  TStoredData stored(home);
  const fs::path seedDir = mtengine::MakeTempDir("mt-app-seed");
  auto seeder = std::make_unique<mtengine::TSeeder>();
  std::vector<qint64> ids;
  for (const char* name : {"Фильм", "Пауза"}) {
    const fs::path content = seedDir / name;
    mtengine::WriteBytes(content / "часть.bin", mtengine::RandomBytes(2 * 1024 * 1024 + 77, ids.size() + 3));
    const fs::path torrentFile = seedDir / (std::string(name) + ".torrent");
    const std::vector<char> bytes = mtengine::MakeTorrent(content, torrentFile);
    seeder->Seed(torrentFile, seedDir);
    mttest::TStoredRow row;
    row.addDate = 100 + qint64(ids.size());
    row.paused = ids.size() == 1;
    row.torrentFile = QByteArray(bytes.data(), qsizetype(bytes.size()));
    row.destPath = mttest::MakeTempDir("dest") + "/";
    row.files.emplace_back(0, true);
    ids.push_back(stored.WithTorrents([&](TTorrentData& d) { return mttest::InsertStoredRow(d, row); }));
  }
  const QString downloaded = stored.WithTorrents([&](TTorrentData& d) {
    TTorrentDataTestAccess::ExecTor(d, "SELECT T_DestPath FROM Torrents WHERE T_ID = :T_ID",
                                    {{"T_ID", ids[0]}});
    const QString path = TTorrentDataTestAccess::TorQuery(d).Fields(0).AsString() + "Фильм/часть.bin";
    TTorrentDataTestAccess::TorQuery(d).Close();
    return path;
  });

  {
    TProgram first(home, {});
    ASSERT_TRUE(first.WaitFor(kShown));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          seeder->ConnectTo(home.listenPort);
          return stored.Flag(ids[0], "T_FlagCompleted") == 1;
        },
        120000));
    first.ChooseMenuItem(home, "Закрыть");
    ASSERT_TRUE(first.WaitForEnd());
    EXPECT_TRUE(first.EndedWithZero());
  }
  EXPECT_EQ(stored.Flag(ids[1], "T_FlagPaused"), 1);
  EXPECT_EQ(stored.Flag(ids[1], "T_FlagCompleted"), 0);
  EXPECT_FALSE(QDir(home.ResumeFolder()).entryList({"*.resume"}, QDir::Files).isEmpty());
  seeder.reset();

  // Same size, same time stamp, other bytes; and the row forgets that it was complete.
  struct stat before {};
  ASSERT_EQ(::stat(downloaded.toLocal8Bit().constData(), &before), 0);
  {
    QFile file(downloaded);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(qsizetype(before.st_size), '\0'));
  }
  const utimbuf times{before.st_atime, before.st_mtime};
  ASSERT_EQ(::utime(downloaded.toLocal8Bit().constData(), &times), 0);
  stored.WithTorrents([&](TTorrentData& d) {
    TTorrentDataTestAccess::ExecTor(d, "UPDATE Torrents SET T_FlagCompleted = 0 WHERE T_ID = :T_ID",
                                    {{"T_ID", ids[0]}});
    return 0;
  });

  TProgram next(home, {});
  ASSERT_TRUE(next.WaitFor(kShown));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stored.Flag(ids[0], "T_FlagCompleted") == 1; }, 60000));
  EXPECT_EQ(stored.Flag(ids[1], "T_FlagPaused"), 1);
  next.ChooseMenuItem(home, "Закрыть");
  ASSERT_TRUE(next.WaitForEnd());
  EXPECT_TRUE(next.EndedWithZero());
  EXPECT_EQ(stored.Flag(ids[1], "T_FlagCompleted"), 0);
}

// ---- an end in the middle of a command over the whole list -----------------------------------

struct TCutCommand {
  const char* name;
  const char* item;   // the command, and the answer to its question (if any) on a second line
  const char* point;  // the trace point of its start
  bool paused;        // how the torrents are stored before it
  bool filesGo;       // a deletion with the files
};

struct TCutEnd {
  const char* name;
  void (*end)(TProgram&, const TUserHome&);
  bool orderly;  // ends with 0 within the program's close bound
};

struct TCutCase {
  TCutCommand command;
  TCutEnd end;
};

class CutShort : public ::testing::TestWithParam<TCutCase> {};

// However a run ends in the middle of "Удалить все" (both answers), "Запустить все" or
// "Остановить все", the next start finds every torrent whole (its row, its file choices, its
// files where they were to stay, its resume data if any) or wholly gone: no choices without a
// row, no resume data without one, the pause flags all as before or all as after.
TEST_P(CutShort, LeavesEveryTorrentWholeOrGone) {
  namespace fs = std::filesystem;
  const TCutCase& c = GetParam();
  constexpr int kTorrents = 300;
  TUserHome home;
  TStoredData stored(home);
  const fs::path dest = fs::path(home.Root().toStdString()) / "downloads";
  std::vector<QString> dataFiles;
  stored.WithTorrents([&](TTorrentData& d) {
    d.TorrConnection.StartTransaction();
    for (int i = 0; i < kTorrents; ++i) {
      const fs::path content = dest / ("Торрент" + std::to_string(i));
      mtengine::WriteBytes(content / "данные.bin", mtengine::RandomBytes(2000 + i, 40 + i));
      const std::vector<char> bytes = mtengine::MakeTorrent(content, dest / (std::to_string(i) + ".torrent"));
      dataFiles.push_back(QString::fromStdString((content / "данные.bin").string()));
      mttest::TStoredRow row;
      row.addDate = 100 + i;
      row.paused = c.command.paused;
      row.torrentFile = QByteArray(bytes.data(), qsizetype(bytes.size()));
      row.destPath = QString::fromStdString(dest.string()) + "/";
      row.files.emplace_back(0, true);
      mttest::InsertStoredRow(d, row);
    }
    d.TorrConnection.Commit();
    return 0;
  });
  stored.WithSettings([](TProgramParams& p) {
    p.SetMaxActiveTorrents(2 * kTorrents);
    return 0;
  });

  {
    TProgram program(home, {});
    ASSERT_TRUE(program.WaitFor(kShown));
    // Chosen again until the command starts: its button stands ready once the list is in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (program.Trace().contains(QString::fromUtf8(c.command.point) + "(")) return true;
          if (!QFileInfo::exists(home.MenuFile()))
            program.ChooseMenuItem(home, QString::fromUtf8(c.command.item));
          return false;
        },
        kStartWaitMs));
    c.end.end(program, home);
    ASSERT_TRUE(program.WaitForEnd());
    if (c.end.orderly) {
      EXPECT_TRUE(program.EndedWithZero());
    }
  }

  // The next start restores what is left and ends in order.
  {
    TProgram next(home, {});
    ASSERT_TRUE(next.WaitFor(kShown));
    next.ChooseMenuItem(home, "Закрыть");
    ASSERT_TRUE(next.WaitForEnd());
    EXPECT_TRUE(next.EndedWithZero());
  }

  stored.WithTorrents([&](TTorrentData& d) {
    // Every row with its one choice; no choice without a row.
    EXPECT_EQ(
        mttest::QueryInt(d, "SELECT COUNT(*) FROM Files WHERE F_Torrent NOT IN (SELECT T_ID FROM Torrents)"),
        0);
    EXPECT_EQ(
        mttest::QueryInt(d, "SELECT COUNT(*) FROM Torrents WHERE T_ID NOT IN (SELECT F_Torrent FROM Files)"),
        0);
    const qint64 rows = mttest::QueryInt(d, "SELECT COUNT(*) FROM Torrents");
    const qint64 paused = mttest::QueryInt(d, "SELECT COUNT(*) FROM Torrents WHERE T_FlagPaused <> 0");
    // The pauses were stored in one transaction: all or none of them.
    EXPECT_TRUE(paused == 0 || paused == rows) << paused << " of " << rows;
    if (std::string(c.command.point).find("Delete") == std::string::npos) {
      EXPECT_EQ(rows, kTorrents);
    }
    // The files of every torrent left stay, and all of them when they were to stay.
    int filesLeft = 0;
    for (const QString& f : dataFiles) filesLeft += QFileInfo::exists(f) ? 1 : 0;
    if (!c.command.filesGo) {
      EXPECT_EQ(filesLeft, kTorrents);
    }
    EXPECT_GE(filesLeft, rows);
    // No resume data without its row.
    std::unordered_set<QString> keys;
    TSqlQuery& q = TTorrentDataTestAccess::ExecTor(d, "SELECT T_TorrentFile FROM Torrents");
    for (; !q.Eof(); q.Next()) {
      const std::optional<QStringList> k = ResumeKeysOf(q.Fields(0).AsBytes());
      if (k) keys.insert(k->begin(), k->end());
    }
    q.Close();
    for (const QString& name : QDir(home.ResumeFolder()).entryList({"*.resume"}, QDir::Files))
      EXPECT_TRUE(keys.count(name.chopped(7))) << name.toStdString();
    return 0;
  });
}

const TCutCommand kCutCommands[] = {
    {"DeleteAllTorrents", "Удалить все\nУдалить только торренты", "wLVL_Pn=b_DeleteAll_BB", false, false},
    {"DeleteAllWithFiles", "Удалить все\nУдалить торренты и файлы", "wLVL_Pn=b_DeleteAll_BB", false, true},
    {"StartAll", "Запустить все", "wLVL_Pn=b_StartAll", true, false},
    {"StopAll", "Остановить все", "wLVL_Pn=b_StopAll", false, false},
};
const TCutEnd kCutEnds[] = {
    {"Sigterm", [](TProgram& p, const TUserHome&) { p.Signal(SIGTERM); }, true},
    {"Close", [](TProgram& p, const TUserHome& h) { p.ChooseMenuItem(h, "Закрыть"); }, true},
    {"Kill", [](TProgram& p, const TUserHome&) { p.Signal(SIGKILL); }, false},
};

std::vector<TCutCase> CutCases() {
  std::vector<TCutCase> cases;
  for (const TCutCommand& command : kCutCommands)
    for (const TCutEnd& end : kCutEnds) cases.push_back({command, end});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CutShort, ::testing::ValuesIn(CutCases()), [](const auto& aInfo) {
  return std::string(aInfo.param.command.name) + "_" + aInfo.param.end.name;
});

// ---- damaged and unwritable stores ----------------------------------------------------------

// What an earlier run left: settings with totals and a rectangle among many rows, and three
// stored torrents (their files on disk, the torrents themselves held in the database).
void LeaveAnEarlierRun(const TUserHome& aHome) {
  TStoredData stored(aHome);
  stored.WithSettings([](TProgramParams& p) {
    for (const auto& [index, value] : kEarlierTotals) p.setTotalParam(index, value);
    p.SetRefreshInterval(500);
    p.SetMainRect(QRect(300, 200, 700, 400));
    return 0;
  });
  {
    TProgramData data;
    EXPECT_TRUE(data.ConnectToBase(stored.folder + "/MainCfg.vxdb"));
    for (int i = 0; i < 160; ++i)
      data.SetOption(QStringLiteral("filler%1").arg(i), QString(200, QChar(u'а' + i % 30)));
  }
  const std::filesystem::path seedDir = mtengine::MakeTempDir("mt-app-stored");
  for (int i = 0; i < 3; ++i) {
    const std::filesystem::path content = seedDir / ("Торрент" + std::to_string(i));
    mtengine::WriteBytes(content / "данные.bin", mtengine::RandomBytes(300 * 1024 + i, 11 + i));
    const std::vector<char> bytes =
        mtengine::MakeTorrent(content, seedDir / (std::to_string(i) + ".torrent"));
    mttest::TStoredRow row;
    row.addDate = 100 + i;
    row.paused = true;
    row.torrentFile = QByteArray(bytes.data(), qsizetype(bytes.size()));
    row.destPath = QString::fromStdString(seedDir.string()) + "/";
    stored.WithTorrents([&](TTorrentData& d) { return mttest::InsertStoredRow(d, row); });
  }
}

void Truncate(const QString& aFile) {
  QFile file(aFile);
  ASSERT_TRUE(file.resize(file.size() / 2));
}

// Zeroes the page in the middle of the file.
void ZeroAPage(const QString& aFile) {
  QFile file(aFile);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray head = file.read(18);
  const int pageSize = (static_cast<unsigned char>(head[16]) << 8) | static_cast<unsigned char>(head[17]);
  const qint64 pages = file.size() / pageSize;
  ASSERT_GE(pages, 3);
  file.seek(pages / 2 * pageSize);
  file.write(QByteArray(pageSize, '\0'));
}

void ReplaceByAFolder(const QString& aFile) {
  ASSERT_TRUE(QFile::remove(aFile));
  ASSERT_TRUE(QDir().mkpath(aFile + "/inside"));
}

void MakeReadOnly(const QString& aPath) {
  const bool folder = QFileInfo(aPath).isDir();
  ASSERT_EQ(::chmod(aPath.toLocal8Bit().constData(), folder ? 0555 : 0444), 0);
}

struct TStoreCase {
  const char* name;
  bool earlierRun;    // the home holds what an earlier run left
  bool ordinaryUser;  // permissions matter (see GiveToOrdinaryUser)
  void (*damage)(const TUserHome&);
  const char* message;  // a piece of the message the user reads
  int torrentsListed;   // -1: not looked at
};

struct TStoreRun {
  TStoreCase store;
  bool byMenu;  // "Закрыть" from the menu; otherwise SIGTERM
};

class DamagedStore : public ::testing::TestWithParam<TStoreRun> {};

// Whatever the state of the stores, the window comes up with its list, says in Russian
// what happened, and ends with exit code 0 by "Закрыть" and by SIGTERM.
TEST_P(DamagedStore, ShowsAMessageAndAWindowThatEndsWithZero) {
  const TStoreCase& c = GetParam().store;
  TUserHome home;
  if (c.earlierRun) LeaveAnEarlierRun(home);
  if (c.ordinaryUser) home.GiveToOrdinaryUser();
  c.damage(home);

  TProgram program(home, {}, TProgram::ProgramFile(), c.ordinaryUser);
  ASSERT_TRUE(program.WaitFor(kShown)) << program.Trace().toStdString();
  const QString message = QStringLiteral("wLVL_Msg=") + QString::fromUtf8(c.message);
  ASSERT_TRUE(QTest::qWaitFor([&] { return program.Trace().contains(message); }, kStartWaitMs))
      << program.Trace().toStdString();
  if (c.torrentsListed >= 0) {
    EXPECT_THAT(
        program.Trace().toStdString(),
        ::testing::HasSubstr(QStringLiteral("wInfo_Torrents=%1(").arg(c.torrentsListed).toStdString()));
  }
  // No English comes through to the user.
  for (const QString& line : program.Trace().split('\n'))
    if (line.contains("wLVL_Msg=")) {
      const QString text = line.section("wLVL_Msg=", 1);
      EXPECT_FALSE(
          text.section('/', 0, 0).contains(QRegularExpression("\\b(Couldn|Database|error|Error)\\b")))
          << line.toStdString();
    }

  if (GetParam().byMenu)
    program.ChooseMenuItem(home, "Закрыть");
  else
    program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForEnd()) << program.Trace().toStdString();
  EXPECT_TRUE(program.EndedWithZero()) << program.Trace().toStdString();
}

const QString kSettings = "/MainCfg.vxdb";
const QString kTorrents = "/TorrentDatas.vxdb";

void MakeConfigReadOnly(const TUserHome& aHome) {
  for (const QString& folder :
       {aHome.DataFolder(), aHome.Config() + "/Vexa", aHome.UserFolder(), aHome.Config()})
    if (QFileInfo::exists(folder)) MakeReadOnly(folder);
}

const TStoreCase kStoreCases[] = {
    {"SettingsTruncated", true, false, [](const TUserHome& h) { Truncate(h.DataFolder() + kSettings); },
     "Файл настроек программы", 3},
    {"SettingsZeroedPage", true, false, [](const TUserHome& h) { ZeroAPage(h.DataFolder() + kSettings); },
     "Файл настроек программы", 3},
    {"SettingsFolder", true, false, [](const TUserHome& h) { ReplaceByAFolder(h.DataFolder() + kSettings); },
     "Не удалось открыть файл настроек программы", 3},
    {"SettingsReadOnly", true, true, [](const TUserHome& h) { MakeReadOnly(h.DataFolder() + kSettings); },
     "Файл настроек программы доступен только для чтения", 3},
    {"TorrentsTruncated", true, false, [](const TUserHome& h) { Truncate(h.DataFolder() + kTorrents); },
     "Файл списка торрентов", -1},
    {"TorrentsZeroedPage", true, false, [](const TUserHome& h) { ZeroAPage(h.DataFolder() + kTorrents); },
     "Файл списка торрентов", -1},
    {"TorrentsFolder", true, false, [](const TUserHome& h) { ReplaceByAFolder(h.DataFolder() + kTorrents); },
     "Не удалось открыть файл списка торрентов", 0},
    {"TorrentsReadOnly", true, true, [](const TUserHome& h) { MakeReadOnly(h.DataFolder() + kTorrents); },
     "Файл списка торрентов доступен только для чтения", 3},
    {"ConfigFolderReadOnly", true, true, MakeConfigReadOnly,
     "Файл настроек программы доступен только для чтения", 3},
    {"NewAccountReadOnlyConfig", false, true, [](const TUserHome& h) { MakeReadOnly(h.Config()); },
     "Не удалось создать папку для данных программы", 0},
};

std::vector<TStoreRun> StoreRuns() {
  std::vector<TStoreRun> runs;
  for (const TStoreCase& c : kStoreCases)
    for (bool byMenu : {true, false}) runs.push_back({c, byMenu});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedStore, ::testing::ValuesIn(StoreRuns()), [](const auto& aInfo) {
  return std::string(aInfo.param.store.name) + (aInfo.param.byMenu ? "_Close" : "_Sigterm");
});

}  // namespace
