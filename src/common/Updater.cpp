/*
 * Checks for a newer program version in the background and offers it without blocking the window.
 * StartUpdater or CheckUpdatesManual creates a TCheck, lists it in the shared unit and runs
 * RunCheck on its own thread. RunCheck pauses, fetches "/<product>.txt" through HttpGetText and
 * GetOnce, then posts FinishOnMain to the main thread. On the main thread, ShowUpdateDialogIfNewer
 * parses the text and opens the dialog; AnswerOffer later writes the mark. The shared settings and
 * the check list live in one unit under its mutex, while the standing offer is touched only on the
 * main thread. StopUpdateChecks cancels all checks, and it is hooked to application shutdown.
 */
#include "common/Updater.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "common/TPrompt.h"
#include "common/TQueuedHandBack.h"
#include "common/TracePoint.h"
#include "platform/TCrashReport.h"
#include "platform/TVersionRecord.h"

namespace {

// UpdateHost falls back to this host when the environment variable is unset or blank.
const QString kBuiltInUpdateHost = QStringLiteral("update.vexasoft.net");
// Host of the help, support and download pages that PageURL builds.
const QString kRedirectHost = QStringLiteral("go.vexasoft.net");
const QByteArray kUserAgent = QByteArrayLiteral("Pallaway");
const QString kMarksOrganisation = QStringLiteral("Vexa");
// Cancellable pause before a check's first request.
constexpr int kStartPauseMs = 56;
// Only the automatic check retries; the manual one sends a single request.
constexpr int kAttempts = 5;
// A stored mark longer than this many UTF-8 bytes is ignored, so the check runs.
constexpr int kMarkMaxBytes = 32;
// Interval at which GetOnce looks at the cancel flag, since the atomic cannot wake the event loop
// itself.
constexpr int kCancelPollMs = 20;

// Message kinds of the prompt interface.

// One running check. Everything in it belongs to that check alone; only `cancel` is
// written from outside (by StopUpdateChecks).
struct TCheck {
  // A manual check reports failure or "latest" in a message box and ignores marks, arguments and
  // retries.
  bool manual = false;
  QPointer<QObject> owner;
  // Copied when the check starts, so a later SetUpdateProductID does not change the path of a
  // running check.
  QString product;
  // If any argument contains "install" in any letter case, the automatic check ends without a
  // request.
  QStringList args;
  // Set under the unit mutex by StopUpdateChecks. The worker and GetOnce's poll timer read it
  // without the lock.
  std::atomic<bool> cancel{false};
  // Set before the check is listed and started; ForgetCheck finds the check by this pointer.
  QThread* thread = nullptr;
};

// State shared by all checks, always under `mutex`.
struct TUnit {
  std::mutex mutex;
  // StopUpdateChecks notifies it so that pauses in PauseUnlessCancelled end at once.
  std::condition_variable wake;
  QString product;
  TUpdateDialogRunner runner;
  TUrlOpener opener;
  // An empty function means the system clock.
  std::function<QDateTime()> clock;
  // Attempt n waits n × retryMs. With 333 the pauses are 333, 666, 999, 1332 and 1665 ms.
  int retryMs = 333;
  // The list and each thread's lambda share the TCheck, so forgetting it here does not free it
  // under a running thread.
  std::vector<std::shared_ptr<TCheck>> checks;
  // Counts hand-backs that are posted but have not yet run, so UpdateChecksPending does not read 0
  // while an answer is still on its way.
  int pendingMain = 0;
  // The exit hooks are installed once, by the first check.
  bool hooksInstalled = false;
};

// Never destroyed: a thread that outlives static destruction must still find it.
TUnit& Unit() {
  // The function-local static is initialised once, even when the first call comes from a worker
  // thread.
  static TUnit* unit = new TUnit;
  return *unit;
}

QString ProductText() {
  std::lock_guard lock(Unit().mutex);
  return Unit().product;
}

// The clock is copied under the lock and called outside it. The result is converted to UTC, so a
// clock that returns local time still gives the UTC day.
QDateTime NowUtc() {
  std::function<QDateTime()> clock;
  {
    std::lock_guard lock(Unit().mutex);
    clock = Unit().clock;
  }
  return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

// The day mark: UTC month x 4096 + UTC day of month; 14 February gives 8206.
QString TodayMark() {
  // The mark has no year, so the same date one year later matches it.
  const QDate today = NowUtc().date();
  return UIntToAnsiStr(quint32(today.month()) * 4096u + quint32(today.day()));
}

// Product "47" gives the value name "4". An empty product makes NeedUpdateCheck always check and
// SaveCheckMark write nothing.
QString MarkName() {
  const QString product = ProductText();
  return product.isEmpty() ? QString() : product.left(1);
}

QString RunningVersionText() {
  TUpdVersion running;
  ReadOwnFileVersion(running);
  return VersionToStr(running);
}

QString PageURL(const QString& aKind) {
  return QStringLiteral("http://") + kRedirectHost + QStringLiteral("/redirect/") + aKind + QLatin1Char('/') +
         ProductText() + QLatin1Char('/');
}

// Waits aMs unless the check is cancelled first. False when cancelled.
bool PauseUnlessCancelled(TCheck& aCheck, int aMs) {
  // The predicate is checked under the same mutex that StopUpdateChecks holds while it sets
  // cancel, so a notify cannot be missed. A time-out returns true.
  std::unique_lock lock(Unit().mutex);
  Unit().wake.wait_for(lock, std::chrono::milliseconds(aMs), [&] { return aCheck.cancel.load(); });
  return !aCheck.cancel.load();
}

// Without an application object the work is dropped and the counter stays as it is.
void RunOnMain(std::function<void()> aWork) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  {
    std::lock_guard lock(Unit().mutex);
    // Counted before posting and uncounted only after the work has run on the main thread.
    ++Unit().pendingMain;
  }
  PostHandBack(app, [work = std::move(aWork)] {
    work();
    std::lock_guard lock(Unit().mutex);
    --Unit().pendingMain;
  });
}

// What the main thread does with an answer.
void FinishOnMain(bool aManual, const QByteArray& aBody) {
  // An empty body means failure, because HttpGetText clears Body on every failure and also treats
  // an empty 200 answer as one. The automatic check stays silent.
  if (aBody.isEmpty()) {
    if (aManual) Prompt().ShowTorrMessage(TMessageKind::Error, QString(), kUpdNoConnection);
    return;
  }
  const bool offered = ShowUpdateDialogIfNewer(QString::fromUtf8(aBody));
  // "Latest" is shown whenever ShowUpdateDialogIfNewer returns false, including when no dialog
  // runner is installed.
  if (!offered && aManual) Prompt().ShowTorrMessage(TMessageKind::Information, QString(), kUpdLatest);
}

void RunCheck(const std::shared_ptr<TCheck>& aCheck) {
  TCheck& check = *aCheck;
  // A check cancelled during the start pause ends without a request.
  if (!PauseUnlessCancelled(check, kStartPauseMs)) return;
  // Product 47 gives "/47.txt".
  const QString path = QLatin1Char('/') + check.product + QStringLiteral(".txt");
  const QString host = UpdateHost();
  QByteArray body;
  if (check.manual) {
    HttpGetText(host, path, body, &check.cancel);
    // Once cancelled, nothing is posted, so no message box appears after StopUpdateChecks.
    if (check.cancel) return;
    // The body is captured by value because the lambda runs on the main thread after this thread
    // may have ended.
    RunOnMain([body] { FinishOnMain(true, body); });
    return;
  }
  for (const QString& arg : check.args)
    if (arg.toLower().contains(QLatin1String("install"))) return;
  // The marks are read in QSettings on the worker thread.
  if (!NeedUpdateCheck()) return;
  int retryMs;
  {
    std::lock_guard lock(Unit().mutex);
    retryMs = Unit().retryMs;
  }
  // The loop stops at the first non-empty body. Each attempt pauses first; with retryMs 333, the
  // fifth request starts about 5 s after the start pause.
  for (int attempt = 1; attempt <= kAttempts && body.isEmpty(); ++attempt) {
    if (!PauseUnlessCancelled(check, attempt * retryMs)) return;
    HttpGetText(host, path, body, &check.cancel);
    if (check.cancel) return;
  }
  // If every attempt failed, the automatic check says nothing and writes no mark.
  if (body.isEmpty()) return;
  RunOnMain([body] { FinishOnMain(false, body); });
}

// Main thread: forgets a check whose thread has ended.
void ForgetCheck(QThread* aThread) {
  std::lock_guard lock(Unit().mutex);
  auto& checks = Unit().checks;
  for (auto it = checks.begin(); it != checks.end(); ++it) {
    if ((*it)->thread == aThread) {
      checks.erase(it);
      break;
    }
  }
}

// A plain function because qAddPostRoutine takes a function pointer.
void StopAtExit() {
  StopUpdateChecks();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Versions and text routines

QString UIntToAnsiStr(quint32 aValue) {
  return QString::number(aValue);
}

// Reads an optional sign and then digits up to the first non-digit. An empty string or a non-digit
// start gives 0.
int PWideCharToInt(const QString& S) {
  qsizetype i = 0;
  bool negative = false;
  if (!S.isEmpty() && (S[0] == QLatin1Char('+') || S[0] == QLatin1Char('-'))) {
    negative = S[0] == QLatin1Char('-');
    ++i;
  }
  quint32 value = 0;
  for (; i < S.size() && S[i] >= QLatin1Char('0') && S[i] <= QLatin1Char('9'); ++i)
    value = value * 10u + quint32(S[i].unicode() - u'0');
  return negative ? -int(value) : int(value);
}

// Every character with code 32 or below counts as blank, so tabs, CR and LF are trimmed too.
// All-blank text gives an empty string.
QString WTrim(const QString& S) {
  qsizetype from = 0;
  qsizetype to = S.size();
  while (from < to && S[from].unicode() <= 32) ++from;
  while (to > from && S[to - 1].unicode() <= 32) --to;
  return S.mid(from, to - from);
}

// S "3.1.0" with Sep "." gives Head "3" and leaves S as "1.0".
void CutHead(QString& S, const QString& Sep, QString& Head) {
  const qsizetype at = S.indexOf(Sep);
  if (at < 0) {
    Head = S;
    S.clear();
    return;
  }
  Head = S.left(at);
  S = S.mid(at + Sep.size());
}

void ParseVersion(TUpdVersion& V, const QString& S) {
  QString rest = S;
  QString part;
  quint32 nums[4] = {0, 0, 0, 0};
  // The first three parts are split on "."; the fourth is whatever remains. In "1.2.3.4.5" the
  // rest "4.5" reads as 4 because PWideCharToInt stops at the dot. A part of 65537 keeps 1.
  for (int i = 0; i < 3; ++i) {
    CutHead(rest, QStringLiteral("."), part);
    nums[i] = quint32(PWideCharToInt(part)) & 0xFFFFu;
  }
  nums[3] = quint32(PWideCharToInt(rest)) & 0xFFFFu;
  V.MS = nums[0] << 16 | nums[1];
  V.LS = nums[2] << 16 | nums[3];
}

QString VersionToStr(const TUpdVersion& V) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(V.MS >> 16)
      .arg(V.MS & 0xFFFFu)
      .arg(V.LS >> 16)
      .arg(V.LS & 0xFFFFu);
}

void ReadOwnFileVersion(TUpdVersion& V) {
  const TVersionInfo info = VersionRecord().Read();
  if (!info.present) {
    V = TUpdVersion{};
    return;
  }
  V.MS = quint32(info.major) << 16 | info.minor;
  V.LS = quint32(info.patch) << 16 | info.build;
}

bool IsNewerVersion(const TUpdVersion& aOffered, const TUpdVersion& aRunning) {
  if (aOffered.MS != aRunning.MS) return aOffered.MS > aRunning.MS;
  return aOffered.LS > aRunning.LS;
}

TUpdateOffer ParseUpdateOffer(const QString& aText, const TUpdVersion& aRunning) {
  TUpdateOffer offer;
  QString rest = aText;
  // CRLF is turned into LF first, so splitting on "\n" leaves no stray CR at line ends.
  rest.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QString line1;
  CutHead(rest, QStringLiteral("\n"), line1);
  offer.versionLabel = line1;
  ParseVersion(offer.offered, line1);
  CutHead(rest, QStringLiteral("\n"), offer.secondLine);
  offer.newer = IsNewerVersion(offer.offered, aRunning);
  // A version that is not newer gets no prefix and no change list.
  if (!offer.newer) return offer;
  offer.versionLabel = kUpdVersionWord + line1;
  while (!rest.isEmpty()) {
    QString item;
    CutHead(rest, QStringLiteral("\n"), item);
    item = WTrim(item);
    // The first line that is blank after trimming ends the list; later lines are ignored.
    if (item.isEmpty()) break;
    offer.changeList += kUpdBullet + item + QLatin1Char('\n');
  }
  return offer;
}

// ---------------------------------------------------------------------------------------
// HTTP

QString UpdateHost() {
  // The value may be a bare name, "name:port" or a URL with a path; HttpGetText accepts each of
  // these.
  const QString env = qEnvironmentVariable("MORVANE_UPDATE_URL").trimmed();
  return env.isEmpty() ? kBuiltInUpdateHost : env;
}

namespace {

// One GET of aUrl on aManager. aStatus: the answer's status (404 when none could be read);
// aLocation: its Location header. False when the transfer was cancelled, timed out, went
// past the cap or ended with an error (an answer other than 2xx or 3xx included).
bool GetOnce(QNetworkAccessManager& aManager, const QUrl& aUrl, const std::atomic<bool>* aCancel,
             QByteArray& aReceived, int& aStatus, QByteArray& aLocation) {
  QNetworkRequest request(aUrl);
  request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  // Forces a network fetch and turns HTTP/2 off. The transfer timeout aborts when no data arrives
  // for that long.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setTransferTimeout(kUpdateConnectTimeoutMs);

  QEventLoop loop;
  QNetworkReply* reply = aManager.get(request);
  // The network thread reads ahead no further than this: past the cap it stops taking
  // bytes from the socket, so an endless answer costs nothing after the abort below.
  reply->setReadBufferSize(kUpdateAnswerCap + 1);
  QByteArray received;
  bool failed = false;
  // Ends the transfer on the spot: the socket is closed and the loop left at once.
  const auto giveUp = [&] {
    if (failed) return;
    failed = true;
    reply->abort();
    loop.quit();
  };
  // A declared length over the cap aborts before any body is read.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kUpdateAnswerCap) giveUp();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    if (failed) return;
    // At most one byte past the cap is read, which is enough to tell that the answer is too large.
    received += reply->read(kUpdateAnswerCap + 1 - received.size());
    if (received.size() > kUpdateAnswerCap) giveUp();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A hard 30 s limit on the whole transfer, on top of the 10 s limit without progress.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, giveUp);
  deadline.start(kUpdateTotalTimeoutMs);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (aCancel && aCancel->load()) giveUp();
  });
  poll.start(kCancelPollMs);
  // A reply already finished would never emit finished again, so the loop would run until the
  // deadline.
  if (!reply->isFinished()) loop.exec();
  // Picks up bytes that readyRead did not collect before finished.
  if (!failed) received += reply->read(kUpdateAnswerCap + 1 - received.size());

  bool ok = false;
  aStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
  // With no status (for example when the connection failed), 404 makes HttpGetText treat the
  // answer as neither 200 nor a redirect.
  if (!ok) aStatus = 404;
  aLocation = reply->rawHeader("Location");
  const bool transferred =
      !failed && reply->error() == QNetworkReply::NoError && received.size() <= kUpdateAnswerCap;
  // The reply is deleted directly because its loop is no longer running.
  delete reply;
  aReceived = received;
  return transferred;
}

bool IsRedirect(int aStatus) {
  return aStatus == 301 || aStatus == 302 || aStatus == 303 || aStatus == 307 || aStatus == 308;
}

}  // namespace

bool HttpGetText(const QString& Host, const QString& Path, QByteArray& Body,
                 const std::atomic<bool>* aCancel) {
  // Cleared first, so every early return leaves Body empty.
  Body.clear();
  QUrl url(Host.contains(QStringLiteral("://")) ? Host : QStringLiteral("http://") + Host);
  // Other schemes and URLs without a host are rejected.
  if (!url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return false;
  QString prefix = url.path();
  while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
  url.setPath(prefix + Path);
  url.setQuery(QString());
  url.setFragment(QString());

  // A manager is created per call, on the calling worker thread; it lives for all hops.
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  // Manual redirects let each hop be checked before it is followed.
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // A move on the same host (and port) is followed, a few times at most; one elsewhere ends
  // the check: the update text is taken only from the host the program asks.
  QUrl at = url;
  for (int redirects = 0;; ++redirects) {
    QByteArray received, location;
    int status = 404;
    if (!GetOnce(manager, at, aCancel, received, status, location)) return false;
    // Only 200 fills Body, and an empty 200 answer still returns false.
    if (status == 200) {
      Body = received;
      return !Body.isEmpty();
    }
    if (!IsRedirect(status) || location.isEmpty()) return false;
    // A relative Location is resolved against the current hop.
    const QUrl target = at.resolved(QUrl::fromEncoded(location));
    // Compared with the first URL, not the previous hop. port(80) treats a missing port as 80 on
    // both sides.
    const bool sameHost =
        target.isValid() && target.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
        target.port(80) == url.port(80) &&
        (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https"));
    if (!sameHost) {
      SetTracePoint(QStringLiteral("wLVL_Upd"),
                    QStringLiteral("redirect_refused:") + target.toString(QUrl::RemoveUserInfo));
      return false;
    }
    // redirects counts the hops already followed, so hops 0 to 4 are followed and the sixth
    // redirect answer ends the call.
    if (redirects >= kUpdateMaxRedirects) {
      SetTracePoint(QStringLiteral("wLVL_Upd"), QStringLiteral("redirects_too_many"));
      return false;
    }
    SetTracePoint(QStringLiteral("wLVL_Upd"), QStringLiteral("redirect:") + target.path());
    at = target;
  }
}

// ---------------------------------------------------------------------------------------
// Pages

QString HelpPageURL() {
  return PageURL(QStringLiteral("help"));
}
QString SupportPageURL() {
  return PageURL(QStringLiteral("support"));
}
QString DownloadPageURL() {
  return PageURL(QStringLiteral("download"));
}

void OpenHelpPage() {
  OpenURL(HelpPageURL());
}
void OpenSupportPage() {
  OpenURL(SupportPageURL());
}

bool OpenURL(const QString& aURL) {
  const QUrl url(aURL);
  // Only http and https are passed on. The opener is copied under the lock and called outside it;
  // with no opener the result is false.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return false;
  TUrlOpener opener;
  {
    std::lock_guard lock(Unit().mutex);
    opener = Unit().opener;
  }
  return opener ? opener(aURL) : false;
}

void SetUrlOpener(TUrlOpener aOpener) {
  std::lock_guard lock(Unit().mutex);
  Unit().opener = std::move(aOpener);
}

// ---------------------------------------------------------------------------------------
// Marks

bool NeedUpdateCheck() {
  const QString name = MarkName();
  // An unset product makes every automatic check go ahead.
  if (name.isEmpty()) return true;
  QSettings marks(QSettings::NativeFormat, QSettings::UserScope, kMarksOrganisation);
  const QVariant stored = marks.value(name);
  // A missing or non-string value means a check is needed.
  if (!stored.isValid() || stored.typeId() != QMetaType::QString) return true;
  const QString text = stored.toString();
  if (text.toUtf8().size() > kMarkMaxBytes) return true;
  if (text.contains(QLatin1Char('.'))) return !text.contains(RunningVersionText());
  // Otherwise the value is a day mark such as "8206", which holds for the rest of that UTC day.
  return !text.contains(TodayMark());
}

void SaveCheckMark(bool aSkipVersion) {
  const QString name = MarkName();
  if (name.isEmpty()) return;
  QSettings marks(QSettings::NativeFormat, QSettings::UserScope, kMarksOrganisation);
  // Both kinds share one value, so writing one replaces the other. sync writes it to storage at
  // once.
  marks.setValue(name, aSkipVersion ? RunningVersionText() : TodayMark());
  marks.sync();
}

// ---------------------------------------------------------------------------------------
// The dialog

namespace {

// The offer on screen, main thread only. Each offer has its own number, so an answer that
// comes after the offer was ended (or for an earlier one) is not taken.
struct TStandingOffer {
  bool standing = false;
  quint64 serial = 0;
  std::function<void()> close;
};
// Used only on the main thread, so it has no lock.
TStandingOffer gOffer;

void AnswerOffer(quint64 aSerial, const TUpdateDialogResult& aAnswer) {
  // Answers from an ended or older offer are dropped.
  if (!gOffer.standing || gOffer.serial != aSerial) return;
  // Cleared before OpenURL and SaveCheckMark, so anything they trigger sees no standing offer.
  gOffer.standing = false;
  gOffer.close = nullptr;
  if (aAnswer.result == TUpdateAnswer::Download) OpenURL(DownloadPageURL());
  // A skip gives the version mark. Any other answer, Close included, gives today's mark.
  SaveCheckMark(aAnswer.skip);
}

}  // namespace

bool ShowUpdateDialogIfNewer(const QString& aText) {
  TUpdVersion running;
  ReadOwnFileVersion(running);
  const TUpdateOffer offer = ParseUpdateOffer(aText, running);
  if (!offer.newer) return false;
  // A check that finds an offer standing (the start's and the menu's at once) leaves it
  // to the one on screen.
  if (gOffer.standing) return true;
  TUpdateDialogRunner runner;
  {
    std::lock_guard lock(Unit().mutex);
    runner = Unit().runner;
  }
  // No dialog to show (the window layer is not up): nothing was offered, so no mark
  // either; the next check offers it again.
  if (!runner) return false;
  // The counter starts at 0, so the first offer has serial 1.
  const quint64 serial = ++gOffer.serial;
  gOffer.standing = true;
  gOffer.close = nullptr;
  std::function<void()> close =
      runner(offer.versionLabel, offer.changeList,
             [serial](const TUpdateDialogResult& aAnswer) { AnswerOffer(serial, aAnswer); });
  // The dialog may have been answered before the runner returned.
  if (gOffer.standing && gOffer.serial == serial) gOffer.close = std::move(close);
  return true;
}

bool UpdateOfferStanding() {
  return gOffer.standing;
}

void EndUpdateOffer() {
  if (!gOffer.standing) return;
  SetTracePoint(QStringLiteral("wLVL_Upd"), QStringLiteral("offer_closed_at_end"));
  // Moved out before AnswerOffer clears gOffer.close. AnswerOffer then writes today's mark, and
  // any answer the dialog sends after close() is ignored.
  std::function<void()> close = std::move(gOffer.close);
  AnswerOffer(gOffer.serial, TUpdateDialogResult{TUpdateAnswer::Close, false});
  if (close) close();
}

void SetUpdateDialogRunner(TUpdateDialogRunner aRunner) {
  std::lock_guard lock(Unit().mutex);
  Unit().runner = std::move(aRunner);
}

// ---------------------------------------------------------------------------------------
// Threads

namespace {

// The arguments of the next automatic check, handed over by StartUpdater.
QStringList gPendingArgs;
// Read and written only under the unit mutex.
bool gHavePendingArgs = false;

}  // namespace

bool StartUpdater(int aProductID, const std::optional<QStringList>& aArgs) {
  if (!QCoreApplication::instance()) return false;
  SetUpdateProductID(aProductID);
  // Changes the working directory of the whole process.
  QDir::setCurrent(QCoreApplication::applicationDirPath());
  {
    std::lock_guard lock(Unit().mutex);
    // By default the program name is dropped from the arguments.
    gPendingArgs = aArgs ? *aArgs : QCoreApplication::arguments().mid(1);
    gHavePendingArgs = true;
  }
  StartUpdateThread(false, nullptr);
  return true;
}

void CheckUpdatesManual(QObject* aOwnerWnd) {
  StartUpdateThread(true, aOwnerWnd);
}

void StartUpdateThread(bool aManual, QObject* aOwnerWnd) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  auto check = std::make_shared<TCheck>();
  check->manual = aManual;
  check->owner = aOwnerWnd;
  check->product = ProductText();
  // Default arguments; under the lock below, the first automatic check after StartUpdater takes
  // the pending ones instead.
  check->args = aManual ? QStringList() : QCoreApplication::arguments().mid(1);
  {
    std::lock_guard lock(Unit().mutex);
    if (!aManual && gHavePendingArgs) {
      check->args = gPendingArgs;
      gHavePendingArgs = false;
    }
    // aboutToQuit stops checks while the event loop still runs; the post routine stops them again
    // when the application object is destroyed.
    if (!Unit().hooksInstalled) {
      Unit().hooksInstalled = true;
      qAddPostRoutine(StopAtExit);
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { StopUpdateChecks(); });
    }
  }
  // The lambda holds the shared_ptr, so the TCheck lives as long as the thread runs.
  QThread* thread = QThread::create([check] {
    TCrashThreadGuard crashGuard;
    CatchAndReport([&] { RunCheck(check); });
  });
  // Set before the check is listed and started, so ForgetCheck can always match it.
  check->thread = thread;
  {
    std::lock_guard lock(Unit().mutex);
    Unit().checks.push_back(check);
  }
  // With app as context the slot runs on the main thread. The QPointer is null when
  // StopUpdateChecks has already deleted the thread.
  QObject::connect(thread, &QThread::finished, app, [guard = QPointer<QThread>(thread)] {
    if (!guard) return;
    ForgetCheck(guard);
    guard->deleteLater();
  });
  thread->start();
}

int UpdateChecksPending() {
  std::lock_guard lock(Unit().mutex);
  return int(Unit().checks.size()) + Unit().pendingMain;
}

void StopUpdateChecks(int aWaitMs) {
  std::vector<std::shared_ptr<TCheck>> checks;
  {
    std::lock_guard lock(Unit().mutex);
    // The list is copied so ForgetCheck, which locks the mutex, can run in the loop below.
    checks = Unit().checks;
    for (auto& check : checks) check->cancel = true;
  }
  // Wakes every paused check at once.
  Unit().wake.notify_all();
  // One deadline for all threads: aWaitMs in total, not for each thread.
  QDeadlineTimer deadline(aWaitMs);
  for (auto& check : checks) {
    if (!check->thread || !check->thread->wait(deadline)) continue;
    // Ended: forget it now, the event loop that would delete it may be gone. A thread
    // still running after the wait is left alone: destroying it would abort the process.
    QThread* thread = check->thread;
    ForgetCheck(thread);
    // The queued finished slot then finds its QPointer null and does nothing.
    delete thread;
  }
}

// The ID is written in decimal; a negative one wraps, so -1 gives "4294967295".
void SetUpdateProductID(int aProductID) {
  std::lock_guard lock(Unit().mutex);
  Unit().product = UIntToAnsiStr(quint32(aProductID));
}

void SetUpdateRetryDelay(int aMs) {
  std::lock_guard lock(Unit().mutex);
  Unit().retryMs = aMs;
}

void SetUpdaterClock(std::function<QDateTime()> aClock) {
  std::lock_guard lock(Unit().mutex);
  Unit().clock = std::move(aClock);
}
