// The crash-report layer: every exception that would end a thread or cross the event loop,
// and the fatal signals, written as a report file.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The crash-report layer. Every exception that would end a thread or cross the event
// loop, std::terminate and the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// handled on the thread's alternate stack, see TCrashThreadGuard) come here. The registered handler fills the
// report (trace points, the message shown, the subject); the report is then written as a text file into the
// per-user folder. Nothing is ever sent over the network.

// One exception or fatal signal on its way into a report.
struct TCrashException {
  QString ExceptClass;    // C++ type name; a SIGSEGV or SIGBUS is an "EAccessViolation"
  QString ExceptMessage;  // what() or the signal's description
  bool Fatal = false;     // the process ends after the report
  // Header fields in order; SetHeaderField adds a field or replaces its value.
  QList<QPair<QString, QString>> BugReportHeader;
  QString ExceptMsg;      // the message the report shows; starts as ExceptMessage
  bool AutoSend = false;  // on: a fresh report; off: a quick repeat that is not kept (unless fatal)
  QString MailSubject;    // the report subject; starts as CrashReportSubject()
  QString ReportFolder;   // where the file goes; empty: the folder of SetCrashReportFolder()

  void SetHeaderField(const QString& aName, const QString& aValue);
  QString HeaderField(const QString& aName) const;
};

// The one handler, run on the thread where the exception happened. It must not block for
// long: a fatal report runs inside a signal handler.
using TCrashHandler = void (*)(TCrashException& aException);
void RegisterCrashHandler(TCrashHandler aHandler);

void SetCrashReportSubject(const QString& aSubject);
QString CrashReportSubject();
void SetCrashReportFolder(const QString& aFolder);

// The text of a report file: the header fields, then the message and the subject.
QString CrashReportText(const TCrashException& aException);

// Keeps a finished report. The real one writes a file
// "bugreport-<yyyyMMdd-HHmmss-zzz>-<pid>.txt" into the report folder (made when missing);
// tests install a fake with SetCrashReportWriter(). Answers the file written, or empty.
class TCrashReportWriter {
 public:
  virtual ~TCrashReportWriter() = default;
  virtual QString Write(const TCrashException& aException) = 0;
};
TCrashReportWriter& CrashReportWriter();
void SetCrashReportWriter(TCrashReportWriter* aWriter);

// Builds a report for one exception: the standard header fields, the handler, the writer.
// Answers the file written, or empty when none was kept.
QString ReportException(const QString& aClass, const QString& aMessage, bool aFatal);
// Inside a catch block: reports the exception being handled.
QString ReportCurrentException(bool aFatal = false);

// Runs aBody; an exception that leaves it is reported instead of passed on. Used by
// QApplication::notify and by every thread body.
//   bool ok = CatchAndReport([&] { result = QApplication::notify(r, e); });
template <class F>
bool CatchAndReport(F&& aBody) noexcept {
  try {
    aBody();
    return true;
  } catch (...) {
    try {
      ReportCurrentException(false);
    } catch (...) {
    }
    return false;
  }
}

// Installs the terminate handler and the fatal-signal handlers (once; later calls do
// nothing). main calls it first thing; test programs normally do not.
//
// A fatal signal may come in the middle of malloc or of a lock the crashed code held, so
// its report is written from the handler with async-signal-safe calls only (open, write,
// close, mkdir; numbers and times formatted by hand, no allocation). Everything else the
// report holds is prepared beforehand, as it changes:
//   the header fields of the trace (SetFatalReportTrace), the report folder
//   (SetFatalReportFolder, else the one of SetCrashReportFolder), the subject
//   (SetCrashReportSubject), the program file, its version and the time zone (at install).
// The std::terminate report, which is no signal, still takes the full path above.
void InstallCrashHandlers();

// The header lines of the trace as they stand now, "name: value\n" each in UTF-8; a
// fatal report carries them after the fixed fields. Cut at 64 KiB.
void SetFatalReportTrace(const QByteArray& aLines);
// The folder a fatal report goes into (made then, when missing); empty: the folder of
// SetCrashReportFolder.
void SetFatalReportFolder(const QString& aFolder);
// The report text a fatal signal would write now, built by the signal handler's own code
// (for tests; aSig and aAddress as the handler would get them). Not async-signal-safe
// itself, only what it calls.
QByteArray FatalReportTextForTest(int aSig, const void* aAddress);

// Gives the calling thread an alternate signal stack of its own for as long as the guard
// lives. The fatal-signal handlers run on it, so a crash on this thread (a stack overflow
// included) still leaves a report; without one the process dies silently. Every thread
// body that the program starts declares one first:
//
//   QThread::create([] {
//     TCrashThreadGuard crashGuard;
//     CatchAndReport([] { ... });
//   });
//
// A thread that already has an alternate stack (the main thread after
// InstallCrashHandlers, or one given by a sanitizer) keeps it.
class TCrashThreadGuard {
 public:
  TCrashThreadGuard();
  ~TCrashThreadGuard();
  TCrashThreadGuard(const TCrashThreadGuard&) = delete;
  TCrashThreadGuard& operator=(const TCrashThreadGuard&) = delete;

  // True when the calling thread has an alternate signal stack.
  static bool ThreadHasAltStack();

 private:
  void* FStack = nullptr;
};
