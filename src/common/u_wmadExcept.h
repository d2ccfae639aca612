// Trace points and the crash report: the process-wide store of trace points (twTrace, wTrace)
// and what a crash report carries.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

struct TCrashException;

// One named trace point.
struct twTracePoint {
  QString trName;       // the key, compared exactly
  QString trValue;      // the latest value
  qint64 trTime = 0;    // milliseconds from the store's creation to the latest change
  int trLogRegime = 0;  // 1 when the latest SetPt passed its log flag
  int trSituation = 0;  // 1 when created, +1 at every later SetPt; -1 for a deleted point
};

// The process-wide store of trace points. Start-up steps and user actions record where
// they are ("wLVL_Add" = "b_AddNewTorrent") and delete the point when done; a crash
// report carries every point left, in the order of first creation. With DebugRegime 1
// every change is echoed to the debugger output:
//   wTrace> Pt(1): wLVL_Add=b_AddNewTorrent(0:00:05)   ... Pt(2), Pt(3), then Pt(X) on delete
//
// SetPt and DeletePt may be called from any thread. The crash handler reads the points
// on the crashing thread: it never waits on a store held by that same thread (a crash
// inside SetPt) and waits only briefly on one held by another.
class twTrace {
 public:
  using TSecondsClock = qint64 (*)();

  twTrace();
  virtual ~twTrace() = default;

  virtual void SetPt(const QString& aptName, const QString& aValue, bool apLogFlag);
  virtual void DeletePt(const QString& aptName);
  // A copy of the named point; an empty record when there is none.
  virtual twTracePoint GetPtFromName(const QString& aptName) const;

  // "wTrace> Pt(<n|X|_>): name=value(<elapsed, long time format>)" for alRegime 1, else empty.
  QString TracePointToLogStr(int alRegime, const twTracePoint& aTrPt) const;

  // All points in creation order (waits for the store).
  std::vector<twTracePoint> Points() const;
  // The crash handler's copy: false when the store is held by this thread or stays held
  // by another for longer than aWait.
  bool TryCopyPoints(std::vector<twTracePoint>& aOut, std::chrono::milliseconds aWait) const;

  // The report subject ("MorvaneTorrent|<version>|<user>|<UTC time>").
  void SetBugReportName(const QString& aName);

  // Fills a report: trace points as header fields, the tidied message, and the repeat
  // rule (a report less than RepeatInterval seconds after the previous one is not sent
  // on its own).
  void HandleException(TCrashException& aException);

  bool SendRepeated() const { return Frepeated; }
  int RepeatInterval() const { return FRepeatInterval; }
  // The clock of the repeat rule (GetQPCSeconds unless a test sets another).
  void SetSecondsClock(TSecondsClock aClock) { FClock.store(aClock ? aClock : DefaultClock()); }

  std::atomic<int> DebugRegime{0};

 private:
  static TSecondsClock DefaultClock();
  void Echo(const twTracePoint& aPt) const;
  void PublishForFatalReport();

  QDateTime FHomeTime;
  QElapsedTimer FElapsed;
  const bool Frepeated = false;
  const int FRepeatInterval = 5;
  std::atomic<bool> FirstExceptFlag{true};
  std::atomic<qint64> LastTickCount{0};
  std::atomic<TSecondsClock> FClock;

  mutable std::timed_mutex FLock;
  mutable std::atomic<std::thread::id> FOwner{};
  std::vector<twTracePoint> items;
  QString FPublishedFolder;  // the report folder last handed to the fatal report
};

// The one store of the process; exists from before main until the end of the program.
extern twTrace* wTrace;

// The registered crash-report handler: does nothing when wTrace does not exist.
void wExceptHandler(TCrashException& aException);

// A message split into sentences, one per line:
//   "A. B." + "EAccessViolation" -> "A.\r\nB.\r\n(class:EAccessViolation)"
//   "A. B." + "EConvertError"    -> "A.\r\nB.\r\n"
//   ""      + "EAccessViolation" -> "(class:EAccessViolation)"
QString TidyExceptMessage(const QString& aMessage, const QString& aClassName);

// Whole seconds of a monotonic clock, at least 1.
qint64 GetQPCSeconds();
// The local date-time in UTC.
QDateTime LocalTimeToUTC(const QDateTime& aLocal);
