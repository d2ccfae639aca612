// A stand-in for a start of the program, driven by the hand-over and update tests.
//
//   handover_helper first [nowindow]  first start: prints "ready first=1 init=1 handle=<pid>",
//                                     then "msg <n> <w> <l> text=<block text>" per message;
//                                     ends when its standard input closes
//   handover_helper second <text>     later start: prints "second first=0 init=1 sent=1"
//   handover_helper squat <name> [mute] [lock]  holds the socket (a path, replaced when there,
//                                       else an abstract name) and listens, and the lock file
//                                       given with its process id in it (mute: only binds);
//                                       prints "squatting";
//                                     ends when its standard input closes
//   handover_helper folder            prints "folder=<the hand-over folder>" (or the reason)
//   handover_helper update-exit       starts a manual update check, ends with code 7 at once
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include "common/Updater.h"
#include "common/u_MMFClass.h"
#include "platform/THandOverChannel.h"
#include "platform/TWinMessages.h"

namespace {

class TMainWindowStandIn : public QObject {
 public:
  bool event(QEvent* aEvent) override {
    if (aEvent->type() != TWinMessageEvent::EventType()) return QObject::event(aEvent);
    const auto* message = static_cast<TWinMessageEvent*>(aEvent);
    const QString text = MDataHandling ? MDataHandling->GetDataStr() : QString();
    std::printf("msg %u %llu %lld text=%s\n", message->msg, static_cast<unsigned long long>(message->wParam),
                static_cast<long long>(message->lParam), text.toUtf8().constData());
    std::fflush(stdout);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);

  if (mode == QLatin1String("first")) {
    TMainWindowStandIn window;
    if (args.value(2) != QLatin1String("nowindow")) RegisterWindowClass(QStringLiteral("FMTFMain"), &window);
    MDataHandling = new TMDataHandling(quintptr(app.applicationPid()), QStringLiteral("WENDLORXE82"),
                                       QStringLiteral("FMTFMain"));
    std::printf("ready first=%d init=%d handle=%u\n", int(MDataHandling->FFirstFlag),
                int(MDataHandling->FinitFlag),
                MDataHandling->lpBaseAddress ? MDataHandling->lpBaseAddress->AppHandle : 0u);
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) app.quit();
    });
    const int code = app.exec();
    delete MDataHandling;
    MDataHandling = nullptr;
    return code;
  }

  if (mode == QLatin1String("second")) {
    TMDataHandling handling(1, QStringLiteral("WENDLORXE82"), QStringLiteral("FMTFMain"));
    bool sent = false;
    if (handling.FinitFlag && !handling.FFirstFlag) {
      handling.lpBaseAddress->sRegime = 4;
      sent = handling.SendDataStr(args.value(2));
    }
    std::printf("second first=%d init=%d sent=%d\n", int(handling.FFirstFlag), int(handling.FinitFlag),
                int(sent));
    std::fflush(stdout);
    return 0;
  }

  if (mode == QLatin1String("folder")) {
    QString why;
    std::printf("folder=%s%s\n", HandOverFolder(&why).constData(), why.toUtf8().constData());
    std::fflush(stdout);
    return 0;
  }

  if (mode == QLatin1String("squat")) {
    // Holds the socket given (a file, as a start that ends without tidying up leaves it, or
    // an abstract name) and listens, answering nobody.
    const QByteArray name = args.value(2).toLatin1();
    const bool path = name.startsWith('/');
    if (path) ::unlink(name.constData());
    const size_t length = size_t(qMin<qsizetype>(name.size(), 100));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (path ? 0 : 1), name.constData(), length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                         socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0)
      return 3;
    if (args.value(3) != QLatin1String("mute") && ::listen(fd, 4) != 0) return 3;
    if (!args.value(4).isEmpty()) {
      const int lock =
          ::open(QFile::encodeName(args.value(4)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) return 3;
      // As a first start does: its process id for a later start to name.
      const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
      if (::ftruncate(lock, 0) != 0 || ::write(lock, pid.constData(), size_t(pid.size())) != pid.size())
        return 3;
    }
    std::printf("squatting\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    ::close(fd);
    return 0;
  }

  if (mode == QLatin1String("update-exit")) {
    SetUpdateProductID(49);
    CheckUpdatesManual(nullptr);
    QTimer::singleShot(300, &app, [&] { app.exit(7); });
    return app.exec();
  }
  return 2;
}
