#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

#include "platform/THandOverChannel.h"
#include "support/TempHome.h"

namespace {

QString SocketPath(const QString& aName) {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/" + aName + ".sock";
}

// Sends raw bytes to the first start's socket and returns its one-byte answer (-1: none).
int RawRequest(const QString& aName, const QByteArray& aBytes) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath(aName));
  if (!socket.waitForConnected(2000)) return -1;
  socket.write(aBytes);
  socket.flush();
  if (!QTest::qWaitFor(
          [&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; },
          5000))
    return -1;
  char reply = 0;
  return socket.read(&reply, 1) == 1 ? int(reply) : -1;
}

QByteArray Frame(quint32 aMagic, quint32 aMsg) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << aMagic << aMsg << quint64(0) << qint64(0) << QStringList{"FMTFMain"};
  QByteArray frame;
  QDataStream head(&frame, QIODevice::WriteOnly);
  head << quint32(payload.size());
  return frame + payload;
}

TEST(HandOverChannel, BlockIsSharedAndRequestsReachTheFirst) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST1", 127), THandOverChannel::TOpen::Created);
  QStringList seen;
  first->SetHandOverHandler([&](const THandOverRequest& aRequest) {
    seen << QStringLiteral("%1 %2").arg(aRequest.msg).arg(aRequest.classNames.join(','));
    return true;
  });
  auto later = CreateHandOverChannel();
  ASSERT_EQ(later->Open("HOTEST1", 127), THandOverChannel::TOpen::Opened);
  later->Data()[126] = 0x5A;
  EXPECT_EQ(first->Data()[126], 0x5A);
  EXPECT_TRUE(later->SendHandOver({{"A", "FMTFMain"}, 1110, 0, 0}));
  EXPECT_EQ(seen, QStringList{"1110 A,FMTFMain"});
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

TEST(HandOverChannel, LeftoverSocketFileDoesNotBlockAStart) {
  {
    QFile leftover(SocketPath("HOTEST3"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  }
  auto first = CreateHandOverChannel();
  EXPECT_EQ(first->Open("HOTEST3", 127), THandOverChannel::TOpen::Created);
  first.reset();
  auto again = CreateHandOverChannel();
  EXPECT_EQ(again->Open("HOTEST3", 127), THandOverChannel::TOpen::Created);
}

// Where the channel puts its files when XDG_RUNTIME_DIR is missing or not private: never
// in a folder that someone else can have made first.
struct TFolderCase {
  const char* name;
  const char* runtime;  // "": unset; "open": a 0755 folder; "private": a 0700 folder
  bool usesRuntime;
};

class HandOverFolder : public ::testing::TestWithParam<TFolderCase> {
 protected:
  void SetUp() override {
    FSaved = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR"), qgetenv("XDG_CACHE_HOME")};
    // The folder Qt would fall back to, taken by a file of that name (as another user
    // could make it).
    const QString tmp = mttest::MakeTempDir("shared-tmp");
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    QFile squatter(tmp + "/runtime-" + QString::fromLocal8Bit(user->pw_name));
    ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    FCache = mttest::MakeTempDir("cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(FCache));
    FRuntime = mttest::MakeTempDir("runtime");
    const QByteArray kind = GetParam().runtime;
    if (kind.isEmpty()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      ASSERT_EQ(::chmod(QFile::encodeName(FRuntime).constData(), kind == "open" ? 0755 : 0700), 0);
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime));
    }
  }
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", FSaved[0]);
    qputenv("TMPDIR", FSaved[1]);
    qputenv("XDG_CACHE_HOME", FSaved[2]);
  }
  QList<QByteArray> FSaved;
  QString FCache, FRuntime;
};

TEST_P(HandOverFolder, UsesOnlyAPrivateFolder) {
  auto first = CreateHandOverChannel();
  ASSERT_EQ(first->Open("HOTEST_F", 127), THandOverChannel::TOpen::Created);
  first->SetHandOverHandler([](const THandOverRequest&) { return true; });
  auto later = CreateHandOverChannel();
  ASSERT_EQ(later->Open("HOTEST_F", 127), THandOverChannel::TOpen::Opened);
  EXPECT_TRUE(later->SendHandOver({{"FMTFMain"}, 1110, 0, 0}));

  const QString folder = GetParam().usesRuntime ? FRuntime : FCache + "/morvane-handover";
  EXPECT_TRUE(QFileInfo::exists(folder + "/HOTEST_F.sock")) << folder.toStdString();
  EXPECT_EQ(QFileInfo::exists(FRuntime + "/HOTEST_F.sock"), GetParam().usesRuntime);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Runtime, HandOverFolder,
                         ::testing::Values(TFolderCase{"Unset", "", false},
                                           TFolderCase{"OpenToOthers", "open", false},
                                           TFolderCase{"Private", "private", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
