#include "platform/THandOverChannel.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

namespace {

constexpr quint32 kRequestMagic = 0x51484D54u;  // "TMHQ"
constexpr quint32 kAskBlock = 1;
constexpr quint32 kHandOver = 2;
constexpr int kConnectWaitSec = 1;
constexpr int kReplyWaitMs = 3000;
constexpr int kServeWaitMs = 1000;
constexpr int kBindAttempts = 6;
constexpr int kBindRetryMs = 50;
constexpr int kMaxRequestBytes = 16 * 1024;
constexpr int kMaxBlockBytes = 4 * 1024;
constexpr int kMaxClassNames = 16;
constexpr int kMaxClassNameLength = 256;
// Connections read at once; a flood of silent ones costs the oldest its turn, not the window.
constexpr size_t kMaxPending = 64;

QString SafeName(const QString& aName) {
  QString safe;
  for (const QChar ch : aName)
    safe += (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == u'_' ? ch : u'_';
  return safe.left(48);
}

QString SystemError(int aError) {
  return QString::fromLocal8Bit(std::strerror(aError));
}

socklen_t MakeAddress(const QByteArray& aName, sockaddr_un& aAddress) {
  std::memset(&aAddress, 0, sizeof(aAddress));
  aAddress.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  const size_t length = qMin(size_t(aName.size()), sizeof(aAddress.sun_path) - 1);
  std::memcpy(aAddress.sun_path + 1, aName.constData(), length);
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The user id of the process at the other end of a connected socket; -1 when unknown.
qint64 PeerUid(int aFd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(aFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return -1;
  return qint64(cred.uid);
}

// The process id at the other end of a connected socket; -1 when unknown.
qint64 PeerPid(int aFd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(aFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return -1;
  return qint64(cred.pid);
}

// The first start may live in this very process (tests): while a later start waits, the
// application's events go on, so its server can answer.
void LetEventsRun() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Reads aCount bytes; false at the end of the stream or when the time runs out.
bool ReadExactly(int aFd, char* aBuffer, size_t aCount, const QDeadlineTimer& aDeadline, bool aLetEventsRun) {
  size_t done = 0;
  while (done < aCount) {
    const ssize_t got = ::recv(aFd, aBuffer + done, aCount - done, MSG_DONTWAIT);
    if (got > 0) {
      done += size_t(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (aDeadline.hasExpired()) return false;
    if (aLetEventsRun) LetEventsRun();
    pollfd one{aFd, POLLIN, 0};
    ::poll(&one, 1,
           int(qBound<qint64>(qint64(0), aDeadline.remainingTime(), qint64(aLetEventsRun ? 10 : 100))));
  }
  return true;
}

bool WriteAll(int aFd, const QByteArray& aBytes) {
  qsizetype done = 0;
  while (done < aBytes.size()) {
    const ssize_t put = ::send(aFd, aBytes.constData() + done, size_t(aBytes.size() - done), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

QByteArray Framed(const QByteArray& aPayload) {
  QByteArray frame;
  QDataStream head(&frame, QIODevice::WriteOnly);
  head << quint32(aPayload.size());
  return frame + aPayload;
}

// Reads one frame: its 4-byte length, then the payload. False when none came whole;
// aTooLong: the length given was beyond aLimit.
bool ReadFrame(int aFd, int aLimit, QByteArray& aPayload, const QDeadlineTimer& aDeadline, bool aLetEventsRun,
               bool& aTooLong) {
  aTooLong = false;
  char head[4];
  if (!ReadExactly(aFd, head, sizeof(head), aDeadline, aLetEventsRun)) return false;
  quint32 length = 0;
  QDataStream(QByteArray(head, 4)) >> length;
  if (length > quint32(aLimit)) {
    aTooLong = true;
    return false;
  }
  aPayload.resize(qsizetype(length));
  return ReadExactly(aFd, aPayload.data(), length, aDeadline, aLetEventsRun);
}

QByteArray EncodeRequest(quint32 aKind, const QByteArray& aBlock, const THandOverRequest& aRequest) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << kRequestMagic << aKind;
  if (aKind == kHandOver)
    out << aBlock << aRequest.msg << aRequest.wParam << aRequest.lParam << aRequest.classNames;
  return Framed(payload);
}

// 0: malformed; else the kind, with aBlock and aRequest filled for a hand-over.
quint32 DecodeRequest(const QByteArray& aPayload, QByteArray& aBlock, THandOverRequest& aRequest) {
  QDataStream in(aPayload);
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0, kind = 0;
  in >> magic >> kind;
  if (in.status() != QDataStream::Ok || magic != kRequestMagic) return 0;
  if (kind == kAskBlock) return kind;
  if (kind != kHandOver) return 0;
  in >> aBlock >> aRequest.msg >> aRequest.wParam >> aRequest.lParam >> aRequest.classNames;
  if (in.status() != QDataStream::Ok) return 0;
  if (aRequest.msg < kHandOverMsgFirst || aRequest.msg > kHandOverMsgLast) return 0;
  if (aRequest.classNames.size() > kMaxClassNames) return 0;
  for (const QString& name : aRequest.classNames)
    if (name.size() > kMaxClassNameLength) return 0;
  return kind;
}

class TFd {
 public:
  explicit TFd(int aFd = -1) : FFd(aFd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Get() const { return FFd; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int aFd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = aFd;
  }

 private:
  int FFd;
};

// ---------------------------------------------------------------------------------------

class TLocalHandOverChannel final : public QObject, public THandOverChannel {
 public:
  ~TLocalHandOverChannel() override {
    delete FNotifier;
    FNotifier = nullptr;
    delete FSweep;
    FSweep = nullptr;
    while (!FPending.empty()) DropPending(FPending.begin()->first);
  }
  TOpen Open(const QString& aName, int aSize) override;
  unsigned char* Data() override { return FOpen ? reinterpret_cast<unsigned char*>(FBlock.data()) : nullptr; }
  bool SendHandOver(const THandOverRequest& aRequest) override;
  void SetHandOverHandler(std::function<bool(const THandOverRequest&)> aHandler) override {
    FHandler = std::move(aHandler);
    StartServing();
  }
  void StartServing() override;
  QString FailReason() const override { return FReason; }
  qint64 FirstProcessId() const override { return FFirstPid; }

 private:
  enum class TReach { Ours, Refused, Foreign, Error };
  TReach Connect(TFd& aSocket);
  TOpen Fail(const QString& aReason) {
    FReason = aReason;
    FListen.Reset();
    return TOpen::Failed;
  }
  // One accepted connection whose request is still coming in: read as it arrives, from the
  // event loop, never waited for; dropped when it is not whole within kServeWaitMs.
  struct TPending {
    TFd fd;
    QByteArray bytes;
    QDeadlineTimer deadline;
    QSocketNotifier* notifier = nullptr;
  };
  void AcceptAll();
  void ReadPending(int aFd);
  void DropPending(int aFd);
  void Serve(int aFd, const QByteArray& aPayload, bool aWhole, bool aTooLong);

  std::map<int, std::unique_ptr<TPending>> FPending;
  QTimer* FSweep = nullptr;

  QByteArray FName;
  sockaddr_un FAddress{};
  socklen_t FAddressLength = 0;
  QByteArray FBlock;
  TFd FListen;
  QSocketNotifier* FNotifier = nullptr;
  bool FOpen = false;
  QString FReason;
  qint64 FFirstPid = -1;
  std::function<bool(const THandOverRequest&)> FHandler;
};

THandOverChannel::TOpen TLocalHandOverChannel::Open(const QString& aName, int aSize) {
  FReason.clear();
  if (FOpen) return Fail(QStringLiteral("канал передачи уже открыт"));
  if (aSize <= 0 || aSize > kMaxBlockBytes) return Fail(QStringLiteral("неверный размер блока передачи"));
  FName = HandOverSocketName(aName);
  FAddressLength = MakeAddress(FName, FAddress);
  FBlock = QByteArray(aSize, '\0');
  const QString shown = QString::fromLatin1(FName);

  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    TFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.Get() < 0) return Fail(QStringLiteral("не удалось создать сокет: ") + SystemError(errno));
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&FAddress), FAddressLength) == 0) {
      if (::listen(listener.Get(), 16) != 0)
        return Fail(QStringLiteral("сокет «%1» не принимает соединений: ").arg(shown) + SystemError(errno));
      FListen.Reset(listener.Release());
      FOpen = true;
      StartServing();
      return TOpen::Created;
    }
    if (errno != EADDRINUSE)
      return Fail(QStringLiteral("не удалось занять имя «%1»: ").arg(shown) + SystemError(errno));

    // The name is held: by a first start of this user, or by someone else.
    TFd socket;
    switch (Connect(socket)) {
      case TReach::Ours: {
        // A first start that does not answer (busy, or not yet serving) leaves the block
        // empty: no window of it is known, and nothing is posted.
        FOpen = true;
        const QDeadlineTimer deadline(kReplyWaitMs);
        QByteArray reply;
        bool tooLong = false;
        if (WriteAll(socket.Get(), EncodeRequest(kAskBlock, {}, {})) &&
            ReadFrame(socket.Get(), kMaxBlockBytes, reply, deadline, true, tooLong))
          std::memcpy(FBlock.data(), reply.constData(), size_t(qMin(reply.size(), FBlock.size())));
        return TOpen::Opened;
      }
      case TReach::Foreign:
        return Fail(QStringLiteral("имя «%1» занято процессом другого пользователя").arg(shown));
      case TReach::Error:
        return Fail(QStringLiteral("не удалось связаться с владельцем имени «%1»: ").arg(shown) +
                    SystemError(errno));
      case TReach::Refused:
        // Bound a moment ago and not yet listening, or held by something that never will.
        QThread::msleep(kBindRetryMs);
        break;
    }
  }
  return Fail(QStringLiteral("имя «%1» занято, но никто не отвечает").arg(shown));
}

TLocalHandOverChannel::TReach TLocalHandOverChannel::Connect(TFd& aSocket) {
  aSocket.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (aSocket.Get() < 0) return TReach::Error;
  const timeval wait{kConnectWaitSec, 0};
  ::setsockopt(aSocket.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  int result = 0;
  do {
    result = ::connect(aSocket.Get(), reinterpret_cast<const sockaddr*>(&FAddress), FAddressLength);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno == ECONNREFUSED ? TReach::Refused : TReach::Error;
  if (PeerUid(aSocket.Get()) != qint64(::geteuid())) return TReach::Foreign;
  FFirstPid = PeerPid(aSocket.Get());
  return TReach::Ours;
}

void TLocalHandOverChannel::StartServing() {
  if (FNotifier || FListen.Get() < 0 || !FHandler) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  FNotifier = new QSocketNotifier(qintptr(FListen.Get()), QSocketNotifier::Read);
  QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { AcceptAll(); });
}

void TLocalHandOverChannel::AcceptAll() {
  for (;;) {
    const int fd = ::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    TFd connection(fd);
    // Only starts of this user are heard, and only so many at once: the oldest waiting one
    // gives way.
    if (PeerUid(fd) != qint64(::geteuid())) continue;
    if (FPending.size() >= kMaxPending) DropPending(FPending.begin()->first);
    auto pending = std::make_unique<TPending>();
    pending->fd.Reset(connection.Release());
    pending->deadline = QDeadlineTimer(kServeWaitMs);
    pending->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
    QObject::connect(pending->notifier, &QSocketNotifier::activated, this, [this, fd] { ReadPending(fd); });
    FPending[fd] = std::move(pending);
    if (!FSweep) {
      FSweep = new QTimer();
      FSweep->setInterval(kServeWaitMs / 4);
      QObject::connect(FSweep, &QTimer::timeout, this, [this] {
        std::vector<int> late;
        for (const auto& [key, item] : FPending)
          if (item->deadline.hasExpired()) late.push_back(key);
        for (const int key : late) DropPending(key);
        if (FPending.empty()) FSweep->stop();
      });
    }
    if (!FSweep->isActive()) FSweep->start();
    ReadPending(fd);
  }
}

void TLocalHandOverChannel::DropPending(int aFd) {
  auto it = FPending.find(aFd);
  if (it == FPending.end()) return;
  std::unique_ptr<TPending> pending = std::move(it->second);
  FPending.erase(it);
  // Possibly called from the notifier's own signal: it goes once that has returned.
  if (pending->notifier) {
    pending->notifier->setEnabled(false);
    pending->notifier->deleteLater();
  }
}

void TLocalHandOverChannel::ReadPending(int aFd) {
  auto it = FPending.find(aFd);
  if (it == FPending.end()) return;
  TPending& pending = *it->second;
  for (;;) {
    char buffer[4096];
    const ssize_t got = ::recv(aFd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      pending.bytes.append(buffer, qsizetype(got));
      if (pending.bytes.size() > 4 + kMaxRequestBytes) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The other end closed or failed before its request was whole.
    DropPending(aFd);
    return;
  }
  if (pending.bytes.size() < 4) return;
  quint32 length = 0;
  QDataStream(pending.bytes.left(4)) >> length;
  const bool tooLong = length > quint32(kMaxRequestBytes);
  if (!tooLong && pending.bytes.size() < 4 + qsizetype(length)) return;
  const QByteArray payload = tooLong ? QByteArray() : pending.bytes.mid(4, qsizetype(length));
  pending.notifier->setEnabled(false);
  Serve(aFd, payload, !tooLong, tooLong);
  DropPending(aFd);
}

void TLocalHandOverChannel::Serve(int aFd, const QByteArray& aPayload, bool aWhole, bool aTooLong) {
  const QByteArray& payload = aPayload;
  const bool whole = aWhole;
  const bool tooLong = aTooLong;
  QByteArray block;
  THandOverRequest request;
  const quint32 kind = whole ? DecodeRequest(payload, block, request) : 0;
  if (kind == kAskBlock) {
    WriteAll(aFd, Framed(FBlock));
    return;
  }
  if (kind == 0) {
    if (whole || tooLong) WriteAll(aFd, QByteArray(1, '\0'));
    return;
  }
  // Nothing changes before the handler has judged the request and its block; then in
  // place: the caller keeps a pointer to the block.
  if (block.size() != FBlock.size()) {
    WriteAll(aFd, QByteArray(1, '\0'));
    return;
  }
  request.block = block;
  const bool posted = FHandler ? FHandler(request) : false;
  if (posted) std::memcpy(FBlock.data(), block.constData(), size_t(FBlock.size()));
  WriteAll(aFd, QByteArray(1, posted ? '\1' : '\0'));
}

bool TLocalHandOverChannel::SendHandOver(const THandOverRequest& aRequest) {
  if (!FOpen || FListen.Get() >= 0) return false;
  TFd socket;
  if (Connect(socket) != TReach::Ours) return false;
  if (!WriteAll(socket.Get(), EncodeRequest(kHandOver, FBlock, aRequest))) return false;
  const QDeadlineTimer deadline(kReplyWaitMs);
  char reply = 0;
  return ReadExactly(socket.Get(), &reply, 1, deadline, true) && reply == 1;
}

std::mutex gFactoryMutex;
std::function<std::unique_ptr<THandOverChannel>()> gFactory;

}  // namespace

QByteArray HandOverSocketName(const QString& aName) {
  return HandOverSocketName(aName, qgetenv("MORVANE_HANDOVER_SCOPE"));
}

QByteArray HandOverSocketName(const QString& aName, const QByteArray& aScope) {
  QByteArray name = QByteArrayLiteral("morvane-handover/") + QByteArray::number(qulonglong(::geteuid()));
  if (!aScope.isEmpty())
    name += '/' + QCryptographicHash::hash(aScope, QCryptographicHash::Sha1).toHex().left(16);
  return name + '/' + SafeName(aName).toLatin1();
}

std::unique_ptr<THandOverChannel> CreateHandOverChannel() {
  {
    std::lock_guard lock(gFactoryMutex);
    if (gFactory) return gFactory();
  }
  return std::make_unique<TLocalHandOverChannel>();
}

void SetHandOverChannelFactory(std::function<std::unique_ptr<THandOverChannel>()> aFactory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(aFactory);
}
