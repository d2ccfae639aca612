/*
 * Reads the program's own version record and turns dotted version text into numbers. GetAppVersion
 * formats the record to the requested number of parts. ParseVersionNums and CompareVersionStrings
 * both split text with SplitVersion and read each part with ReadVersionPart, so they agree on how
 * a malformed part reads.
 */
#include "common/u_getVersion.h"

#include <climits>
#include <stdexcept>

#include <QStringList>

#include "platform/TVersionRecord.h"

QString GetAppVersion(int aPrecision) {
  TVersionInfo v;
  try {
    v = VersionRecord().Read();
  } catch (...) {
    // Any failure while reading the record, whatever its type, becomes this one runtime_error.
    throw std::runtime_error("GetAppVersion Error");
  }
  if (!v.present) return {};
  QString s = QString::number(v.major);
  if (aPrecision > 1) s += QLatin1Char('.') + QString::number(v.minor);
  if (aPrecision > 2) s += QLatin1Char('.') + QString::number(v.patch);
  if (aPrecision > 3) s += QLatin1Char('.') + QString::number(v.build);
  return s;
}

int ReadVersionPart(const QString& aPart) {
  qsizetype i = 0;
  while (i < aPart.size() && aPart.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < aPart.size() && (aPart.at(i) == QLatin1Char('-') || aPart.at(i) == QLatin1Char('+'))) {
    negative = aPart.at(i) == QLatin1Char('-');
    ++i;
  }
  long long value = 0;
  for (; i < aPart.size(); ++i) {
    const QChar c = aPart.at(i);
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    value = value * 10 + (c.unicode() - '0');
    // Capping at INT_MAX + 1 keeps long long from overflowing on long digit runs, and still lets
    // "-2147483648" reach INT_MIN after negation.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

namespace {

QStringList SplitVersion(const QString& s) {
  // Empty text gives no parts at all, where split would give one empty part.
  if (s.isEmpty()) return {};
  return s.split(QLatin1Char('.'));
}

}  // namespace

int ParseVersionNums(const QString& s, int* nums, int maxCount) {
  const QStringList parts = SplitVersion(s);
  for (int i = 0; i < parts.size() && i < maxCount; ++i) {
    const int v = ReadVersionPart(parts[i]);
    // nums needs room for maxCount ints, and parts that read as negative are stored as 0.
    nums[i] = v < 0 ? 0 : v;
  }
  // The count covers every part, so a caller can see that some were not stored.
  return static_cast<int>(parts.size());
}

bool CompareVersionStrings(const QString& fileVer, const QString& siteVer) {
  const QStringList a = SplitVersion(fileVer);
  const QStringList b = SplitVersion(siteVer);
  for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
    const int f = ReadVersionPart(a[i]);
    const int s = ReadVersionPart(b[i]);
    // A part that reads as negative is skipped instead of deciding. For example, "1.-1.3" against
    // "1.0.2" ties on 1, skips the second part, then 3 > 2 gives false.
    if (f < 0 || s < 0) continue;
    if (f > s) return false;
    if (s > f) return true;
  }
  // Equal common parts, or no common parts (either text empty), give false.
  return false;
}
