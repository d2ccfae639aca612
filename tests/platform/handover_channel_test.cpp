#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "platform/THandOverChannel.h"
#include "support/TempHome.h"

namespace {

// Sends raw bytes to the first start's socket and returns its one-byte answer (-1: none).
int RawRequest(const QString& aName, const QByteArray& aBytes) {
  const QByteArray path = HandOverSocketPath(aName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int answer = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(sizeof(address))) == 0 &&
      ::send(fd, aBytes.constData(), size_t(aBytes.size()), MSG_NOSIGNAL) == aBytes.size()) {
    char reply = 0;
    ssize_t got = -1;
    (void)QTest::qWaitFor(
        [&] {
          got = ::recv(fd, &reply, 1, MSG_DONTWAIT);
          return got >= 0;
        },
        5000);
    if (got == 1) answer = int(reply);
  }
  ::close(fd);
  return answer;
}

QByteArray Frame(quint32 aMagic, quint32 aMsg) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << aMagic << quint32(2) << QByteArray(127, '\0') << aMsg << quint64(0) << qint64(0)
      << QStringList{"FMTFMain"};
  QByteArray frame;
  QDataStream head(&frame, QIODevice::WriteOnly);
  head << quint32(payload.size());
  return frame + payload;
}

// A later start reads the first's block; what it writes there reaches the first with its
// request, and the first's block takes it once the handler accepted it.
TEST(HandOverChannel, BlockTravelsWithTheRequest) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST1", 127), THandOverChannel::TOpen::Created);
  first->Data()[0] = 0x11;
  QStringList seen;
  first->SetHandOverHandler([&](const THandOverRequest& aRequest) {
    seen << QStringLiteral("%1 %2 %3")
                .arg(aRequest.msg)
                .arg(aRequest.classNames.join(','))
                .arg(int(aRequest.block.size() > 126 ? aRequest.block.at(126) : -1));
    EXPECT_EQ(first->Data()[126], 0);
    return true;
  });
  auto later = CreateHandOverChannel();
  ASSERT_EQ(later->Open("HOTEST1", 127), THandOverChannel::TOpen::Opened);
  EXPECT_EQ(later->Data()[0], 0x11);
  later->Data()[126] = 0x5A;
  EXPECT_TRUE(later->SendHandOver({{"A", "FMTFMain"}, 1110, 0, 0, {}}));
  EXPECT_EQ(seen, QStringList{"1110 A,FMTFMain 90"});
  EXPECT_EQ(first->Data()[126], 0x5A);
  EXPECT_EQ(first->FailReason(), QString());
}

// A request the handler refuses changes nothing of the first's block, whatever it brings.
TEST(HandOverChannel, ARefusedRequestLeavesTheBlockAsItWas) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST1R", 127), THandOverChannel::TOpen::Created);
  first->Data()[0] = 0x11;
  first->SetHandOverHandler([&](const THandOverRequest& aRequest) {
    return !aRequest.block.isEmpty() && aRequest.block.at(0) == 0x11;
  });
  auto later = CreateHandOverChannel();
  ASSERT_EQ(later->Open("HOTEST1R", 127), THandOverChannel::TOpen::Opened);
  later->Data()[0] = 0;
  later->Data()[126] = 0x5A;
  EXPECT_FALSE(later->SendHandOver({{"FMTFMain"}, 1110, 0, 0, {}}));
  EXPECT_EQ(first->Data()[0], 0x11);
  EXPECT_EQ(first->Data()[126], 0);
}

// A socket connected to the first start's name that sends aBytes and then stays silent.
int SilentConnection(const QString& aName, const QByteArray& aBytes = {}) {
  const QByteArray path = HandOverSocketPath(aName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(sizeof(address))) != 0 ||
      (!aBytes.isEmpty() && ::send(fd, aBytes.constData(), size_t(aBytes.size()), MSG_NOSIGNAL) < 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections of this user that say nothing, or stop in the middle of a request, never hold
// the first start's thread: a timer on it keeps its pace (the window would answer), and a
// genuine later start hands over while they are still open.
TEST(HandOverChannel, SilentAndCutConnectionsNeverHoldTheFirstStart) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTESTSILENT", 127), THandOverChannel::TOpen::Created);
  int handled = 0;
  first->SetHandOverHandler([&](const THandOverRequest&) {
    ++handled;
    return true;
  });
  std::vector<int> silent;
  // They come while the first start's loop runs, as they would.
  for (int i = 0; i < 40; ++i) {
    silent.push_back(SilentConnection("HOTESTSILENT"));
    QCoreApplication::processEvents();
  }
  for (int i = 0; i < 10; ++i) {
    silent.push_back(SilentConnection("HOTESTSILENT", QByteArray::fromHex("000000ff5148")));
    QCoreApplication::processEvents();
  }
  for (const int fd : silent) ASSERT_GE(fd, 0);

  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  beat.start(10);
  while (clock.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  beat.stop();
  // A wait on a silent connection held it a second each; a busy machine may add a little.
  EXPECT_LT(longest, 300) << "the first start's thread was held for " << longest << " ms";

  auto later = CreateHandOverChannel();
  ASSERT_EQ(later->Open("HOTESTSILENT", 127), THandOverChannel::TOpen::Opened);
  clock.restart();
  EXPECT_TRUE(later->SendHandOver({{"FMTFMain"}, 1110, 0, 0, {}}));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(handled, 1);
  for (const int fd : silent) ::close(fd);
}

TEST(HandOverChannel, MalformedAndOutOfRangeRequestsAreRefused) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST2", 127), THandOverChannel::TOpen::Created);
  int calls = 0;
  first->SetHandOverHandler([&](const THandOverRequest&) {
    ++calls;
    return true;
  });
  EXPECT_EQ(RawRequest("HOTEST2", Frame(0x12345678u, 1110)), 0);         // wrong magic
  EXPECT_EQ(RawRequest("HOTEST2", Frame(0x51484D54u, 16)), 0);           // not a user message
  EXPECT_EQ(RawRequest("HOTEST2", Frame(0x51484D54u, 0x8000)), 0);       // beyond the user range
  EXPECT_EQ(RawRequest("HOTEST2", QByteArray::fromHex("7fffffff")), 0);  // absurd length
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(RawRequest("HOTEST2", Frame(0x51484D54u, 1110)), 1);
  EXPECT_EQ(calls, 1);
}

// The name goes with the process: after the first ends, the next start is first again.
TEST(HandOverChannel, TheNextStartAfterTheFirstEndsIsFirst) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST3", 127), THandOverChannel::TOpen::Created);
  first.reset();
  auto again = CreateHandOverChannel();
  EXPECT_EQ(again->Open("HOTEST3", 127), THandOverChannel::TOpen::Created);
}

// One user is one place, whatever the session says about its folders: a start from a
// desktop session (XDG_RUNTIME_DIR set), from ssh or cron (unset), with other cache or
// temporary folders finds the first. Only the test scope, and the HOME a scoped start (a
// test) was given, set starts apart; without a scope the home in the user database counts
// (see WithoutAScopeTheUsersOwnHomeCounts).
struct TSessionCase {
  const char* name;
  const char* variable;
  const char* value;  // nullptr: unset; "dir": a new private folder
  bool apart;
};

class HandOverSession : public ::testing::TestWithParam<TSessionCase> {
 protected:
  void SetUp() override { FSaved = qgetenv(GetParam().variable); }
  void TearDown() override { qputenv(GetParam().variable, FSaved); }
  QByteArray FSaved;
};

TEST_P(HandOverSession, SameUserSamePlace) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST_S", 127), THandOverChannel::TOpen::Created);
  first->SetHandOverHandler([](const THandOverRequest&) { return true; });

  const TSessionCase& c = GetParam();
  if (!c.value) {
    qunsetenv(c.variable);
  } else if (QByteArray(c.value) == "dir") {
    const QString dir = mttest::MakeTempDir("session");
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(c.variable, QFile::encodeName(dir));
  } else {
    qputenv(c.variable, c.value);
  }
  auto later = CreateHandOverChannel();
  if (c.apart) {
    EXPECT_EQ(later->Open("HOTEST_S", 127), THandOverChannel::TOpen::Created);
    return;
  }
  ASSERT_EQ(later->Open("HOTEST_S", 127), THandOverChannel::TOpen::Opened);
  EXPECT_TRUE(later->SendHandOver({{"FMTFMain"}, 1110, 0, 0, {}}));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, HandOverSession,
    ::testing::Values(TSessionCase{"NoRuntimeFolder", "XDG_RUNTIME_DIR", nullptr, false},
                      TSessionCase{"OtherRuntimeFolder", "XDG_RUNTIME_DIR", "dir", false},
                      TSessionCase{"NoCacheFolder", "XDG_CACHE_HOME", nullptr, false},
                      TSessionCase{"OtherCacheFolder", "XDG_CACHE_HOME", "dir", false},
                      TSessionCase{"OtherTmp", "TMPDIR", "dir", false},
                      TSessionCase{"OtherTestScope", "MORVANE_HANDOVER_SCOPE", "another test", true},
                      TSessionCase{"OtherHomeOfATest", "HOME", "dir", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is made of the user id and stays within what a socket name may hold, however
// long the block's name.
TEST(HandOverChannel, NameIsKeyedOnTheUserAndShort) {
  const QByteArray name = HandOverSocketName(QString(300, QChar(u'W')));
  EXPECT_TRUE(name.startsWith("morvane-handover/" + QByteArray::number(::geteuid()) + "/"))
      << name.constData();
  EXPECT_LT(name.size(), int(sizeof(sockaddr_un::sun_path)) - 1);
  EXPECT_EQ(HandOverSocketName("WENDLORXE82"), HandOverSocketName("WENDLORXE82"));
  auto first = CreateHandOverChannel();
  EXPECT_EQ(first->Open(QString(300, QChar(u'W')), 127), THandOverChannel::TOpen::Created);
}

// What another user tries against this user's first start, in a child process that became
// "nobody": every step that could take the single instance from the user must fail.
enum TAttack { kTakeTheLock, kReachTheSocket, kBindTheSocketPath, kHoldTheOldName };

struct TAttackCase {
  const char* name;
  TAttack attack;
  bool mayWork;  // the old abstract name is anybody's to take; it must merely change nothing
};

class HandOverAnotherUser : public ::testing::TestWithParam<TAttackCase> {
 protected:
  // The way down to the user's folder is opened to others (the temporary tree is the
  // user's alone), so that only the folder's own rights keep "nobody" out, as in a home.
  void SetUp() override {
    for (QByteArray up = HandOverFolder(); up.count('/') > 1;) {
      up = up.left(up.lastIndexOf('/'));
      struct stat info {};
      if (::stat(up.constData(), &info) != 0 || (info.st_mode & S_IXOTH)) continue;
      FOpened.push_back({up, info.st_mode & 07777});
      ::chmod(up.constData(), (info.st_mode & 07777) | S_IXOTH);
    }
  }
  void TearDown() override {
    for (const auto& [path, mode] : FOpened) ::chmod(path.constData(), mode);
  }
  std::vector<std::pair<QByteArray, mode_t>> FOpened;
};

// The attack, as "nobody", in a child of this process: its outcome (0/1) goes to aReady,
// then it holds what it took until aRelease closes. Only async-signal-safe calls: this
// process has threads. It ends on every path: an alarm ends it if the test never lets go.
[[noreturn]] void Attack(TAttack aAttack, const QByteArray& aPath, const QByteArray& aLockPath,
                         const QByteArray& aOldName, int aReady, int aRelease) {
  constexpr uid_t kNobody = 65534;
  ::alarm(20);
  // Nothing of the parent's stays open here (its lock, its sockets), only the two pipes.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != aReady && fd != aRelease) ::close(fd);
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(97);
  int worked = 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socklen_t length = sizeof(address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  switch (aAttack) {
    case kTakeTheLock: {
      const int lock = ::open(aLockPath.constData(), O_RDWR | O_CREAT, 0666);
      worked = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
      break;
    }
    case kReachTheSocket:
      std::memcpy(address.sun_path, aPath.constData(), size_t(aPath.size()));
      worked = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
      break;
    case kBindTheSocketPath:
      ::unlink(aPath.constData());
      std::memcpy(address.sun_path, aPath.constData(), size_t(aPath.size()));
      worked = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0;
      break;
    case kHoldTheOldName:
      std::memcpy(address.sun_path + 1, aOldName.constData(), size_t(aOldName.size()));
      length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(aOldName.size()));
      worked = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0;
      break;
  }
  const char answer = char(worked);
  if (::write(aReady, &answer, 1) != 1) ::_exit(96);
  char wait = 0;
  (void)!::read(aRelease, &wait, 1);
  ::_exit(0);
}

// Ends the child within aWaitMs, killed when it does not end by itself; its exit status.
int Reap(pid_t aChild, int aWaitMs) {
  QElapsedTimer clock;
  clock.start();
  int status = 0;
  while (::waitpid(aChild, &status, WNOHANG) == 0) {
    if (clock.elapsed() > aWaitMs) {
      ::kill(aChild, SIGKILL);
      ::waitpid(aChild, &status, 0);
      return -1;
    }
    QThread::msleep(10);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whatever another user does, before or while this user's first start runs, the user's next
// start hands over to the first and never comes up beside it.
TEST_P(HandOverAnotherUser, CannotSwitchTheSingleInstanceOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const TAttackCase& c = GetParam();
  const QString name = QStringLiteral("HOTEST_U");
  const QByteArray path = HandOverSocketPath(name);
  ASSERT_FALSE(path.isEmpty());
  const QByteArray lockPath = path.left(path.size() - 5) + ".lock";
  const QByteArray oldName = HandOverSocketName(name);

  for (const bool firstRuns : {false, true}) {
    SCOPED_TRACE(firstRuns ? "first start runs" : "before the first start");
    std::unique_ptr<THandOverChannel> first;
    if (firstRuns) {
      first = CreateHandOverChannel();
      ASSERT_EQ(first->Open(name, 127), THandOverChannel::TOpen::Created);
      first->SetHandOverHandler([](const THandOverRequest&) { return true; });
    }
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) Attack(c.attack, path, lockPath, oldName, ready[1], release[0]);
    ::close(ready[1]);
    ::close(release[0]);
    pollfd answer{ready[0], POLLIN, 0};
    char worked = 0;
    const bool answered = ::poll(&answer, 1, 10000) == 1 && ::read(ready[0], &worked, 1) == 1;
    EXPECT_TRUE(answered) << "the child never said what it did";
    if (answered && !c.mayWork) {
      EXPECT_EQ(worked, 0);
    }

    if (!firstRuns) {
      first = CreateHandOverChannel();
      EXPECT_EQ(first->Open(name, 127), THandOverChannel::TOpen::Created)
          << first->FailReason().toStdString();
      first->SetHandOverHandler([](const THandOverRequest&) { return true; });
    }
    auto later = CreateHandOverChannel();
    EXPECT_EQ(later->Open(name, 127), THandOverChannel::TOpen::Opened) << later->FailReason().toStdString();
    EXPECT_TRUE(later->SendHandOver({{"FMTFMain"}, 1110, 0, 0, {}}));
    EXPECT_EQ(later->FirstProcessId(), qint64(::getpid()));

    ::close(release[1]);
    ::close(ready[0]);
    EXPECT_EQ(Reap(child, 10000), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, HandOverAnotherUser,
                         ::testing::Values(TAttackCase{"TakeTheLock", kTakeTheLock, false},
                                           TAttackCase{"ReachTheSocket", kReachTheSocket, false},
                                           TAttackCase{"BindTheSocketPath", kBindTheSocketPath, false},
                                           TAttackCase{"HoldTheOldName", kHoldTheOldName, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The private folder is refused when it is a link or another user's; a folder of the user's
// with wider rights is narrowed.
TEST(HandOverChannel, TheFolderIsTheUsersOwn) {
  const QByteArray folder = HandOverFolder();
  ASSERT_FALSE(folder.isEmpty());
  struct stat info {};
  ASSERT_EQ(::lstat(folder.constData(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
  EXPECT_EQ(HandOverFolder(), folder);
  ASSERT_EQ(::lstat(folder.constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
