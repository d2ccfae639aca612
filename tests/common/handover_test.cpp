#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "common/u_MMFClass.h"
#include "platform/THandOverChannel.h"
#include "platform/TWinMessages.h"
#include "support/TFakeHandOverChannel.h"
#include "support/TempHome.h"

namespace {

constexpr uid_t kNobody = 65534;

QString HelperPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/handover_helper");
}

// A home for "nobody" in the temporary tree, with a way to it.
QString OtherUsersHome() {
  const QString home = mttest::MakeTempDir(QStringLiteral("nobody-home"));
  const QByteArray path = QFile::encodeName(home);
  for (QByteArray up = path; up.count('/') > 1;) {
    up = up.left(up.lastIndexOf('/'));
    struct stat info {};
    if (::stat(up.constData(), &info) == 0) ::chmod(up.constData(), (info.st_mode & 07777) | S_IXOTH);
  }
  if (::chown(path.constData(), kNobody, kNobody) != 0) return QString();
  return home;
}

// ---- two real processes --------------------------------------------------------------------

// A helper process playing the first start; it ends when the fixture closes its input.
class THelper {
 public:
  // aOtherUser: run as "nobody" (the tests then run as root).
  explicit THelper(const QStringList& aArgs, bool aOtherUser = false) {
    if (aOtherUser) {
      FProcess.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(97);
      });
      // The other user's test home is its own, as a scoped start keeps to its HOME.
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("HOME"), OtherUsersHome());
      FProcess.setProcessEnvironment(env);
    }
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.start(HelperPath(), aArgs);
  }
  ~THelper() { Stop(); }
  QString NextLine(int aWaitMs = 10000) {
    QDeadlineTimer deadline(aWaitMs);
    while (!FProcess.canReadLine() && !deadline.hasExpired())
      if (!FProcess.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
    return FProcess.canReadLine() ? QString::fromUtf8(FProcess.readLine()).trimmed() : QString();
  }
  void Stop() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(10000)) FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  void Kill() {
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  int ExitCode() const { return FProcess.exitCode(); }
  QProcess::ExitStatus ExitStatus() const { return FProcess.exitStatus(); }
  qint64 Pid() const { return FProcess.processId(); }

 private:
  QProcess FProcess;
};

struct TSecondRun {
  QString output;
  int exitCode = -1;
};

TSecondRun RunSecond(const QString& aText) {
  QProcess process;
  process.start(HelperPath(), {QStringLiteral("second"), aText});
  EXPECT_TRUE(process.waitForFinished(20000));
  return {QString::fromUtf8(process.readAllStandardOutput()).trimmed(), process.exitCode()};
}

TEST(HandOverProcesses, SecondStartPostsTheMessageAndEnds) {
  THelper first({QStringLiteral("first")});
  EXPECT_EQ(first.NextLine(), QStringLiteral("ready first=1 init=1 handle=%1").arg(first.Pid()));
  const TSecondRun second = RunSecond(QStringLiteral("/home/u/Загрузки/a.torrent"));
  EXPECT_EQ(second.output, "second first=0 init=1 sent=1");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(first.NextLine(), "msg 1110 0 0 text=/home/u/Загрузки/a.torrent");
  // Exactly one message.
  EXPECT_EQ(first.NextLine(300), QString());
}

// A first start that is stopped (SIGSTOP) takes nothing: a later start gives up within its
// bound and knows which process to name, so that it can tell the user how to end it.
TEST(HandOverProcesses, AStoppedFirstStartIsNamedByTheLaterOne) {
  THelper first({QStringLiteral("first")});
  ASSERT_TRUE(first.NextLine().startsWith("ready first=1"));
  ASSERT_EQ(::kill(pid_t(first.Pid()), SIGSTOP), 0);
  QElapsedTimer clock;
  clock.start();
  TMDataHandling later(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
  EXPECT_TRUE(later.FinitFlag);
  EXPECT_FALSE(later.FFirstFlag);
  EXPECT_FALSE(later.SendDataStr(QStringLiteral("x")));
  EXPECT_LT(clock.elapsed(), 8000);
  EXPECT_EQ(later.MemHnd->FirstProcessId(), first.Pid());
  ::kill(pid_t(first.Pid()), SIGCONT);
}

TEST(HandOverProcesses, LongTextIsCutToTheBlock) {
  THelper first({QStringLiteral("first")});
  ASSERT_TRUE(first.NextLine().startsWith("ready first=1"));
  const TSecondRun second = RunSecond(QString(100, QChar(u'я')));
  EXPECT_EQ(second.output, "second first=0 init=1 sent=1");
  EXPECT_EQ(first.NextLine(), "msg 1110 0 0 text=" + QString(58, QChar(u'я')));
}

TEST(HandOverProcesses, NoMainWindowYetMeansNothingPosted) {
  THelper first({QStringLiteral("first"), QStringLiteral("nowindow")});
  ASSERT_TRUE(first.NextLine().startsWith("ready first=1"));
  const TSecondRun second = RunSecond(QString());
  EXPECT_EQ(second.output, "second first=0 init=1 sent=0");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(first.NextLine(300), QString());
}

TEST(HandOverProcesses, AKilledFirstStartDoesNotBlockTheNext) {
  {
    THelper killed({QStringLiteral("first")});
    ASSERT_TRUE(killed.NextLine().startsWith("ready first=1"));
    killed.Kill();
  }
  THelper next({QStringLiteral("first")});
  EXPECT_TRUE(next.NextLine().startsWith("ready first=1 init=1"));
  const TSecondRun second = RunSecond(QStringLiteral("x"));
  EXPECT_EQ(second.output, "second first=0 init=1 sent=1");
  EXPECT_EQ(next.NextLine(), "msg 1110 0 0 text=x");
}

TEST(HandOverProcesses, AfterTheFirstEndsTheNextStartIsFirst) {
  {
    THelper ended({QStringLiteral("first")});
    ASSERT_TRUE(ended.NextLine().startsWith("ready first=1"));
    ended.Stop();
    EXPECT_EQ(ended.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.ExitCode(), 0);
  }
  THelper next({QStringLiteral("first")});
  EXPECT_TRUE(next.NextLine().startsWith("ready first=1 init=1"));
}

// ---- two users --------------------------------------------------------------------------

// Another user's first start and this user's are both first: each user has an instance.
TEST(HandOverUsers, TwoUsersKeepApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  THelper other({QStringLiteral("first")}, true);
  ASSERT_TRUE(other.NextLine().startsWith("ready first=1 init=1"));
  TMDataHandling mine(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
  EXPECT_TRUE(mine.FinitFlag);
  EXPECT_TRUE(mine.FFirstFlag);
}

// The abstract name an older build listened on, held by another user's process, changes
// nothing: this user's start is first, and this user's next start finds it.
TEST(HandOverUsers, TheOldNameHeldByAnotherUserChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  THelper squatter({QStringLiteral("squat"), QString::fromLatin1(HandOverSocketName("WENDLORXE82"))}, true);
  ASSERT_EQ(squatter.NextLine(), "squatting");
  TMDataHandling mine(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
  EXPECT_TRUE(mine.FinitFlag);
  EXPECT_TRUE(mine.FFirstFlag);
  TMDataHandling next(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
  EXPECT_TRUE(next.FinitFlag);
  EXPECT_FALSE(next.FFirstFlag);
}

// A first start of this user that holds the lock but whose socket never listens (or is
// gone) is still the first: a later start ends the wait after a short while, never comes up
// beside it, and names the lock holder with a reason.
TEST(HandOverUsers, AFirstStartThatNeverListensIsReported) {
  const QByteArray path = HandOverSocketPath("WENDLORXE82");
  ASSERT_FALSE(path.isEmpty());
  for (const bool socketGone : {false, true}) {
    SCOPED_TRACE(socketGone ? "socket file gone" : "socket never listens");
    THelper squatter({QStringLiteral("squat"), QFile::decodeName(path), QStringLiteral("mute"),
                      QFile::decodeName(path.left(path.size() - 5) + ".lock")});
    ASSERT_EQ(squatter.NextLine(), "squatting");
    if (socketGone) {
      ASSERT_EQ(::unlink(path.constData()), 0);
    }
    QElapsedTimer clock;
    clock.start();
    TMDataHandling mine(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
    EXPECT_TRUE(mine.FinitFlag);
    EXPECT_FALSE(mine.FFirstFlag);
    EXPECT_FALSE(mine.SendDataStr(QStringLiteral("x")));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_THAT(mine.MemHnd->FailReason().toStdString(), ::testing::HasSubstr("никто не отвечает"));
    EXPECT_EQ(mine.MemHnd->FirstProcessId(), squatter.Pid());
  }
}

// A socket file left by a start that ended without tidying up (its lock is free) does not
// stand in the way: the next start replaces it and is first.
TEST(HandOverUsers, AStaleSocketFileIsReplaced) {
  const QByteArray path = HandOverSocketPath("WENDLORXE82");
  ASSERT_FALSE(path.isEmpty());
  {
    // Killed while holding both: the files stay, the lock goes with the process.
    THelper squatter({QStringLiteral("squat"), QFile::decodeName(path), QString(),
                      QFile::decodeName(path.left(path.size() - 5) + ".lock")});
    ASSERT_EQ(squatter.NextLine(), "squatting");
    squatter.Kill();
  }
  ASSERT_TRUE(QFileInfo::exists(QFile::decodeName(path)));
  TMDataHandling mine(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
  EXPECT_TRUE(mine.FinitFlag);
  EXPECT_TRUE(mine.FFirstFlag);
  TMDataHandling next(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
  EXPECT_TRUE(next.FinitFlag);
  EXPECT_FALSE(next.FFirstFlag);
  EXPECT_EQ(next.MemHnd->FirstProcessId(), qint64(::getpid()));
}

// ---- the folder of a user's own start -------------------------------------------------------

// Without a scope (a user's own start) the folder is in the home the user database gives,
// whatever HOME and the XDG folders of the session say. Seen in a helper whose user's home
// is a fresh memory file system (its own user and mount namespaces), so the machine's own
// home is never touched.
struct TOwnHomeCase {
  const char* name;
  const char* home;  // nullptr: unset; "other": a folder of the temporary tree; "system": as passwd says
  bool otherXdg;
};

class HandOverOwnHome : public ::testing::TestWithParam<TOwnHomeCase> {};

TEST_P(HandOverOwnHome, TheFolderIsInTheUsersHomeWhateverTheSession) {
  const TOwnHomeCase& c = GetParam();
  const passwd* entry = ::getpwuid(0);
  ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/');
  const std::string home = entry->pw_dir;
  char uidMap[64], gidMap[64];
  std::snprintf(uidMap, sizeof(uidMap), "0 %u 1", unsigned(::geteuid()));
  std::snprintf(gidMap, sizeof(gidMap), "0 %u 1", unsigned(::getegid()));
  const std::string uids = uidMap, gids = gidMap;

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("MORVANE_HANDOVER_SCOPE"));
  if (!c.home)
    env.remove(QStringLiteral("HOME"));
  else if (QByteArray(c.home) == "other")
    env.insert(QStringLiteral("HOME"), mttest::MakeTempDir(QStringLiteral("session-home")));
  else
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
  if (c.otherXdg) {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TMPDIR"})
      env.insert(QString::fromLatin1(name), mttest::MakeTempDir(QStringLiteral("session")));
  }
  QProcess helper;
  helper.setProcessEnvironment(env);
  helper.setChildProcessModifier([uids, gids, home] {
    const auto writeFile = [](const char* aPath, const char* aText) {
      const int fd = ::open(aPath, O_WRONLY);
      if (fd < 0) return false;
      const bool ok = ::write(fd, aText, std::strlen(aText)) == ssize_t(std::strlen(aText));
      ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", uids.c_str()) || !writeFile("/proc/self/gid_map", gids.c_str()) ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0755") != 0)
      ::_exit(98);
  });
  helper.start(HelperPath(), {QStringLiteral("folder")});
  ASSERT_TRUE(helper.waitForFinished(20000));
  if (helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 98)
    GTEST_SKIP() << "no user or mount namespaces here";
  EXPECT_EQ(QString::fromUtf8(helper.readAllStandardOutput()).trimmed().toStdString(),
            "folder=" + home + "/.cache/morvane");
}

INSTANTIATE_TEST_SUITE_P(Sessions, HandOverOwnHome,
                         ::testing::Values(TOwnHomeCase{"HomeAsTheSystemSays", "system", false},
                                           TOwnHomeCase{"OtherHome", "other", false},
                                           TOwnHomeCase{"NoHome", nullptr, false},
                                           TOwnHomeCase{"OtherXdgFolders", "other", true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// ---- in one process, over the fake channel ------------------------------------------------

class TWindowStandIn : public QObject {
 public:
  bool event(QEvent* aEvent) override {
    if (aEvent->type() != TWinMessageEvent::EventType()) return QObject::event(aEvent);
    const auto* message = static_cast<TWinMessageEvent*>(aEvent);
    received << QStringLiteral("%1 %2 %3").arg(message->msg).arg(message->wParam).arg(message->lParam);
    return true;
  }
  QStringList received;
};

// One crafted request of this user, whose block names no window, is refused and changes
// nothing of the first start's block: a genuine later start still hands over afterwards.
TEST(HandOverRealChannel, ACraftedBlockChangesNothingAndLaterStartsStillHandOver) {
  const QByteArray scope = qgetenv("MORVANE_HANDOVER_SCOPE");
  qputenv("MORVANE_HANDOVER_SCOPE", "crafted-block-" + QByteArray::number(::getpid()));
  TWindowStandIn main;
  RegisterWindowClass("FMTFMain", &main);
  {
    TMDataHandling first(0x1234, QStringLiteral("HOCRAFT"), QStringLiteral("FMTFMain"));
    ASSERT_TRUE(first.FFirstFlag);
    auto crafted = CreateHandOverChannel();
    ASSERT_EQ(crafted->Open(QStringLiteral("HOCRAFT"), TMDataHandling::kBlockSize),
              THandOverChannel::TOpen::Opened);
    std::memset(crafted->Data(), 0, TMDataHandling::kBlockSize);
    EXPECT_FALSE(crafted->SendHandOver({{"FMTFMain"}, TMDataHandling::kHandOverMessage, 0, 0, {}}));
    EXPECT_EQ(first.lpBaseAddress->AppHandle, 0x1234u);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(main.received.isEmpty());

    TMDataHandling later(1, QStringLiteral("HOCRAFT"), QStringLiteral("FMTFMain"));
    ASSERT_FALSE(later.FFirstFlag);
    later.lpBaseAddress->sRegime = 4;
    EXPECT_TRUE(later.SendDataStr(QStringLiteral("7 8")));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(main.received.size(), 1);
    EXPECT_EQ(first.GetDataStr(), QStringLiteral("7 8"));
    EXPECT_EQ(first.lpBaseAddress->AppHandle, 0x1234u);
  }
  RegisterWindowClass("FMTFMain", nullptr);
  qputenv("MORVANE_HANDOVER_SCOPE", scope);
}

class HandOverFake : public ::testing::Test {
 protected:
  void SetUp() override { SetHandOverChannelFactory(CreateFakeHandOverChannel); }
  void TearDown() override {
    SetHandOverChannelFactory(nullptr);
    RegisterWindowClass("FMTFMain", nullptr);
    RegisterWindowClass("Second", nullptr);
  }
  static void Deliver() { QCoreApplication::sendPostedEvents(); }
};

TEST_F(HandOverFake, FirstStartWritesItsHandle) {
  TMDataHandling first(0x1234, QStringLiteral(" WENDLORXE82 "), "FMTFMain");
  EXPECT_TRUE(first.FFirstFlag);
  EXPECT_TRUE(first.FinitFlag);
  EXPECT_EQ(first.FMfilename, "WENDLORXE82");
  EXPECT_EQ(first.LastErrCode, 0u);
  EXPECT_EQ(first.lpBaseAddress->AppHandle, 0x1234u);
  EXPECT_EQ(first.FMessageID, 1110u);
  EXPECT_EQ(first.FMemFileSize, 127);
}

TEST_F(HandOverFake, TheFirstListedClassWithAWindowWins) {
  TWindowStandIn main, second;
  RegisterWindowClass("FMTFMain", &main);
  RegisterWindowClass("Second", &second);
  TMDataHandling first(7, "WENDLORXE82", "FMTFMain");
  TMDataHandling later(8, "WENDLORXE82", "Missing, Second FMTFMain");
  EXPECT_FALSE(later.FFirstFlag);
  EXPECT_TRUE(later.FinitFlag);
  EXPECT_EQ(later.LastErrCode, 183u);
  EXPECT_EQ(later.lpBaseAddress->AppHandle, 7u);
  EXPECT_TRUE(later.SendDataStr("a"));
  Deliver();
  EXPECT_EQ(second.received, QStringList{"1110 0 0"});
  EXPECT_TRUE(main.received.isEmpty());
}

// Whatever reaches the channel, only the hand-over message with its own parameters gets
// through.
struct TForeignRequest {
  const char* name;
  quint32 msg;
  quint64 wParam;
  qint64 lParam;
  const char* className;
  bool delivered;
};

class HandOverForeign : public HandOverFake, public ::testing::WithParamInterface<TForeignRequest> {};

TEST_P(HandOverForeign, OnlyTheProgramsOwnMessagePasses) {
  TWindowStandIn main, second;
  RegisterWindowClass("FMTFMain", &main);
  RegisterWindowClass("Second", &second);
  TMDataHandling first(7, "WENDLORXE82", "FMTFMain");
  auto other = CreateHandOverChannel();
  ASSERT_EQ(other->Open("WENDLORXE82", TMDataHandling::kBlockSize), THandOverChannel::TOpen::Opened);
  const TForeignRequest& row = GetParam();
  EXPECT_EQ(other->SendHandOver({{row.className}, row.msg, row.wParam, row.lParam, {}}), row.delivered);
  Deliver();
  EXPECT_EQ(main.received.size() + second.received.size(), row.delivered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, HandOverForeign,
                         ::testing::Values(TForeignRequest{"HandOver", 1110, 0, 0, "FMTFMain", true},
                                           TForeignRequest{"OtherMessage", 1111, 0, 0, "FMTFMain", false},
                                           TForeignRequest{"TrayCallback", 1025, 0, 0, "FMTFMain", false},
                                           TForeignRequest{"WithWParam", 1110, 5, 0, "FMTFMain", false},
                                           TForeignRequest{"WithLParam", 1110, 0, -1, "FMTFMain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandOverFake, TextsAreCutAndTerminated) {
  TWindowStandIn main;
  RegisterWindowClass("FMTFMain", &main);
  TMDataHandling first(7, "WENDLORXE82", "FMTFMain");
  TMDataHandling later(8, "WENDLORXE82", "FMTFMain");
  ASSERT_TRUE(later.SendDataStr("abcdef"));
  ASSERT_TRUE(later.SendDataStr(QString()));
  EXPECT_EQ(first.GetDataStr(), QString());
  EXPECT_EQ(later.lpBaseAddress->DataStrPtr[1], u'b');  // only the terminator was written
  const QString smile = QString::fromUtf16(u"\U0001F600");
  ASSERT_TRUE(later.SendDataStr(QString(57, 'a') + smile));
  EXPECT_EQ(first.GetDataStr(), QString(57, 'a'));  // the pair is not split
  ASSERT_TRUE(later.SendDataStr(QString(56, 'a') + smile + "tail"));
  EXPECT_EQ(first.GetDataStr(), QString(56, 'a') + smile);
}

TEST_F(HandOverFake, AnUnusableBlockLeavesTheChannelClosed) {
  SetFakeHandOverUnusable("WENDLORXE82", true);
  TMDataHandling handling(7, "WENDLORXE82", "FMTFMain");
  SetFakeHandOverUnusable("WENDLORXE82", false);
  EXPECT_FALSE(handling.FinitFlag);
  EXPECT_FALSE(handling.FFirstFlag);
  EXPECT_EQ(handling.lpBaseAddress, nullptr);
  EXPECT_FALSE(handling.SendDataStr("x"));
  EXPECT_EQ(handling.GetDataStr(), QString());
}

struct TSplitCase {
  const char* name;
  const char* text;
  QStringList names;
};

class HandOverClassNames : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(HandOverClassNames, SplitsLikeACommaList) {
  EXPECT_EQ(TMDataHandling::SplitClassNames(QString::fromUtf8(GetParam().text)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverClassNames,
    ::testing::Values(TSplitCase{"One", "FMTFMain", {"FMTFMain"}}, TSplitCase{"Comma", "A,B", {"A", "B"}},
                      TSplitCase{"CommaAndBlank", "A, B", {"A", "B"}}, TSplitCase{"Blank", "A B", {"A", "B"}},
                      TSplitCase{"Quoted", "\"A B\",C", {"A B", "C"}}, TSplitCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
