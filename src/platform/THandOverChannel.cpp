#include "platform/THandOverChannel.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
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
constexpr int kBindAttempts = 20;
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

// A socket file's address; aPath fits (checked by the caller).
socklen_t MakeAddress(const QByteArray& aPath, sockaddr_un& aAddress) {
  std::memset(&aAddress, 0, sizeof(aAddress));
  aAddress.sun_family = AF_UNIX;
  const size_t length = qMin(size_t(aPath.size()), sizeof(aAddress.sun_path) - 1);
  std::memcpy(aAddress.sun_path, aPath.constData(), length);
  return socklen_t(offsetof(sockaddr_un, sun_path) + length + 1);
}

// A folder of this user that nobody else may enter: a real folder (no link), owned by this
// user, with no rights for group or others. aFix: a folder of ours with wider rights is
// narrowed. Judged on the folder opened without following a link, so what is judged is what
// is narrowed.
bool IsPrivateFolder(const QByteArray& aPath, bool aFix) {
  const int fd = ::open(aPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  if (ok && (info.st_mode & 077) != 0) ok = aFix && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// The home the channel's folder goes in: the user's home as the system knows it (not $HOME,
// which differs between sessions; $HOME only for a user the system has no entry for). A
// scoped start (a test or a check) keeps to the HOME it was given, so it never touches the
// user's own folder.
QByteArray ChannelHome(bool aScoped) {
  if (aScoped) return qgetenv("HOME");
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return QByteArray(found->pw_dir);
  return qgetenv("HOME");
}

// This machine, so that a home shared by several machines (NFS) holds one instance per
// machine: the start of /etc/machine-id, else the host name.
QByteArray MachineKey() {
  QByteArray key;
  QFile id(QStringLiteral("/etc/machine-id"));
  if (id.open(QIODevice::ReadOnly)) key = id.read(64).trimmed().left(12);
  if (key.isEmpty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0) key = QByteArray(host).left(24);
  }
  for (char& ch : key)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return key.isEmpty() ? QByteArrayLiteral("host") : key;
}

// The longest file name of the channel in its folder: a name that does not fit a socket
// address is shortened to 16 characters of its hash plus ".sock".
constexpr qsizetype kShortFileName = 16 + 5;
constexpr qsizetype kSocketPathRoom = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

// The process id a first start wrote into its lock file; -1 when none.
qint64 LockHolderPid(const QByteArray& aLockPath) {
  const int fd = ::open(aLockPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (got <= 0) return -1;
  bool ok = false;
  const qint64 pid = QByteArray(text, got).trimmed().toLongLong(&ok);
  return ok && pid > 0 ? pid : -1;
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
    // The first start leaves nothing behind: its socket file and lock file go before the lock
    // is let go. A later start that opened the old lock file sees that it was removed.
    if (FLock.Get() >= 0) {
      ::unlink(FSocketPath.constData());
      ::unlink(FLockPath.constData());
    }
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
  enum class TLock { Taken, Busy, Error };
  TLock TakeLock();
  TReach Connect(TFd& aSocket);
  TOpen Fail(const QString& aReason) {
    FReason = aReason;
    FListen.Reset();
    FLock.Reset();
    return TOpen::Failed;
  }
  // The lock is held, so another start of this user runs, but it cannot be reached (stopped,
  // hung, ending): this start is a later one all the same, with an empty block and the lock
  // holder's process id, and never comes up beside it.
  TOpen Unanswered(const QString& aReason) {
    FReason = aReason;
    FOpen = true;
    FFirstPid = LockHolderPid(FLockPath);
    return TOpen::Opened;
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
  QByteArray FSocketPath;
  QByteArray FLockPath;
  TFd FLock;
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
  QString why;
  FSocketPath = HandOverSocketPath(aName, &why);
  if (FSocketPath.isEmpty()) return Fail(why);
  FLockPath = FSocketPath.left(FSocketPath.size() - 5) + ".lock";
  FAddressLength = MakeAddress(FSocketPath, FAddress);
  FBlock = QByteArray(aSize, '\0');
  const QString shown = QFile::decodeName(FSocketPath);

  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    switch (TakeLock()) {
      case TLock::Error:
        return TOpen::Failed;
      case TLock::Taken: {
        // The first start: whatever socket file is there was left by one that ended without
        // tidying up (the lock was free), so it goes.
        ::unlink(FSocketPath.constData());
        TFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (listener.Get() < 0)
          return Fail(QStringLiteral("не удалось создать сокет: ") + SystemError(errno));
        if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&FAddress), FAddressLength) != 0)
          return Fail(QStringLiteral("не удалось создать сокет «%1»: ").arg(shown) + SystemError(errno));
        ::chmod(FSocketPath.constData(), 0600);
        if (::listen(listener.Get(), 16) != 0)
          return Fail(QStringLiteral("сокет «%1» не принимает соединений: ").arg(shown) + SystemError(errno));
        FListen.Reset(listener.Release());
        FOpen = true;
        StartServing();
        return TOpen::Created;
      }
      case TLock::Busy:
        break;
    }

    // A first start of this user holds the lock: it is reached over its socket.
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
        return Unanswered(QStringLiteral("сокет «%1» открыт процессом другого пользователя").arg(shown));
      case TReach::Error:
        return Unanswered(QStringLiteral("не удалось связаться с первым запуском через «%1»: ").arg(shown) +
                          SystemError(errno));
      case TReach::Refused:
        // The first start took the lock a moment ago and is not yet listening, or is ending.
        QThread::msleep(kBindRetryMs);
        break;
    }
  }
  return Unanswered(QStringLiteral("первый запуск держит «%1», но никто не отвечает").arg(shown));
}

TLocalHandOverChannel::TLock TLocalHandOverChannel::TakeLock() {
  TFd lock(::open(FLockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  const QString shown = QFile::decodeName(FLockPath);
  if (lock.Get() < 0) {
    Fail(QStringLiteral("не удалось открыть «%1»: ").arg(shown) + SystemError(errno));
    return TLock::Error;
  }
  struct stat held {};
  if (::fstat(lock.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
    Fail(QStringLiteral("«%1» не обычный файл этого пользователя").arg(shown));
    return TLock::Error;
  }
  int result = 0;
  do {
    result = ::flock(lock.Get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) return TLock::Busy;
    Fail(QStringLiteral("не удалось занять «%1»: ").arg(shown) + SystemError(errno));
    return TLock::Error;
  }
  // A first start that ended removed the file after this one opened it: the lock taken is on
  // a file nobody else will find, so the next round opens the new one.
  struct stat named {};
  if (::stat(FLockPath.constData(), &named) != 0 || named.st_ino != held.st_ino ||
      named.st_dev != held.st_dev)
    return TLock::Busy;
  // Who holds it, for a later start that cannot reach this one and tells the user so.
  const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
  if (::ftruncate(lock.Get(), 0) != 0 ||
      ::pwrite(lock.Get(), pid.constData(), size_t(pid.size()), 0) != pid.size())
    qWarning("hand-over: the lock file holds no process id");
  FLock.Reset(lock.Release());
  return TLock::Taken;
}

TLocalHandOverChannel::TReach TLocalHandOverChannel::Connect(TFd& aSocket) {
  // Only a socket this user made is reached; anything else there is not (yet) a first start.
  struct stat info {};
  if (::lstat(FSocketPath.constData(), &info) != 0 || !S_ISSOCK(info.st_mode)) return TReach::Refused;
  if (info.st_uid != ::geteuid()) return TReach::Foreign;
  aSocket.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (aSocket.Get() < 0) return TReach::Error;
  const timeval wait{kConnectWaitSec, 0};
  ::setsockopt(aSocket.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  int result = 0;
  do {
    result = ::connect(aSocket.Get(), reinterpret_cast<const sockaddr*>(&FAddress), FAddressLength);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno == ECONNREFUSED || errno == ENOENT ? TReach::Refused : TReach::Error;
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

QByteArray HandOverFolder(QString* aWhy) {
  const auto fail = [aWhy](const QString& aText) {
    if (aWhy) *aWhy = aText;
    return QByteArray();
  };
  const bool scoped = !qgetenv("MORVANE_HANDOVER_SCOPE").isEmpty();
  // The same place from every session of the user, whatever its environment says: a folder
  // in the user's home, which lives as long as the user (a runtime folder goes with the
  // last session, while the program may go on).
  QByteArray folder;
  int error = 0;
  const QByteArray home = ChannelHome(scoped);
  if (home.startsWith('/')) {
    ::mkdir((home + "/.cache").constData(), 0700);
    folder = home + "/.cache/morvane";
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
      error = errno;
      folder.clear();
    } else if (folder.size() + 1 + kShortFileName > kSocketPathRoom) {
      error = ENAMETOOLONG;
      folder.clear();
    }
  } else {
    error = ENOENT;
  }
  if (folder.isEmpty()) {
    const QString where = QFile::decodeName(home + "/.cache/morvane");
    if (scoped)
      return fail(QStringLiteral("не удалось создать папку «%1»: ").arg(where) + SystemError(error));
    // A user whose home cannot hold it (none, read-only, too long a path for a socket)
    // keeps it in the shared temporary folder, under a name of its user id.
    folder = "/tmp/morvane-" + QByteArray::number(qulonglong(::geteuid()));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
      return fail(QStringLiteral("не удалось создать папку «%1»: ").arg(QFile::decodeName(folder)) +
                  SystemError(errno));
  }
  if (!IsPrivateFolder(folder, true))
    return fail(QStringLiteral("папка «%1» — ссылка или принадлежит другому пользователю")
                    .arg(QFile::decodeName(folder)));
  return folder;
}

QByteArray HandOverSocketPath(const QString& aName, QString* aWhy) {
  const QByteArray folder = HandOverFolder(aWhy);
  if (folder.isEmpty()) return folder;
  // The name without its user part (the folder is the user's own), one file per machine and
  // scope.
  const QByteArray prefix = "morvane-handover/" + QByteArray::number(qulonglong(::geteuid())) + '/';
  QByteArray base = MachineKey() + '-' + HandOverSocketName(aName).mid(prefix.size()).replace('/', '-');
  if (folder.size() + 1 + base.size() + 5 > kSocketPathRoom)
    base = QCryptographicHash::hash(base, QCryptographicHash::Sha1).toHex().left(kShortFileName - 5);
  return folder + '/' + base + ".sock";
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
