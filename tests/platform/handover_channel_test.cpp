#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

#include "platform/THandOverChannel.h"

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

}  // namespace
