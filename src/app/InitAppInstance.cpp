#include "app/InitAppInstance.h"

#include <cstdio>
#include <limits>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include "common/TracePoint.h"
#include "common/u_MMFClass.h"
#include "common/u_appParams.h"
#include "common/u_wmadExcept.h"
#include "common/w_iniSettings.h"
#include "platform/THandOverChannel.h"

namespace {

// The INI file's string scramble; no value of the program is stored scrambled.
const QString kIniKeyWord = QStringLiteral("MorvaneTorrent");
constexpr int kIniKeyOffset = 1207;

const QString kNoHandOverText = QStringLiteral(
    "MorvaneTorrent: не удалось проверить, запущена ли программа уже (%1). "
    "Программа запускается, но второй запуск её не найдёт.");

// Said on standard error after "MorvaneTorrent: ", and shown as it stands where a display
// exists.
const QString kNoAnswerText = QStringLiteral(
    "Программа уже запущена (процесс %1), но не отвечает. Если её окно не появляется, "
    "завершите её командой «kill %1» (если и это не поможет — «kill -9 %1») и запустите "
    "программу снова.");
const QString kNoAnswerUnknownText = QStringLiteral(
    "Программа уже запущена, но не отвечает. Если её окно не появляется, завершите её "
    "(например, командой «pkill -x MorvaneTorrent») и запустите программу снова.");

QString gNotTakenText;

bool QuietEnd(bool aTrace) {
  AppParams->appExitSign = 0;
  if (aTrace) SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("Init_1"), false);
  return false;
}

int DigitValue(QChar aCh, int aBase) {
  const char16_t c = aCh.unicode();
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (aBase == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (aBase == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads digits of aBase from aPos on, stopping at the first other character; saturates
// at aLimit. Answers how many digits were read.
int ReadDigits(const QString& aText, qsizetype& aPos, int aBase, quint64 aLimit, quint64& aValue) {
  int count = 0;
  aValue = 0;
  for (; aPos < aText.size(); ++aPos, ++count) {
    const int d = DigitValue(aText[aPos], aBase);
    if (d < 0) break;
    if (aValue > (aLimit - quint64(d)) / quint64(aBase))
      aValue = aLimit;
    else
      aValue = aValue * quint64(aBase) + quint64(d);
  }
  return count;
}

QString BugReportSubject() {
  const QLocale locale;
  const QDateTime now = QDateTime::currentDateTime();
  const QString when = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(now.time(), QLocale::LongFormat);
  return AppParams->versionStr + QLatin1Char('|') + AppParams->userName + QLatin1Char('|') + when;
}

}  // namespace

QString HandOverNotTakenText() {
  return gNotTakenText;
}

qint64 ReadLaunchNumber(const QString& aText, int aBits) {
  const quint64 max =
      aBits >= 64 ? quint64(std::numeric_limits<qint64>::max()) : quint64(std::numeric_limits<qint32>::max());
  qsizetype pos = 0;
  while (pos < aText.size() && (aText[pos] == u' ' || aText[pos] == u'\t')) ++pos;
  bool negative = false;
  if (pos < aText.size() && (aText[pos] == u'+' || aText[pos] == u'-')) negative = aText[pos++] == u'-';
  const qsizetype digitsStart = pos;

  int base = 10;
  if (pos < aText.size() && (aText[pos] == u'$' || aText[pos] == u'x' || aText[pos] == u'X')) {
    base = 16;
    ++pos;
  } else if (pos + 1 < aText.size() && aText[pos] == u'0' &&
             (aText[pos + 1] == u'x' || aText[pos + 1] == u'X')) {
    base = 16;
    pos += 2;
  }
  quint64 value = 0;
  // The negative side of the range holds one more.
  const int count = ReadDigits(aText, pos, base, negative ? max + 1 : max, value);
  if (count > 0 && pos == aText.size()) {
    if (!negative) return qint64(value);
    return value == 0 ? 0 : -qint64(value - 1) - 1;
  }

  // Not a number: the decimal digits at its start count, without the sign.
  pos = digitsStart;
  ReadDigits(aText, pos, 10, max, value);
  return qint64(value);
}

bool LaunchArgumentsAllowStart(int aCount, const QString& aFirst, const QString& aSecond) {
  if (aCount <= 0) return true;
  if (aCount == 1) return false;
  const qint64 first = ReadLaunchNumber(aFirst, 32);
  const qint64 second = aSecond.isEmpty() ? -1 : ReadLaunchNumber(aSecond, 64);
  return first >= 0 && second >= 0;
}

bool InitAppInstance() {
  gNotTakenText.clear();
  delete MDataHandling;
  MDataHandling = nullptr;
  // The program has no separate application window: the process id stands for it.
  MDataHandling =
      new TMDataHandling(quintptr(QCoreApplication::applicationPid()), kInstanceIdent, kMainWindowClass);

  if (!MDataHandling->FinitFlag) {
    // Whether another start runs cannot be known, and a later one would not find this
    // one: the start goes on as the only one, and says why.
    const QString reason = MDataHandling->MemHnd ? MDataHandling->MemHnd->FailReason() : QString();
    SetTracePoint(QStringLiteral("wHandOver"), reason, false);
    std::fprintf(stderr, "%s\n", kNoHandOverText.arg(reason).toLocal8Bit().constData());
    std::fflush(stderr);
  } else if (!MDataHandling->FFirstFlag) {
    // Whether the first instance could be reached changes nothing here.
    MDataHandling->lpBaseAddress->sRegime = 4;
    if (!MDataHandling->SendDataStr(AppParams->runParams[3])) {
      // The first start did not take the request in time (stopped, hung, not reachable, or
      // not yet showing its window): this start still ends, never beside it, but says so and
      // how to end the running one.
      const qint64 pid = MDataHandling->MemHnd ? MDataHandling->MemHnd->FirstProcessId() : -1;
      gNotTakenText = pid > 0 ? kNoAnswerText.arg(pid) : kNoAnswerUnknownText;
      const QString why = MDataHandling->MemHnd ? MDataHandling->MemHnd->FailReason() : QString();
      SetTracePoint(QStringLiteral("wHandOver"),
                    why.isEmpty() ? gNotTakenText : gNotTakenText + " (" + why + ")", false);
      std::fprintf(stderr, "MorvaneTorrent: %s\n", gNotTakenText.toLocal8Bit().constData());
      std::fflush(stderr);
      QuietEnd(true);
      AppParams->appExitSign = kHandOverNotTakenExitCode;
      return false;
    }
    return QuietEnd(true);
  }
  if (AppParams->runRegime == -1) {
    AppParams->DeleteUserFiles(true);
    return QuietEnd(true);
  }
  if (AppParams->runRegime == 1) return QuietEnd(true);
  if (!LaunchArgumentsAllowStart(AppParams->ParamCount(), AppParams->runParam1, AppParams->runParams[2]))
    return QuietEnd(false);

  SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("Init_1"), false);
  if (wTrace) wTrace->SetBugReportName(BugReportSubject());
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("b_MDForm_Create_1"), false);
  AppParams->versionPrecision = 3;

  delete IniSettings;
  IniSettings = new TwiniSettings();
  IniSettings->SetParams(AppParams->settingsFilename, kIniKeyWord, kIniKeyOffset);
  SetTracePoint(QStringLiteral("wInfo"), AppParams->getShortInfo(0), false);

  // Kept for the settings of later versions; nothing reads them yet.
  AppParams->aPaw[0] = AppParams->userPath + QStringLiteral("torrents/");
  AppParams->aPaw[1] = IniSettings->ReadString(kIniConfigSection, kIniDestPathKey, AppParams->aPaw[0]);
  AppParams->aPaw[2] =
      IniSettings->ReadBool(kIniConfigSection, kIniExtRegimeKey, false) ? QStringLiteral("1") : QString();

  SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("a_Init"), false);
  return true;
}
