/*
 * Wraps the platform shell, folder-browser, version and power-off services, keeps relative names
 * inside a base folder, deletes files along with the folders they leave empty, and turns byte
 * counts into size and speed texts. ResolveInsideFolder is the gate for paths: ShowFilesInExplorer
 * and the deleting code pass every name through it before touching the file system. Texts go from
 * FormatSize, FormatSpeed or FormatSizeF through Scaled to FormatNumber. FormatNumber writes the
 * value as exact decimal digits with ToDecimal and rounds them twice with RoundHalfAway, falling
 * back to the locale's exponent form for large values.
 */
#include "common/u_Utils.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "common/u_appParamsFuncs.h"
#include "platform/TFolderBrowser.h"
#include "platform/TVersionRecord.h"

QString GetExeFileVersion() {
  const TVersionInfo v = VersionRecord().Read();
  return v.present ? v.fileVersion : QString();
}

QString GetAppDataPath() {
  QString path = GetShellFolderPath(CSIDL_APPDATA);
  if (path.isEmpty()) throw std::runtime_error("Couldn't get path to the user's AppData folder");
  // Callers append file names straight onto the result, so the trailing slash is added here.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

void SaveResourceToFile(const QString& aResName, const QString& aFileName, bool aMustExist) {
  bool ok = false;
  try {
    QFile res(QStringLiteral(":/") + aResName);
    if (!aResName.isEmpty() && res.open(QIODevice::ReadOnly)) {
      const QByteArray data = res.readAll();
      QFile out(aFileName);
      if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Both the full write length and the flush must succeed; a short write leaves ok false
        // even when the flush works.
        ok = out.write(data) == data.size();
        ok = out.flush() && ok;
        out.close();
      }
    }
    // The file on disk is checked only with aMustExist; without it no outcome is reported at all.
    if (ok && aMustExist) ok = QFileInfo::exists(aFileName);
  } catch (...) {
    ok = false;
  }
  if (!ok && aMustExist) {
    const QString text =
        QStringLiteral("Couldn't load resorce file %1 to directory %2").arg(aResName, aFileName);
    throw std::runtime_error(text.toStdString());
  }
}

bool BrowseForFolder(const QString& aTitle, QString& aFolder) {
  QString chosen = aFolder;
  if (!FolderBrowser().Browse(aTitle, chosen)) return false;
  aFolder = chosen;
  return true;
}

void ShellOpen(const QString& aPath) {
  Shell().OpenPath(aPath);
}

bool ResolveInsideFolder(const QString& aBase, const QString& aName, QString* aFull) {
  if (aBase.isEmpty() || aName.isEmpty() || aName.startsWith(QLatin1Char('/'))) return false;
  QStringList parts;
  // Empty parts from doubled slashes are skipped and "." steps are dropped, so "a//./b" resolves
  // like "a/b"; any ".." refuses the whole name, even one that would stay inside.
  for (const QString& p : aName.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (p == QLatin1String("..")) return false;
    if (p != QLatin1String(".")) parts << p;
  }
  // A name made only of "." steps or slashes would otherwise resolve to aBase itself.
  if (parts.isEmpty()) return false;
  QString cur = QDir::cleanPath(aBase);
  // The link test covers each folder on the way but not the last part, so a final link is returned
  // as the link itself.
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (!cur.endsWith(QLatin1Char('/'))) cur += QLatin1Char('/');
    cur += parts[i];
    // A folder on the way that is a link could lead anywhere.
    if (i + 1 < parts.size() && QFileInfo(cur).isSymLink()) return false;
  }
  if (aFull) *aFull = cur;
  return true;
}

void ShowFilesInExplorer(const QString& aFolder, const QStringList& aNames, TShell::TShowDone aDone) {
  QStringList files;
  for (const QString& name : aNames) {
    QString full;
    if (ResolveInsideFolder(aFolder, name, &full)) files << full;
  }
  Shell().ShowInFileManager(aFolder, files, std::move(aDone));
}

namespace {

// Handles one listed file; false when anything that should have gone is still there.
bool DeleteOneAndClimb(const QString& aBase, const QString& aName) {
  QString full;
  if (!ResolveInsideFolder(aBase, aName, &full)) return false;
  bool outcome = true;
  // QFileInfo::exists follows links, so a dangling link is caught by isSymLink; a file that is
  // already missing leaves outcome true.
  const QFileInfo fi(full);
  if (fi.isSymLink() || fi.exists()) outcome = QFile::remove(full);  // a link goes itself

  // Climb through the folders of the name only: never aBase or above.
  QString dir = QFileInfo(full).path();
  const QString base = QDir::cleanPath(aBase);
  // The prefix test, plus the check of the character after it, keeps the climb below base: with
  // base "/d", "/dx/y" fails the separator test. With full "/d/A/S/one" it tries "/d/A/S", then
  // "/d/A", and stops at "/d".
  while (dir.size() > base.size() && dir.startsWith(base) &&
         (base.endsWith(QLatin1Char('/')) || dir.at(base.size()) == QLatin1Char('/'))) {
    const QFileInfo di(dir);
    // A folder that is missing, a link or unreadable is passed over rather than ending the climb;
    // the loop moves on to its parent.
    if (di.exists() && di.isDir() && !di.isSymLink() && di.isReadable()) {
      const QDir d(dir);
      const QStringList entries =
          d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      // A folder that is not empty ends the climb, since every folder above it still contains it.
      if (!entries.isEmpty()) break;
      outcome = QDir().rmdir(dir) && outcome;
    }
    dir = QFileInfo(dir).path();
  }
  return outcome;
}

}  // namespace

bool DeleteFilesAndEmptyDirs(const QString& aBase, const QStringList& aNames) {
  bool result = true;
  try {
    for (const QString& name : aNames) {
      // Every name is handled even after a failure; result only records that a failure happened.
      if (!DeleteOneAndClimb(aBase, name)) result = false;
    }
  } catch (...) {
    return false;
  }
  return result;
}

void ShutdownWindows(unsigned aFlags, TPowerOff::TPowerOffDone aDone) {
  // The refusal is also queued on the event loop, so aDone runs after this function returns, just
  // as for an accepted request.
  if (!(aFlags & EWX_POWEROFF)) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(aDone)] {
          if (done) done(false);
        },
        Qt::QueuedConnection);
    return;
  }
  PowerOffSystem().PowerOff((aFlags & EWX_FORCE) != 0, std::move(aDone));
}

// ---- size and speed texts ----

namespace {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "a 64-bit byte count must be exact in long double");

// A non-negative decimal number as digits: intPart has no leading zeros ("0" for none).
struct TDecimal {
  std::string intPart;
  std::string frac;
};

// Exact digits of a non-negative value below 1e18.
TDecimal ToDecimal(long double aValue) {
  // to_chars never looks at the C library's locale: the point is always ".".
  char buf[160];
  // Eighty fixed decimals are written; a failed conversion gives "0" instead of an error.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::fixed, 80);
  if (r.ec != std::errc()) return {"0", std::string()};
  const std::string s(buf, r.ptr);
  // A text without a point gets an empty fraction.
  const auto dot = s.find('.');
  return {s.substr(0, dot), dot == std::string::npos ? std::string() : s.substr(dot + 1)};
}

// Keeps aDecimals fraction digits (may be negative: tens, hundreds, ...); the first
// dropped digit 5 or more rounds the magnitude up.
void RoundHalfAway(TDecimal& d, int aDecimals) {
  // Works on the joined digits with the point position kept aside. For 1.125 with aDecimals 2:
  // digits "1125", point 1, keep 3; digits[3] is '5', so "112" is padded to "1120" and carried to
  // "1130", giving intPart "1" and frac "13".
  std::string digits = d.intPart + d.frac;
  const int point = static_cast<int>(d.intPart.size());
  const int keep = point + aDecimals;
  // Nothing is dropped when the kept position lies at or past the last digit.
  if (keep >= static_cast<int>(digits.size())) return;
  bool up = keep >= 0 && digits[keep] >= '5';
  if (keep < 0) up = false;
  std::string kept = digits.substr(0, keep < 0 ? 0 : keep);
  kept.append(static_cast<size_t>(digits.size() - kept.size()), '0');
  if (up) {
    int i = keep - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      // A carry through every digit adds a leading 1. For 9.996 to two decimals, "9990" becomes
      // "10000", the point moves to 2, and the result is intPart "10" with frac "00".
      kept.insert(kept.begin(), '1');
    }
  }
  // The fraction length has not changed, so the new point is counted from the end of the string.
  const int newPoint = static_cast<int>(kept.size()) - static_cast<int>(d.frac.size());
  std::string ip = kept.substr(0, newPoint);
  const size_t nz = ip.find_first_not_of('0');
  d.intPart = nz == std::string::npos ? "0" : ip.substr(nz);
  d.frac = kept.substr(newPoint, aDecimals > 0 ? aDecimals : 0);
}

int IntDigits(const TDecimal& d) {
  // Counting "0" as no integer digits keeps values below 1 out of the exponent form.
  return d.intPart == "0" ? 0 : static_cast<int>(d.intPart.size());
}

QString ExponentForm(long double aValue) {
  QLocale loc;
  loc.setNumberOptions(QLocale::OmitGroupSeparator);
  return loc.toString(static_cast<double>(aValue), 'E', 5);
}

// The number part of a size or speed text with aDecimals (2 or 0) decimals.
QString FormatNumber(long double aValue, int aDecimals) {
  if (!std::isfinite(aValue)) return QLocale().toString(static_cast<double>(aValue));
  const bool negative = aValue < 0;
  const long double magnitude = negative ? -aValue : aValue;
  // From 1e15 up, the digit conversion is skipped entirely; ToDecimal is exact only below 1e18.
  if (magnitude >= 1e15L) return ExponentForm(aValue);

  TDecimal d = ToDecimal(magnitude);
  // More than six integer digits cannot fit in six significant digits.
  if (IntDigits(d) > 6) return ExponentForm(aValue);
  const std::string all = d.intPart + d.frac;
  const size_t first = all.find_first_not_of('0');
  if (first != std::string::npos) {
    // Six significant digits first ...
    RoundHalfAway(d, static_cast<int>(first) + 6 - static_cast<int>(d.intPart.size()));
    // Rounding up can add an integer digit: 999999.5 becomes 1000000 and takes the exponent form.
    if (IntDigits(d) > 6) return ExponentForm(aValue);
  }
  // ... then the shown decimals.
  RoundHalfAway(d, aDecimals);
  // Pads the fraction to exactly aDecimals digits, since the rounding may have shortened it.
  d.frac.resize(static_cast<size_t>(aDecimals), '0');

  // A negative value that rounds to zero is written without a minus sign.
  const bool zero = d.intPart == "0" && d.frac.find_first_not_of('0') == std::string::npos;
  QString text = QString::fromLatin1(d.intPart);
  if (negative && !zero) text.prepend(QLatin1Char('-'));
  if (aDecimals > 0) text += QLocale().decimalPoint() + QString::fromLatin1(d.frac);
  return text;
}

constexpr quint64 kKb = 1024;
constexpr quint64 kMb = kKb * 1024;
constexpr quint64 kGb = kMb * 1024;
constexpr quint64 kTb = kGb * 1024;

QString Scaled(quint64 aValue, quint64 aUnit, const char* aName) {
  return FormatNumber(static_cast<long double>(aValue) / static_cast<long double>(aUnit), 2) +
         QLatin1Char(' ') + QLatin1String(aName);
}

}  // namespace

QString FormatSize(quint64 aSize) {
  // The limits are inclusive: exactly 1024 stays in bytes, and 1025 is the first kb value.
  if (aSize <= kKb) return QString::number(aSize) + QStringLiteral(" b");
  if (aSize <= kMb) return Scaled(aSize, kKb, "kb");
  if (aSize <= kGb) return Scaled(aSize, kMb, "Mb");
  return Scaled(aSize, kGb, "Gb");
}

QString FormatSpeed(quint64 aSpeed) {
  if (aSpeed <= kKb) return QString::number(aSpeed) + QStringLiteral(" b/s");
  if (aSpeed <= kMb) return Scaled(aSpeed, kKb, "kb/s");
  if (aSpeed <= kGb) return Scaled(aSpeed, kMb, "Mb/s");
  // Speeds of 1024 Gb/s and above give an empty text.
  if (aSpeed < kTb) return Scaled(aSpeed, kGb, "Gb/s");
  return {};
}

QString FormatSizeF(long double aSize) {
  // Fractional byte counts are rounded to whole bytes. The Gb limit is exclusive here, unlike in
  // FormatSize, so exactly 1073741824 is shown in Gb.
  if (aSize <= kKb) return FormatNumber(aSize, 0) + QStringLiteral(" b");
  if (aSize <= kMb) return FormatNumber(aSize / kKb, 2) + QStringLiteral(" kb");
  if (aSize < kGb) return FormatNumber(aSize / kMb, 2) + QStringLiteral(" Mb");
  return FormatNumber(aSize / kGb, 2) + QStringLiteral(" Gb");
}
