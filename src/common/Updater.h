// The update check: the offered version and its changes, read from the update host.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QObject;

// The update check. It asks the update host for "/<product>.txt" over plain HTTP:
//
//   3.1.0.0                       <- offered version (major.minor.release.build)
//   anything                      <- ignored
//   Faster start                  <- change items, up to the first empty line
//   New icons
//
// and, when the offered version is newer than the running one, offers it in the update
// dialog. The network part runs on a thread of its own; the dialog, the message boxes and
// the browser are always reached from the main thread. Each check keeps its own state, so
// the automatic check at start and a manual one from the menu may run side by side.
//
// The offer stands beside the program, not in its way: the dialog is shown without a loop
// of its own and its answer comes back later, while the window's commands keep working.
// Only an answered offer (or one closed by the end of the program) writes a mark.

// A version as the program file carries it: MS = major << 16 | minor, LS = release << 16 | build.
struct TUpdVersion {
  quint32 MS = 0;
  quint32 LS = 0;
  friend bool operator==(const TUpdVersion&, const TUpdVersion&) = default;
};

// "2.1.5" -> 2.1.5.0, "1.2.3.4.5" -> 1.2.3.4, "x.7" -> 0.7.0.0; each part keeps its low 16 bits.
void ParseVersion(TUpdVersion& V, const QString& S);
QString VersionToStr(const TUpdVersion& V);
// The running program's version; 0.0.0.0 when it carries no version record.
void ReadOwnFileVersion(TUpdVersion& V);
// Compares major, minor, release and build in that order.
bool IsNewerVersion(const TUpdVersion& aOffered, const TUpdVersion& aRunning);

// Small text routines of the unit.
QString UIntToAnsiStr(quint32 aValue);
// An optional "+" or "-" and the digits that follow: "-12x" -> -12, "x1" -> 0.
int PWideCharToInt(const QString& S);
// Removes characters up to and including the blank (code 32) at both ends.
QString WTrim(const QString& S);
// Head := S before the first Sep, S := the rest after it; without Sep, Head := S, S := "".
void CutHead(QString& S, const QString& Sep, QString& Head);

// What an update text offers, measured against the running version.
struct TUpdateOffer {
  bool newer = false;
  TUpdVersion offered;
  QString versionLabel;  // "Версия  " + line 1 when newer, else line 1 unchanged
  QString changeList;    // "●  item\n" for each change item
  QString secondLine;
};
TUpdateOffer ParseUpdateOffer(const QString& aText, const TUpdVersion& aRunning);

// GET aPath from aHost ("name", "name:port" or "http://name:port") with the user agent
// "Pallaway", no proxy, no cache. Redirects (301, 302, 303, 307, 308) are followed while
// they stay on the same host and port, kUpdateMaxRedirects at most; one to another host is
// refused and noted in the trace (point "wLVL_Upd"). Body is empty on any failure: no
// answer, a status other than 200, a time-out, a refused redirect or too many of them, an
// answer larger than kUpdateAnswerCap, or aCancel becoming true. True when Body was filled.
bool HttpGetText(const QString& Host, const QString& Path, QByteArray& Body,
                 const std::atomic<bool>* aCancel = nullptr);
inline constexpr qint64 kUpdateAnswerCap = 64 * 1024;
inline constexpr int kUpdateMaxRedirects = 5;
inline constexpr int kUpdateConnectTimeoutMs = 10000;  // also the read time-out: no progress for this long
inline constexpr int kUpdateTotalTimeoutMs = 30000;

// The update host: MORVANE_UPDATE_URL when set, else the built-in one.
QString UpdateHost();
QString HelpPageURL();
QString SupportPageURL();
QString DownloadPageURL();

// Remembers the product number and starts the automatic check with the command-line
// arguments (without the program; QCoreApplication's when not given). Needs the
// application object. False when the check could not be started.
bool StartUpdater(int aProductID, const std::optional<QStringList>& aArgs = std::nullopt);
// The check requested by the user; its message boxes belong to aOwnerWnd.
void CheckUpdatesManual(QObject* aOwnerWnd);
void StartUpdateThread(bool aManual, QObject* aOwnerWnd);

// Pages in the browser, through the opener that the window layer installs.
void OpenHelpPage();
void OpenSupportPage();
bool OpenURL(const QString& aURL);

// The "checked today" and "skip this version" marks (QSettings, organisation "Vexa",
// value named after the first character of the product number).
bool NeedUpdateCheck();
void SaveCheckMark(bool aSkipVersion);

// Offers aText's version in the update dialog when it is newer; main thread only. True
// when the dialog was shown (or another offer is already standing). It returns as soon as
// the dialog is up; the answer, when it comes, opens the download page (answer 1) and
// writes the "checked today" or "skip this version" mark.
bool ShowUpdateDialogIfNewer(const QString& aText);
// Whether an offer stands unanswered.
bool UpdateOfferStanding();
// The end of the program: a standing offer is closed as if its close button had been
// pressed, with no answer recorded (the box's tick is not taken, no page opens), and
// today's mark is written so that the day's next start asks nothing. Main thread only.
void EndUpdateOffer();

// The update dialog's answers.
enum class TUpdateAnswer { Download = 1, Cancel = 2, Close = 3 };
// The update dialog, installed by the window layer.
struct TUpdateDialogResult {
  TUpdateAnswer result = TUpdateAnswer::Cancel;
  bool skip = false;
};
using TUpdateAnswerSink = std::function<void(const TUpdateDialogResult& aAnswer)>;
// Shows the dialog and returns at once; aDone gets the answer once, later, on the main
// thread. The function returned closes the dialog without an answer of its own (aDone may
// still be called; the offer no longer listens then).
using TUpdateDialogRunner = std::function<std::function<void()>(
    const QString& aVersionLabel, const QString& aChangeList, TUpdateAnswerSink aDone)>;
void SetUpdateDialogRunner(TUpdateDialogRunner aRunner);
// Opens an address in the browser; installed by the window layer, a fake in tests.
using TUrlOpener = std::function<bool(const QString& aURL)>;
void SetUrlOpener(TUrlOpener aOpener);

// Checks still running or still waiting for the main thread.
int UpdateChecksPending();
// Asks every running check to stop and waits up to aWaitMs for their threads. Called by
// itself when the application object goes away.
void StopUpdateChecks(int aWaitMs = 5000);

// Test hooks: the product number alone, the retry pause (attempt n waits n x aMs, 333 by
// default) and the clock that says what day it is (UTC).
void SetUpdateProductID(int aProductID);
void SetUpdateRetryDelay(int aMs);
void SetUpdaterClock(std::function<QDateTime()> aClock);

// The texts of the unit.
inline const QString kUpdVersionWord = QStringLiteral("Версия  ");
inline const QString kUpdBullet = QStringLiteral("●  ");
inline const QString kUpdNoConnection =
    QStringLiteral("Не удалось проверить обновление программы\nПроверьте подключение к сети");
inline const QString kUpdLatest = QStringLiteral("У вас самая последняя версия программы");
