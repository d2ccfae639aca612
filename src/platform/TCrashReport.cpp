#include "platform/TCrashReport.h"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include "platform/TVersionRecord.h"

void TCrashException::SetHeaderField(const QString& aName, const QString& aValue) {
  for (auto& field : BugReportHeader) {
    if (field.first == aName) {
      field.second = aValue;
      return;
    }
  }
  BugReportHeader.append({aName, aValue});
}

QString TCrashException::HeaderField(const QString& aName) const {
  for (const auto& field : BugReportHeader) {
    if (field.first == aName) return field.second;
  }
  return {};
}

namespace {

using namespace std::chrono_literals;

std::atomic<TCrashHandler> gHandler{nullptr};

// Settings changed at run time; a crashing thread only waits a moment for them.
std::timed_mutex gSettingsLock;
QString gSubject;
QString gFolder;

// Set once a fatal report is under way: a second fatal event (abort() after the
// terminate handler, a crash inside the report) ends the process without another one.
std::atomic<bool> gFatalBusy{false};

class TFileReportWriter final : public TCrashReportWriter {
 public:
  QString Write(const TCrashException& aException) override {
    QString folder = aException.ReportFolder;
    if (folder.isEmpty()) {
      std::unique_lock lock(gSettingsLock, 200ms);
      if (lock.owns_lock()) folder = gFolder;
    }
    if (folder.isEmpty()) return {};
    if (!QDir().mkpath(folder)) return {};
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    static std::atomic<int> counter{0};
    const QString name = folder + QStringLiteral("bugreport-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                         QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') +
                         QString::number(counter.fetch_add(1)) + QStringLiteral(".txt");
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
    const QByteArray text = CrashReportText(aException).toUtf8();
    const bool ok = file.write(text) == text.size() && file.flush();
    file.close();
    return ok ? name : QString();
  }
};

TFileReportWriter gFileWriter;
std::atomic<TCrashReportWriter*> gWriter{&gFileWriter};

QString Demangle(const char* aName) {
  if (!aName) return QStringLiteral("unknown");
  int status = 0;
  char* plain = abi::__cxa_demangle(aName, nullptr, nullptr, &status);
  QString result = QString::fromLatin1(status == 0 && plain ? plain : aName);
  std::free(plain);
  return result;
}

// Class and message of the exception being handled (call inside a catch block or the
// terminate handler).
void DescribeCurrentException(QString& aClass, QString& aMessage) {
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    aClass = QStringLiteral("std::terminate");
    aMessage = QStringLiteral("terminate called without an active exception");
    return;
  }
  aClass =
      Demangle(abi::__cxa_current_exception_type() ? abi::__cxa_current_exception_type()->name() : nullptr);
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    aMessage = QString::fromUtf8(e.what());
  } catch (...) {
    aMessage = QStringLiteral("unknown exception");
  }
}

const char* SignalName(int aSig) {
  switch (aSig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The report is built with Qt strings and files inside the handler: it needs room.
constexpr size_t kAltStackBytes = 256 * 1024;

void OnFatalSignal(int aSig, siginfo_t* aInfo, void*) {
  if (!gFatalBusy.exchange(true)) {
    // A report that hangs (a lock held by the crashed code) must not keep the process
    // alive: the alarm's default action ends it.
    ::alarm(10);
    const QString name = QLatin1String(SignalName(aSig));
    QString cls = name;
    QString message;
    if (aSig == SIGSEGV || aSig == SIGBUS) {
      cls = QStringLiteral("EAccessViolation");
      message =
          QStringLiteral("Access violation at address %1 (%2)")
              .arg(QStringLiteral("0x") +
                       QString::number(reinterpret_cast<quintptr>(aInfo ? aInfo->si_addr : nullptr), 16),
                   name);
    } else {
      message = QStringLiteral("Fatal signal %1 (%2)").arg(aSig).arg(name);
    }
    ReportException(cls, message, true);
  }
  ::signal(aSig, SIG_DFL);
  ::raise(aSig);
}

void OnTerminate() {
  if (!gFatalBusy.exchange(true)) {
    QString cls, message;
    DescribeCurrentException(cls, message);
    ReportException(cls, message, true);
  }
  std::abort();
}

}  // namespace

void RegisterCrashHandler(TCrashHandler aHandler) {
  gHandler.store(aHandler);
}

void SetCrashReportSubject(const QString& aSubject) {
  std::lock_guard lock(gSettingsLock);
  gSubject = aSubject;
}

QString CrashReportSubject() {
  std::unique_lock lock(gSettingsLock, 200ms);
  return lock.owns_lock() ? gSubject : QString();
}

void SetCrashReportFolder(const QString& aFolder) {
  std::lock_guard lock(gSettingsLock);
  gFolder = aFolder;
}

QString CrashReportText(const TCrashException& aException) {
  QString text = QStringLiteral("MorvaneTorrent crash report\n\n");
  for (const auto& field : aException.BugReportHeader)
    text += field.first + QStringLiteral(": ") + field.second + QLatin1Char('\n');
  text += QStringLiteral("\nmessage:\n") + aException.ExceptMsg;
  if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
  text += QStringLiteral("\nsubject: ") + aException.MailSubject + QLatin1Char('\n');
  return text;
}

TCrashReportWriter& CrashReportWriter() {
  return *gWriter.load(std::memory_order_acquire);
}

void SetCrashReportWriter(TCrashReportWriter* aWriter) {
  gWriter.store(aWriter ? aWriter : &gFileWriter, std::memory_order_release);
}

QString ReportException(const QString& aClass, const QString& aMessage, bool aFatal) {
  TCrashException e;
  e.ExceptClass = aClass;
  e.ExceptMessage = aMessage;
  e.Fatal = aFatal;
  e.ExceptMsg = aMessage;
  e.AutoSend = true;
  e.MailSubject = CrashReportSubject();
  e.SetHeaderField(QStringLiteral("date/time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
  e.SetHeaderField(QStringLiteral("executable"), QCoreApplication::applicationFilePath());
  try {
    e.SetHeaderField(QStringLiteral("version"), VersionRecord().Read().fileVersion);
  } catch (...) {
  }
  e.SetHeaderField(QStringLiteral("process id"), QString::number(::getpid()));
  e.SetHeaderField(QStringLiteral("thread id"),
                   QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId())));
  e.SetHeaderField(QStringLiteral("exception class"), aClass);
  e.SetHeaderField(QStringLiteral("exception message"), aMessage);
  e.SetHeaderField(QStringLiteral("fatal"), aFatal ? QStringLiteral("yes") : QStringLiteral("no"));

  if (TCrashHandler handler = gHandler.load()) {
    try {
      handler(e);
    } catch (...) {
    }
  }
  e.SetHeaderField(QStringLiteral("repeat"), e.AutoSend ? QStringLiteral("no") : QStringLiteral("yes"));
  if (!e.AutoSend && !aFatal) return {};  // a burst of the same trouble keeps its first report only
  const QString file = CrashReportWriter().Write(e);
  if (aFatal) {
    const QByteArray line = (file.isEmpty() ? QStringLiteral("crash report could not be written\n")
                                            : QStringLiteral("crash report written to %1\n").arg(file))
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  }
  return file;
}

QString ReportCurrentException(bool aFatal) {
  QString cls, message;
  DescribeCurrentException(cls, message);
  return ReportException(cls, message, aFatal);
}

void InstallCrashHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    static char altStack[kAltStackBytes];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    for (int sig : kFatalSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = OnFatalSignal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(OnTerminate);
  });
}

bool TCrashThreadGuard::ThreadHasAltStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

TCrashThreadGuard::TCrashThreadGuard() {
  if (ThreadHasAltStack()) return;
  const size_t size = std::max<size_t>(kAltStackBytes, size_t(MINSIGSTKSZ));
  void* stack = std::malloc(size);
  if (!stack) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    std::free(stack);
    return;
  }
  FStack = stack;
}

TCrashThreadGuard::~TCrashThreadGuard() {
  if (!FStack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  std::free(FStack);
}
