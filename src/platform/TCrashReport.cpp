/*
 * Builds and writes crash reports on two paths. Exceptions, through ReportException,
 * ReportCurrentException and the terminate handler, fill a TCrashException with header fields; an
 * optional registered handler may change it, and the installed writer (by default a file in the
 * exception's or the configured folder) saves CrashReportText. A fatal signal cannot allocate or
 * block on a lock, so its inputs (trace, folders, subject, version, UTC offset) are copied in
 * advance into double-buffered fixed texts, and the handler composes the same layout in static
 * buffers with raw system calls. InstallCrashHandlers must run first, and gFatalBusy lets only the
 * first fatal event write a report.
 */
#include "platform/TCrashReport.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

// An existing name keeps its place and gets the new value; a new name is appended, so the order of
// first setting is the order of lines in the report.
void TCrashException::SetHeaderField(const QString& aName, const QString& aValue) {
  for (auto& field : BugReportHeader) {
    if (field.first == aName) {
      field.second = aValue;
      return;
    }
  }
  BugReportHeader.append({aName, aValue});
}

// The first field with that name wins; an absent name gives an empty string.
QString TCrashException::HeaderField(const QString& aName) const {
  for (const auto& field : BugReportHeader) {
    if (field.first == aName) return field.second;
  }
  return {};
}

namespace {

using namespace std::chrono_literals;

// Atomic so the terminate path can read it without locking while another thread registers.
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
      // Waits at most 200 ms; if the settings lock is not obtained the folder stays empty and
      // nothing is written.
      std::unique_lock lock(gSettingsLock, 200ms);
      if (lock.owns_lock()) folder = gFolder;
    }
    if (folder.isEmpty()) return {};
    if (!QDir().mkpath(folder)) return {};
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    // The timestamp to the millisecond, the pid and this counter together keep two reports in the
    // same millisecond apart; NewOnly refuses an existing file instead of overwriting it.
    static std::atomic<int> counter{0};
    const QString name = folder + QStringLiteral("bugreport-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                         QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') +
                         QString::number(counter.fetch_add(1)) + QStringLiteral(".txt");
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
    const QByteArray text = CrashReportText(aException).toUtf8();
    // A short write or failed flush returns an empty path, though the partial file stays on disk.
    const bool ok = file.write(text) == text.size() && file.flush();
    file.close();
    return ok ? name : QString();
  }
};

TFileReportWriter gFileWriter;
std::atomic<TCrashReportWriter*> gWriter{&gFileWriter};

// __cxa_demangle returns malloc'd memory, hence std::free; on any failure the raw mangled name is
// used as it stands.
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
  // Rethrowing is the only way to reach what(); exceptions not derived from std::exception get a
  // fixed message.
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

// The signals InstallCrashHandlers routes to OnFatalSignal.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The handler writes with a few kilobytes of its own: room for them on the alternate stack.
constexpr size_t kAltStackBytes = 256 * 1024;

// ---- what a fatal report needs, prepared before any crash ----

// A text the signal handler can read while another thread replaces it: the writer fills
// the idle copy and then publishes it. Writers stop once a fatal report is under way, so
// the copy the handler reads is never written meanwhile.
template <size_t N>
class TSafeText {
 public:
  void Set(const char* aData, size_t aSize) {
    std::lock_guard lock(FWriters);
    // Once a fatal report has started, writes are dropped, so the buffer the handler reads cannot
    // change under it.
    if (gFatalBusy.load()) return;
    // Writes go to the buffer not published; the release store then publishes it, so a reader's
    // acquire load sees the full contents. Example: FCurrent 0, Set fills FText[1] and FSize[1],
    // then FCurrent becomes 1. Text beyond N bytes is cut off.
    const int idle = 1 - FCurrent.load(std::memory_order_relaxed);
    const size_t size = std::min(aSize, N);
    if (size > 0) std::memcpy(FText[idle], aData, size);
    FSize[idle] = size;
    FCurrent.store(idle, std::memory_order_release);
  }
  void Set(const QByteArray& aText) { Set(aText.constData(), size_t(aText.size())); }
  const char* Data() const { return FText[FCurrent.load(std::memory_order_acquire)]; }
  size_t Size() const { return FSize[FCurrent.load(std::memory_order_acquire)]; }

 private:
  std::mutex FWriters;
  char FText[2][N] = {};
  size_t FSize[2] = {0, 0};
  std::atomic<int> FCurrent{0};
};

// These sizes bound what a fatal report can carry: at most 64 KiB of trace, 2 KiB of subject, 256
// bytes of version.
TSafeText<64 * 1024> gFatalTrace;
TSafeText<4096> gFatalFolder;     // given by the handler's owner
TSafeText<4096> gFallbackFolder;  // SetCrashReportFolder
TSafeText<2048> gFatalSubject;
TSafeText<256> gFatalVersion;
// Captured once at install; the handler cannot consult the time zone database, so local times in
// fatal reports always use the offset from that moment.
std::atomic<long> gUtcOffsetSeconds{0};
std::atomic<int> gFatalCounter{0};

// A text put together in a fixed buffer, without allocating.
class TFixedText {
 public:
  TFixedText(char* aBuffer, size_t aCapacity) : FBuf(aBuffer), FCap(aCapacity) {}
  TFixedText& Add(const char* aData, size_t aSize) {
    // FLen + 1 < FCap keeps one byte for the NUL written after every Add; text past the capacity
    // is dropped silently.
    for (size_t i = 0; i < aSize && FLen + 1 < FCap; ++i) FBuf[FLen++] = aData[i];
    FBuf[FLen] = '\0';
    return *this;
  }
  TFixedText& Add(const char* aText) { return Add(aText, std::strlen(aText)); }
  // A number in decimal (aWidth: zero-padded to at least that many digits).
  TFixedText& Number(unsigned long long aValue, int aWidth = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + aValue % 10);
      aValue /= 10;
    } while (aValue > 0 && n < 24);
    while (n < aWidth && n < 24) digits[n++] = '0';
    while (n > 0) Add(&digits[--n], 1);
    return *this;
  }
  // Lowercase, no prefix and no padding: Hex(255) appends "ff".
  TFixedText& Hex(unsigned long long aValue) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[aValue & 0xf];
      aValue >>= 4;
    } while (aValue > 0 && n < 20);
    while (n > 0) Add(&digits[--n], 1);
    return *this;
  }
  const char* Data() const { return FBuf; }
  size_t Size() const { return FLen; }

 private:
  char* FBuf;
  size_t FCap;
  size_t FLen = 0;
};

// Calendar date of a count of days since 1970-01-01 (H. Hinnant's days-to-civil).
void CivilFromDays(long long aDays, long long& aYear, unsigned& aMonth, unsigned& aDay) {
  // Shifts to a calendar whose year starts in March, so the leap day ends a year, and splits into
  // 400-year eras of 146097 days. Traced for day 0: era 4, day of era 135080, year of era 369, day
  // of year 306, mp 10, giving day 1, month 1, year 369 + 1600 + 1 = 1970.
  aDays += 719468;
  const long long era = (aDays >= 0 ? aDays : aDays - 146096) / 146097;
  const unsigned doe = unsigned(aDays - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  aDay = doy - (153 * mp + 2) / 5 + 1;
  aMonth = mp < 10 ? mp + 3 : mp - 9;
  aYear = (long long)yoe + era * 400 + (aMonth <= 2 ? 1 : 0);
}

// The local time now, in the time zone of the start.
struct TLocalNow {
  long long year;
  unsigned month, day, hour, minute, second, msec;
};
TLocalNow LocalNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const long long local = (long long)ts.tv_sec + gUtcOffsetSeconds.load();
  long long days = local / 86400;
  long long rest = local % 86400;
  // Floors toward earlier days for times before 1970: local -1 becomes day -1 with rest 86399,
  // that is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  TLocalNow now{};
  CivilFromDays(days, now.year, now.month, now.day);
  now.hour = unsigned(rest / 3600);
  now.minute = unsigned(rest / 60 % 60);
  now.second = unsigned(rest % 60);
  now.msec = unsigned(ts.tv_nsec / 1000000);
  return now;
}

// The report of a fatal signal, as CrashReportText lays it out. Async-signal-safe.
size_t ComposeFatalReport(int aSig, const void* aAddress, const TLocalNow& aNow, char* aBuffer,
                          size_t aSize) {
  const char* name = SignalName(aSig);
  // SIGSEGV and SIGBUS are reported as an access violation at the faulting address from si_addr;
  // other signals by number and name.
  const bool access = aSig == SIGSEGV || aSig == SIGBUS;
  char messageBuf[160];
  TFixedText message(messageBuf, sizeof messageBuf);
  if (access)
    message.Add("Access violation at address 0x")
        .Hex(reinterpret_cast<uintptr_t>(aAddress))
        .Add(" (")
        .Add(name)
        .Add(")");
  else
    message.Add("Fatal signal ").Number(unsigned(aSig)).Add(" (").Add(name).Add(")");

  TFixedText t(aBuffer, aSize);
  t.Add("MorvaneTorrent crash report\n\n");
  t.Add("date/time: ").Number((unsigned long long)aNow.year, 4).Add("-").Number(aNow.month, 2).Add("-");
  t.Number(aNow.day, 2).Add("T").Number(aNow.hour, 2).Add(":").Number(aNow.minute, 2).Add(":");
  t.Number(aNow.second, 2).Add(".").Number(aNow.msec, 3).Add("\n");
  char exe[1024];
  // readlink writes no NUL, so the length is passed explicitly; a failure gives an empty
  // executable field, and a longer path is cut at 1024 bytes.
  const ssize_t exeSize = ::readlink("/proc/self/exe", exe, sizeof exe);
  t.Add("executable: ").Add(exe, exeSize > 0 ? size_t(exeSize) : 0).Add("\n");
  t.Add("version: ").Add(gFatalVersion.Data(), gFatalVersion.Size()).Add("\n");
  t.Add("process id: ").Number((unsigned long long)::getpid()).Add("\n");
  t.Add("thread id: ").Number((unsigned long long)::syscall(SYS_gettid)).Add("\n");
  t.Add("exception class: ").Add(access ? "EAccessViolation" : name).Add("\n");
  t.Add("exception message: ").Add(message.Data(), message.Size()).Add("\n");
  t.Add("fatal: yes\n");
  // The prepared trace is added exactly as given, with no newline of its own, between the fatal
  // and repeat lines.
  t.Add(gFatalTrace.Data(), gFatalTrace.Size());
  t.Add("repeat: no\n");
  t.Add("\nmessage:\n").Add(message.Data(), message.Size()).Add(".\r\n");
  if (access) t.Add("(class:EAccessViolation)\n");
  t.Add("\nsubject: ").Add(gFatalSubject.Data(), gFatalSubject.Size()).Add("\n");
  return t.Size();
}

// Makes every missing level of aFolder (a NUL-terminated path). Async-signal-safe.
void MakeFolders(char* aFolder) {
  for (char* p = aFolder + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(aFolder, 0700);
    *p = '/';
  }
  ::mkdir(aFolder, 0700);
}

// Retries on EINTR and gives up on any other error or a zero-byte write.
void WriteAll(int aFd, const char* aData, size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::write(aFd, aData, aSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    aData += n;
    aSize -= size_t(n);
  }
}

// Writes the report file and says where on stderr. Async-signal-safe.
void WriteFatalReport(int aSig, const void* aAddress) {
  // Static buffers avoid allocation and keep a large frame off the alternate stack; gFatalBusy
  // lets only one report use them.
  static char report[96 * 1024];
  static char path[4608];
  const TLocalNow now = LocalNow();
  const size_t size = ComposeFatalReport(aSig, aAddress, now, report, sizeof report);

  // The owner's folder is preferred; the one from SetCrashReportFolder is used only when that one
  // is empty.
  const TSafeText<4096>& chosen = gFatalFolder.Size() > 0 ? gFatalFolder : gFallbackFolder;
  bool written = false;
  size_t folderSize = std::min(chosen.Size(), sizeof path - 1);
  if (folderSize > 0) {
    std::memcpy(path, chosen.Data(), folderSize);
    path[folderSize] = '\0';
    while (folderSize > 1 && path[folderSize - 1] == '/') path[--folderSize] = '\0';
    MakeFolders(path);
    // The name is written right after the folder in the same buffer; a name too long for it is cut
    // off, leaving a shorter path.
    TFixedText name(path + folderSize, sizeof path - folderSize);
    name.Add("/bugreport-").Number((unsigned long long)now.year, 4).Number(now.month, 2).Number(now.day, 2);
    name.Add("-")
        .Number(now.hour, 2)
        .Number(now.minute, 2)
        .Number(now.second, 2)
        .Add("-")
        .Number(now.msec, 3);
    name.Add("-").Number((unsigned long long)::getpid()).Add("-");
    name.Number((unsigned long long)gFatalCounter.fetch_add(1)).Add(".txt");
    // O_EXCL never overwrites an existing report, and 0600 keeps it readable by the owner only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      WriteAll(fd, report, size);
      // Only a failed open or close counts as unwritten; a short write inside WriteAll is not
      // noticed.
      written = ::close(fd) == 0;
    }
  }
  if (written) {
    static const char kWritten[] = "crash report written to ";
    WriteAll(STDERR_FILENO, kWritten, sizeof kWritten - 1);
    WriteAll(STDERR_FILENO, path, std::strlen(path));
    WriteAll(STDERR_FILENO, "\n", 1);
  } else {
    static const char kNotWritten[] = "crash report could not be written\n";
    WriteAll(STDERR_FILENO, kNotWritten, sizeof kNotWritten - 1);
  }
}

// Only the first fatal event writes a report. Every call then restores the default action and
// raises the signal again, so the process ends with the original signal and its usual exit status.
void OnFatalSignal(int aSig, siginfo_t* aInfo, void*) {
  if (!gFatalBusy.exchange(true)) {
    // A report that still hangs must not keep the process alive: the alarm's default action
    // ends it.
    ::alarm(10);
    WriteFatalReport(aSig, aInfo ? aInfo->si_addr : nullptr);
  }
  ::signal(aSig, SIG_DFL);
  ::raise(aSig);
}

// The terminate path uses the Qt report, which may allocate since it is not in signal context; the
// abort that follows raises SIGABRT, which OnFatalSignal sees with gFatalBusy already set and so
// writes no second report.
void OnTerminate() {
  if (!gFatalBusy.exchange(true)) {
    QString cls, message;
    DescribeCurrentException(cls, message);
    ReportException(cls, message, true);
  }
  std::abort();
}

}  // namespace

// Storing nullptr removes the handler.
void RegisterCrashHandler(TCrashHandler aHandler) {
  gHandler.store(aHandler);
}

void SetCrashReportSubject(const QString& aSubject) {
  std::lock_guard lock(gSettingsLock);
  gSubject = aSubject;
  // The UTF-8 copy for fatal reports is updated under the same lock, so both texts change
  // together.
  gFatalSubject.Set(aSubject.toUtf8());
}

QString CrashReportSubject() {
  // Waits at most 200 ms and then answers with an empty subject.
  std::unique_lock lock(gSettingsLock, 200ms);
  return lock.owns_lock() ? gSubject : QString();
}

void SetCrashReportFolder(const QString& aFolder) {
  std::lock_guard lock(gSettingsLock);
  gFolder = aFolder;
  // encodeName gives the file system's byte form, which the signal handler passes unchanged to
  // mkdir and open.
  gFallbackFolder.Set(QFile::encodeName(aFolder));
}

void SetFatalReportTrace(const QByteArray& aLines) {
  gFatalTrace.Set(aLines);
}

// Needs no settings lock: TSafeText serialises its own writers.
void SetFatalReportFolder(const QString& aFolder) {
  gFatalFolder.Set(QFile::encodeName(aFolder));
}

// Composes a fatal report with the current time into a buffer the size the handler uses, without
// writing a file or touching gFatalBusy.
QByteArray FatalReportTextForTest(int aSig, const void* aAddress) {
  QByteArray text(96 * 1024, '\0');
  const size_t size = ComposeFatalReport(aSig, aAddress, LocalNow(), text.data(), size_t(text.size()));
  text.truncate(qsizetype(size));
  return text;
}

// Header fields appear in their stored order; a message without a final newline gets one before
// the subject line.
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
  // Passing nullptr brings back the file writer.
  gWriter.store(aWriter ? aWriter : &gFileWriter, std::memory_order_release);
}

// ExceptMsg starts as the plain message; a registered handler may rewrite it, change the subject,
// or clear AutoSend.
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
  // If reading the version throws, the version field is simply absent.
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

  // Exceptions from the handler are swallowed, so a faulty handler cannot stop the report.
  if (TCrashHandler handler = gHandler.load()) {
    try {
      handler(e);
    } catch (...) {
    }
  }
  // A handler that clears AutoSend marks the report a repeat; repeats that are not fatal are never
  // written, while fatal ones always are.
  e.SetHeaderField(QStringLiteral("repeat"), e.AutoSend ? QStringLiteral("no") : QStringLiteral("yes"));
  if (!e.AutoSend && !aFatal) return {};  // a burst of the same trouble keeps its first report only
  const QString file = CrashReportWriter().Write(e);
  // Only fatal reports say on stderr where they went, matching the message of the signal path.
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
  // Runs once per process. sigaltstack applies only to the calling thread, so other threads need a
  // TCrashThreadGuard to report a stack overflow.
  std::call_once(once, [] {
    static char altStack[kAltStackBytes];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    for (int sig : kFatalSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = OnFatalSignal;
      // SA_ONSTACK lets a report be written after a stack overflow; SA_RESETHAND restores the
      // default action on entry, so the same signal arriving again during the report ends the
      // process at once.
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(OnTerminate);
    gUtcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    try {
      gFatalVersion.Set(VersionRecord().Read().fileVersion.toUtf8());
    } catch (...) {
    }
  });
}

// True when the calling thread already has an enabled alternate stack.
bool TCrashThreadGuard::ThreadHasAltStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// A thread that already has a stack keeps it, and the guard then owns nothing; otherwise it
// installs a malloc'd stack of at least kAltStackBytes and MINSIGSTKSZ. On any failure the thread
// is left as it was.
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

// Disables the stack before freeing it, so no signal lands on freed memory; only a stack this
// guard installed is touched.
TCrashThreadGuard::~TCrashThreadGuard() {
  if (!FStack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  std::free(FStack);
}
