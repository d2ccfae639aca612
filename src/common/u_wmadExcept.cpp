/*
 * Keeps the process-wide trace-point store and fills crash reports from it. Each change to the
 * points happens under TOwnedLock, which records the holding thread. The change is echoed when
 * DebugRegime is 1 and republished through SetFatalReportTrace and SetFatalReportFolder, so a
 * fatal signal has nothing left to build. wExceptHandler, registered during static start-up by
 * TTraceInit, passes each report to HandleException. That method copies the points only when the
 * store is not held by the crashing thread, tidies the message, and applies the repeat-interval
 * rule for automatic sending.
 */
#include "common/u_wmadExcept.h"

#include <cstdlib>

#include <QLocale>
#include <QStringList>
#include <QTime>

#include "common/u_appParams.h"
#include "common/u_appParamsFuncs.h"
#include "platform/TCrashReport.h"
#include "platform/TDebugOutput.h"

namespace {

// Holds the store's lock and records the holder, so that a crash handler on the same
// thread can see that it must not wait.
class TOwnedLock {
 public:
  TOwnedLock(std::timed_mutex& aLock, std::atomic<std::thread::id>& aOwner) : FLock(aLock), FOwner(aOwner) {
    // The owner is stored after locking and cleared before unlocking, so FOwner never names a
    // thread that does not hold the lock.
    FLock.lock();
    FOwner.store(std::this_thread::get_id());
  }
  ~TOwnedLock() {
    FOwner.store(std::thread::id());
    FLock.unlock();
  }
  TOwnedLock(const TOwnedLock&) = delete;
  TOwnedLock& operator=(const TOwnedLock&) = delete;

 private:
  std::timed_mutex& FLock;
  std::atomic<std::thread::id>& FOwner;
};

// The long time format of the user's locale, without a time-zone part and with the hours
// unpadded, so that five seconds after start read "0:00:05" (Russian) or "12:00:05 AM".
QString LongTimeFormat() {
  QString f = QLocale().timeFormat(QLocale::LongFormat);
  // Removing each 't' drops the time-zone field, and trimmed() then removes the space it leaves.
  f.remove(QLatin1Char('t'));
  // "HH:mm:ss" becomes "H:mm:ss", which gives the unpadded hour.
  f.replace(QLatin1String("HH"), QLatin1String("H"));
  f.replace(QLatin1String("hh"), QLatin1String("h"));
  return f.trimmed();
}

qint64 QpcClock() {
  return GetQPCSeconds();
}

// The program's own per-user folder name, for a crash before the parameters exist.
const char kSubDir[] = "MorvaneTorrent";

// Where a report goes: the per-user folder of the parameters, or before they exist the
// program's folder in the roaming application data.
QString ReportFolderNow() {
  const twAppParams* params = AppParams;
  // The parameters' folder is used only when it was created without error (createErrorCode 0) and
  // is not empty.
  if (params && params->createErrorCode == 0 && !params->userPath.isEmpty()) return params->userPath;
  // Built once on first use and ending in "/". It stays empty when there is no roaming data
  // folder.
  static const QString fallback = [] {
    const QString base = GetShellFolderPath(CSIDL_APPDATA);
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + QLatin1String(kSubDir) + QLatin1Char('/');
  }();
  return fallback;
}

}  // namespace

// A fatal signal's report is written without building anything: the points and the folder
// are handed over as they change (under the store's lock).
void twTrace::PublishForFatalReport() {
  QByteArray lines;
  // Each point becomes one UTF-8 "name: value" line, in creation order.
  for (const auto& pt : items) lines += pt.trName.toUtf8() + ": " + pt.trValue.toUtf8() + '\n';
  SetFatalReportTrace(lines);
  const QString folder = ReportFolderNow();
  // The folder is handed over only when it differs from the one last published.
  if (folder != FPublishedFolder) {
    FPublishedFolder = folder;
    SetFatalReportFolder(folder);
  }
}

// Set by TTraceInit during static initialisation and cleared before the store is deleted at exit.
twTrace* wTrace = nullptr;

// FElapsed starts here, so every trTime is milliseconds since construction.
twTrace::twTrace() : FHomeTime(QDateTime::currentDateTime()), FClock(DefaultClock()) {
  FElapsed.start();
}

twTrace::TSecondsClock twTrace::DefaultClock() {
  return &QpcClock;
}

void twTrace::Echo(const twTracePoint& aPt) const {
  // Callers hold the store's lock, so echoes appear in the order of the changes.
  if (DebugRegime.load() == 1) DebugOutput().Output(TracePointToLogStr(1, aPt));
}

void twTrace::SetPt(const QString& aptName, const QString& aValue, bool apLogFlag) {
  try {
    // Any exception inside is swallowed, so SetPt never throws to its caller.
    TOwnedLock lock(FLock, FOwner);
    const qint64 now = FElapsed.elapsed();
    for (auto& pt : items) {
      if (pt.trName == aptName) {
        pt.trValue = aValue;
        pt.trTime = now;
        // An existing point keeps its place in items and counts one more change in trSituation.
        ++pt.trSituation;
        pt.trLogRegime = apLogFlag ? 1 : 0;
        Echo(pt);
        PublishForFatalReport();
        return;
      }
    }
    // A new point is appended last with trSituation 1 and trLogRegime 0.
    items.push_back({aptName, aValue, now, 0, 1});
    Echo(items.back());
    PublishForFatalReport();
  } catch (...) {
  }
}

void twTrace::DeletePt(const QString& aptName) {
  try {
    TOwnedLock lock(FLock, FOwner);
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->trName == aptName) {
        // The erased element cannot be echoed, so a copy marked -1 with the deletion time is
        // echoed instead.
        twTracePoint gone = *it;
        gone.trSituation = -1;
        gone.trTime = FElapsed.elapsed();
        items.erase(it);
        Echo(gone);
        PublishForFatalReport();
        return;
      }
    }
  } catch (...) {
  }
}

twTracePoint twTrace::GetPtFromName(const QString& aptName) const {
  try {
    TOwnedLock lock(FLock, FOwner);
    for (const auto& pt : items) {
      if (pt.trName == aptName) return pt;
    }
  } catch (...) {
  }
  // Reached when the name is absent or locking throws. The record then has an empty name and zero
  // fields.
  return {};
}

std::vector<twTracePoint> twTrace::Points() const {
  TOwnedLock lock(FLock, FOwner);
  return items;
}

bool twTrace::TryCopyPoints(std::vector<twTracePoint>& aOut, std::chrono::milliseconds aWait) const {
  // Locking a non-recursive mutex that this thread already holds is undefined, so a crash inside
  // SetPt gives up here.
  if (FOwner.load() == std::this_thread::get_id()) return false;  // crashed inside the store
  // Waits at most aWait, and owns_lock is false on timeout.
  std::unique_lock lock(FLock, aWait);
  if (!lock.owns_lock()) return false;
  aOut = items;
  return true;
}

QString twTrace::TracePointToLogStr(int alRegime, const twTracePoint& aTrPt) const {
  if (alRegime != 1) return {};
  QString situation;
  if (aTrPt.trSituation == -1)
    situation = QStringLiteral("X");
  else if (aTrPt.trSituation == 0)
    situation = QStringLiteral("_");
  else
    situation = QString::number(aTrPt.trSituation);
  // trTime is folded into one day before it is shown as a time of day, so 90,000,000 ms shows as
  // one hour past midnight.
  const QTime elapsed = QTime(0, 0).addMSecs(static_cast<int>(aTrPt.trTime % (24LL * 3600 * 1000)));
  return QStringLiteral("wTrace> Pt(") + situation + QStringLiteral("): ") + aTrPt.trName + QLatin1Char('=') +
         aTrPt.trValue + QLatin1Char('(') + QLocale().toString(elapsed, LongTimeFormat()) + QLatin1Char(')');
}

void twTrace::SetBugReportName(const QString& aName) {
  SetCrashReportSubject(aName);
}

void twTrace::HandleException(TCrashException& aException) {
  std::vector<twTracePoint> points;
  if (TryCopyPoints(points, std::chrono::milliseconds(500))) {
    for (const auto& pt : points) aException.SetHeaderField(pt.trName, pt.trValue);
  } else {
    aException.SetHeaderField(QStringLiteral("trace points"), QStringLiteral("unavailable (store busy)"));
  }
  aException.ExceptMsg = TidyExceptMessage(aException.ExceptMessage, aException.ExceptClass);
  // Every report starts as auto-send, and the repeat rule below may turn that off.
  if (!aException.AutoSend) aException.AutoSend = true;
  if (!Frepeated) {
    const qint64 now = FClock.load()();
    const qint64 last = LastTickCount.exchange(now);
    // The first report is never a repeat. A later one within FRepeatInterval seconds of the
    // previous one (at 103 s after one at 100 s) is not auto-sent, and llabs also covers a clock
    // reading lower than before.
    if (!FirstExceptFlag.exchange(false) && std::llabs(now - last) < FRepeatInterval)
      aException.AutoSend = false;
  }
}

void wExceptHandler(TCrashException& aException) {
  twTrace* trace = wTrace;
  if (!trace) return;
  // A report that arrives without a folder gets the current one.
  if (aException.ReportFolder.isEmpty()) aException.ReportFolder = ReportFolderNow();
  trace->HandleException(aException);
}

QString TidyExceptMessage(const QString& aMessage, const QString& aClassName) {
  QStringList pieces;
  // Splitting at ". " leaves a period only on the last piece. It is removed below, so each piece
  // ends up with exactly one.
  if (!aMessage.isEmpty()) pieces = aMessage.split(QStringLiteral(". "));
  if (!pieces.isEmpty()) {
    auto trimLow = [](const QString& s) {
      // Every code unit at or below 0x20 is trimmed, control characters included.
      qsizetype b = 0, e = s.size();
      while (b < e && s.at(b).unicode() <= 0x20) ++b;
      while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
      return s.mid(b, e - b);
    };
    const QString last = trimLow(pieces.last());
    if (!last.isEmpty() && last.endsWith(QLatin1Char('.'))) pieces.last() = trimLow(last.chopped(1));
  }
  QString result;
  for (const QString& p : pieces) result += p + QStringLiteral(".\r\n");
  // An empty message leaves result empty, so the message itself is used.
  if (result.isEmpty()) result = aMessage;
  if (aClassName == QLatin1String("EAccessViolation"))
    result += QStringLiteral("(class:") + aClassName + QLatin1Char(')');
  return result;
}

qint64 GetQPCSeconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  const qint64 positive = seconds < 0 ? -seconds : seconds;
  // The result is at least 1 even when the clock reads 0 seconds.
  return positive > 0 ? positive : 1;
}

QDateTime LocalTimeToUTC(const QDateTime& aLocal) {
  return aLocal.toUTC();
}

namespace {

// The store exists from the program's start to its end, and the handler is registered
// before anything can go wrong.
struct TTraceInit {
  TTraceInit() {
    // The handler is registered before the store exists, and wExceptHandler covers that window by
    // checking wTrace for null.
    RegisterCrashHandler(&wExceptHandler);
    wTrace = new twTrace();
  }
  ~TTraceInit() {
    twTrace* t = wTrace;
    // wTrace is cleared before the delete, so a late report finds no store instead of a deleted
    // one.
    wTrace = nullptr;
    delete t;
  }
} gTraceInit;

}  // namespace
