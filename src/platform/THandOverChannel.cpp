#include "platform/THandOverChannel.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace {

constexpr quint32 kBlockMagic = 0x4F48544Du;    // "MTHO"
constexpr quint32 kRequestMagic = 0x51484D54u;  // "TMHQ"
constexpr int kLockWaitMs = 5000;
constexpr int kProbeWaitMs = 1000;
constexpr int kReplyWaitMs = 3000;
constexpr int kMaxRequestBytes = 16 * 1024;
constexpr int kMaxClassNames = 16;
constexpr int kMaxClassNameLength = 256;

// The platform's own header in front of the caller's bytes.
struct TBlockHeader {
  quint32 magic;
  quint32 size;
  qint64 ownerPid;
};
static_assert(sizeof(TBlockHeader) == 16);

bool ProcessAlive(qint64 aPid) {
  if (aPid <= 0) return false;
  if (::kill(pid_t(aPid), 0) == 0) return true;
  return errno == EPERM;
}

QString SafeName(const QString& aName) {
  QString safe;
  for (const QChar ch : aName)
    safe += (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == u'_' ? ch : u'_';
  return safe.left(64);
}

QByteArray EncodeRequest(const THandOverRequest& aRequest) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << kRequestMagic << aRequest.msg << aRequest.wParam << aRequest.lParam << aRequest.classNames;
  QByteArray frame;
  QDataStream head(&frame, QIODevice::WriteOnly);
  head << quint32(payload.size());
  return frame + payload;
}

// -1: more bytes needed; 0: malformed; 1: aRequest filled.
int DecodeRequest(const QByteArray& aBuffer, THandOverRequest& aRequest) {
  if (aBuffer.size() < 4) return -1;
  QDataStream head(aBuffer);
  quint32 length = 0;
  head >> length;
  if (length > quint32(kMaxRequestBytes)) return 0;
  if (aBuffer.size() < qsizetype(4 + length)) return -1;
  QDataStream in(aBuffer.mid(4, length));
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  in >> magic >> aRequest.msg >> aRequest.wParam >> aRequest.lParam >> aRequest.classNames;
  if (in.status() != QDataStream::Ok || magic != kRequestMagic) return 0;
  if (aRequest.msg < kHandOverMsgFirst || aRequest.msg > kHandOverMsgLast) return 0;
  if (aRequest.classNames.size() > kMaxClassNames) return 0;
  for (const QString& name : aRequest.classNames)
    if (name.size() > kMaxClassNameLength) return 0;
  return 1;
}

// A folder that only this user can reach: a real directory (not a link), owned by this
// user, with no access for group or others.
bool PrivateFolder(const QString& aPath) {
  struct stat st {};
  const QByteArray path = QFile::encodeName(aPath);
  if (aPath.isEmpty() || !aPath.startsWith(QLatin1Char('/')) || ::lstat(path.constData(), &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Where the channel's files live: XDG_RUNTIME_DIR when it is private to this user, else
// "morvane-handover" in the user's own cache folder, made 0700 when missing. Anything else
// (a folder of the same name made by someone else, a link, a file) is never used.
// Empty when there is no such folder.
QString HandOverFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (PrivateFolder(runtime)) return runtime;
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty() || !cache.startsWith(QLatin1Char('/'))) return QString();
  QDir().mkpath(cache);
  const QString folder = cache + QStringLiteral("/morvane-handover");
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  return PrivateFolder(folder) ? folder : QString();
}

bool SameUserPeer(QLocalSocket* aSocket) {
#ifdef SO_PEERCRED
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(int(aSocket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
#else
  Q_UNUSED(aSocket);
  return true;
#endif
}

// The shared block: a file of this user's private folder mapped into every start. A file
// named by its own path cannot be mistaken for another user's or another folder's block, as
// System V keys made from inode numbers can.
class TMappedBlock {
 public:
  TMappedBlock() = default;
  TMappedBlock(const TMappedBlock&) = delete;
  TMappedBlock& operator=(const TMappedBlock&) = delete;
  ~TMappedBlock() {
    if (FData) ::munmap(FData, FSize);
    if (FFd >= 0) ::close(FFd);
  }

  // Maps aSize bytes of the file at aPath, made (0600, zeros) or grown when shorter. Only a
  // regular file of this user is taken.
  bool Map(const QString& aPath, int aSize) {
    const QByteArray path = QFile::encodeName(aPath);
    FFd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0) return false;
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (st.st_size < aSize && ::ftruncate(FFd, aSize) != 0) return false;
    void* data = ::mmap(nullptr, size_t(aSize), PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
    if (data == MAP_FAILED) return false;
    FData = data;
    FSize = size_t(aSize);
    return true;
  }
  void* Data() const { return FData; }

 private:
  int FFd = -1;
  void* FData = nullptr;
  size_t FSize = 0;
};

// ---------------------------------------------------------------------------------------

class TLocalHandOverChannel final : public QObject, public THandOverChannel {
 public:
  TOpen Open(const QString& aName, int aSize) override;
  unsigned char* Data() override;
  bool SendHandOver(const THandOverRequest& aRequest) override;
  void SetHandOverHandler(std::function<bool(const THandOverRequest&)> aHandler) override {
    FHandler = std::move(aHandler);
  }

 private:
  bool SocketAnswers() const;
  bool Listen();
  void ServeConnection(QLocalSocket* aSocket);
  void Claim();

  std::unique_ptr<TMappedBlock> FBlock;
  QLocalServer FServer;
  QString FSocketPath;
  int FSize = 0;
  bool FOpen = false;
  std::function<bool(const THandOverRequest&)> FHandler;
};

THandOverChannel::TOpen TLocalHandOverChannel::Open(const QString& aName, int aSize) {
  if (FOpen || aSize <= 0) return TOpen::Failed;
  const QString dir = HandOverFolder();
  if (dir.isEmpty()) return TOpen::Failed;
  const QString base = dir + QLatin1Char('/') + SafeName(aName);
  FSocketPath = base + QStringLiteral(".sock");
  FSize = aSize;

  // Two starts at the same moment decide one after the other.
  QLockFile lock(base + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockWaitMs)) return TOpen::Failed;

  const int total = int(sizeof(TBlockHeader)) + aSize;
  FBlock = std::make_unique<TMappedBlock>();
  if (!FBlock->Map(base + QStringLiteral(".shm"), total)) return TOpen::Failed;
  const auto* header = static_cast<const TBlockHeader*>(FBlock->Data());
  const bool valid = header->magic == kBlockMagic && header->size == quint32(aSize);
  if (valid && ProcessAlive(header->ownerPid) && SocketAnswers()) {
    FOpen = true;
    return TOpen::Opened;
  }
  // Left behind by a start that is gone: this one takes it over and is first now.
  Claim();
  if (!Listen()) return TOpen::Failed;
  FOpen = true;
  return TOpen::Created;
}

void TLocalHandOverChannel::Claim() {
  auto* bytes = static_cast<unsigned char*>(FBlock->Data());
  std::memset(bytes, 0, sizeof(TBlockHeader) + size_t(FSize));
  const TBlockHeader header{kBlockMagic, quint32(FSize), qint64(QCoreApplication::applicationPid())};
  std::memcpy(bytes, &header, sizeof(header));
}

unsigned char* TLocalHandOverChannel::Data() {
  if (!FOpen) return nullptr;
  return static_cast<unsigned char*>(FBlock->Data()) + sizeof(TBlockHeader);
}

bool TLocalHandOverChannel::SocketAnswers() const {
  QLocalSocket probe;
  probe.connectToServer(FSocketPath);
  const bool answers = probe.waitForConnected(kProbeWaitMs);
  probe.abort();
  return answers;
}

bool TLocalHandOverChannel::Listen() {
  QLocalServer::removeServer(FSocketPath);
  FServer.setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer.listen(FSocketPath)) return false;
  QObject::connect(&FServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = FServer.nextPendingConnection()) ServeConnection(socket);
  });
  return true;
}

void TLocalHandOverChannel::ServeConnection(QLocalSocket* aSocket) {
  QObject::connect(aSocket, &QLocalSocket::disconnected, aSocket, &QObject::deleteLater);
  if (!SameUserPeer(aSocket)) {
    aSocket->abort();
    aSocket->deleteLater();
    return;
  }
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(aSocket, &QLocalSocket::readyRead, aSocket, [this, aSocket, buffer] {
    *buffer += aSocket->readAll();
    THandOverRequest request;
    const int state = DecodeRequest(*buffer, request);
    if (state < 0) return;
    bool posted = false;
    if (state > 0 && FHandler) posted = FHandler(request);
    aSocket->write(posted ? "\1" : "\0", 1);
    aSocket->flush();
    aSocket->disconnectFromServer();
  });
}

bool TLocalHandOverChannel::SendHandOver(const THandOverRequest& aRequest) {
  if (!FOpen) return false;
  QLocalSocket socket;
  socket.connectToServer(FSocketPath);
  if (!socket.waitForConnected(kProbeWaitMs)) return false;
  socket.write(EncodeRequest(aRequest));
  socket.flush();
  // A local loop, not a blocking wait: the first start may live in this very process.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
  timer.start(kReplyWaitMs);
  while (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState && timer.isActive())
    loop.exec();
  char reply = 0;
  return socket.read(&reply, 1) == 1 && reply == 1;
}

// ---------------------------------------------------------------------------------------

struct TFakeBlock {
  QByteArray bytes;
  int users = 0;
  std::function<bool(const THandOverRequest&)>* handler = nullptr;
};

std::mutex gFakeMutex;
std::map<QString, TFakeBlock>& FakeBlocks() {
  static std::map<QString, TFakeBlock> blocks;
  return blocks;
}
std::map<QString, bool>& FakeUnusable() {
  static std::map<QString, bool> names;
  return names;
}

class TFakeHandOverChannel final : public THandOverChannel {
 public:
  ~TFakeHandOverChannel() override {
    if (FName.isEmpty()) return;
    std::lock_guard lock(gFakeMutex);
    TFakeBlock& block = FakeBlocks()[FName];
    if (block.handler == &FHandler) block.handler = nullptr;
    if (--block.users == 0) FakeBlocks().erase(FName);
  }
  TOpen Open(const QString& aName, int aSize) override {
    std::lock_guard lock(gFakeMutex);
    if (FakeUnusable()[aName]) return TOpen::Failed;
    FName = aName;
    TFakeBlock& block = FakeBlocks()[aName];
    const bool created = block.users++ == 0;
    if (created) {
      block.bytes = QByteArray(aSize, '\0');
      block.handler = &FHandler;
    }
    return created ? TOpen::Created : TOpen::Opened;
  }
  unsigned char* Data() override {
    if (FName.isEmpty()) return nullptr;
    std::lock_guard lock(gFakeMutex);
    return reinterpret_cast<unsigned char*>(FakeBlocks()[FName].bytes.data());
  }
  bool SendHandOver(const THandOverRequest& aRequest) override {
    std::function<bool(const THandOverRequest&)> handler;
    {
      std::lock_guard lock(gFakeMutex);
      auto it = FakeBlocks().find(FName);
      if (it == FakeBlocks().end() || !it->second.handler) return false;
      handler = *it->second.handler;
    }
    return handler ? handler(aRequest) : false;
  }
  void SetHandOverHandler(std::function<bool(const THandOverRequest&)> aHandler) override {
    FHandler = std::move(aHandler);
  }

 private:
  QString FName;
  std::function<bool(const THandOverRequest&)> FHandler;
};

std::mutex gFactoryMutex;
std::function<std::unique_ptr<THandOverChannel>()> gFactory;

}  // namespace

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

std::unique_ptr<THandOverChannel> CreateFakeHandOverChannel() {
  return std::make_unique<TFakeHandOverChannel>();
}

void SetFakeHandOverUnusable(const QString& aName, bool aUnusable) {
  std::lock_guard lock(gFakeMutex);
  FakeUnusable()[aName] = aUnusable;
}
