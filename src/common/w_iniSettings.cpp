/*
 * Keeps an INI file in memory and offers typed reads and writes over it. TMemIniFile parses the
 * file into sections of entries and keeps each line's original bytes, so untouched lines are
 * written back byte for byte through QSaveFile. TwiniSettings owns one TMemIniFile set up by
 * SetParams and prefixes section names with FKey. It converts numbers, dates, rectangles, quoted
 * text and offset-coded strings to and from text, and marks itself modified so Save writes only
 * after a change. A failed save is retried with a sleep that SetRetrySleeper can replace.
 */
#include "common/w_iniSettings.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>

#include "common/TPrompt.h"

// Freed by gIniSettingsOwner when the program ends.
TwiniSettings* IniSettings = nullptr;

namespace {

// Frees the process-wide store when the program ends.
struct TIniSettingsOwner {
  ~TIniSettingsOwner() {
    // Deleting a null pointer does nothing, so exit is fine when no instance was ever made.
    delete IniSettings;
    IniSettings = nullptr;
  }
} gIniSettingsOwner;

// Passed as the default to ReadString, so ReadText can tell an absent key from a stored empty
// value.
const QString kTextMissing = QStringLiteral("*+*-*");
const QString kQuoteEntity = QStringLiteral("&#34;");
const QString kLineBreak = QStringLiteral("<br>");
// A value starting with this mark has its backslash escapes decoded on read; EncodeValue adds it.
const QString kEscapedMark = QStringLiteral("@Escaped:");
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

std::mutex gSleeperMutex;
std::function<void(int)>& Sleeper() {
  // The default sleeper blocks the calling thread for aMs milliseconds.
  static std::function<void(int)> sleeper = [](int aMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
  };
  return sleeper;
}

void RetrySleep(int aMs) {
  std::function<void(int)> sleeper;
  {
    std::lock_guard lock(gSleeperMutex);
    // The sleeper is copied under the mutex and called outside it, so a long sleep never blocks
    // SetRetrySleeper.
    sleeper = Sleeper();
  }
  // An empty function set through SetRetrySleeper means the retries happen without waiting.
  if (sleeper) sleeper(aMs);
}

QLocale NumberLocale() {
  QLocale locale;
  // Without group separators a written number reads back as one token, for example 12345.5 rather
  // than 12,345.5.
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

// The locale's short date with a four-digit year (a two-digit year would not read back
// into the same century) and its long time without the time-zone name.
QString DateFormat(const QLocale& aLocale) {
  QString format = aLocale.dateFormat(QLocale::ShortFormat);
  // yy is widened only when no yyyy is present, so "dd.MM.yy" becomes "dd.MM.yyyy".
  if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return format;
}

QString TimeFormat(const QLocale& aLocale) {
  QString format = aLocale.timeFormat(QLocale::LongFormat);
  // Removing 't' drops the time-zone field, which would not parse back.
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

bool SameName(const QString& a, const QString& b) {
  // Section and key names match case-insensitively.
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TMemIniFile

TMemIniFile::TMemIniFile(const QString& aFileName) : FFileName(aFileName) {}

bool TMemIniFile::Load() {
  // State is reset first, so an empty name or a missing file loads as an empty INI and counts as
  // success.
  FSections.clear();
  FBom = false;
  if (FFileName.isEmpty()) return true;
  QFile file(FFileName);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  if (bytes.startsWith(kUtf8Bom)) {
    FBom = true;
    // The mark is remembered so that UpdateFile writes it back.
    bytes.remove(0, kUtf8Bom.size());
  }
  QList<QByteArray> lines = bytes.split('\n');
  // A final newline leaves one empty trailing piece. It is dropped so it does not become a blank
  // line that grows on each save.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // The CR is removed here, and original keeps the stripped bytes, so a CRLF file is written back
  // with LF endings.
  for (QByteArray& line : lines)
    if (line.endsWith('\r')) line.chop(1);
  Parse(lines);
  return true;
}

bool TMemIniFile::UpdateFile() const {
  if (FFileName.isEmpty()) return false;
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves the old file in place.
  QSaveFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray bytes;
  if (FBom) bytes += kUtf8Bom;
  const auto put = [&bytes](const QByteArray& aOriginal, const QString& aText) {
    // A null original marks a line that was created or changed. Any other line is written back
    // exactly as read.
    bytes += aOriginal.isNull() ? aText.toUtf8() : aOriginal;
    bytes += '\n';
  };
  for (const TSection& section : FSections) {
    // The headerless first section, which holds lines before any header, writes no header line.
    if (section.header) put(section.original, QLatin1Char('[') + section.name + QLatin1Char(']'));
    for (const TEntry& entry : section.entries)
      put(entry.original, entry.raw ? entry.value : entry.key + QLatin1Char('=') + EncodeValue(entry.value));
  }
  // A short write cancels, and the file on disk is not replaced.
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

QString TMemIniFile::EncodeValue(const QString& aValue) {
  // Values are escaped only when they hold a line break or already begin with the mark. Anything
  // else is stored as is, backslashes included.
  const bool plain = !aValue.contains(QLatin1Char('\n')) && !aValue.contains(QLatin1Char('\r')) &&
                     !aValue.startsWith(kEscapedMark);
  if (plain) return aValue;
  QString stored = kEscapedMark;
  for (const QChar ch : aValue) {
    // A real line break becomes backslash-n while a literal backslash is doubled, so the two
    // cannot be confused on decoding.
    if (ch == u'\\')
      stored += QLatin1String("\\\\");
    else if (ch == u'\n')
      stored += QLatin1String("\\n");
    else if (ch == u'\r')
      stored += QLatin1String("\\r");
    else
      stored += ch;
  }
  return stored;
}

QString TMemIniFile::DecodeValue(const QString& aStored) {
  if (!aStored.startsWith(kEscapedMark)) return aStored;
  QString value;
  for (qsizetype i = kEscapedMark.size(); i < aStored.size(); ++i) {
    const QChar ch = aStored[i];
    // A lone backslash at the very end is kept as it is.
    if (ch != u'\\' || i + 1 == aStored.size()) {
      value += ch;
      continue;
    }
    // Any other escaped character stands for itself, which is how a doubled backslash decodes to
    // one.
    const QChar next = aStored[++i];
    if (next == u'n')
      value += QLatin1Char('\n');
    else if (next == u'r')
      value += QLatin1Char('\r');
    else
      value += next;
  }
  return value;
}

// Several sections may share a name (case-insensitively), and all of them are returned in file
// order.
QList<TMemIniFile::TSection*> TMemIniFile::SectionsNamed(const QString& aSect) {
  QList<TSection*> found;
  for (TSection& section : FSections)
    if (section.header && SameName(section.name, aSect)) found << &section;
  return found;
}

QList<const TMemIniFile::TSection*> TMemIniFile::SectionsNamed(const QString& aSect) const {
  QList<const TSection*> found;
  for (const TSection& section : FSections)
    if (section.header && SameName(section.name, aSect)) found << &section;
  return found;
}

QString TMemIniFile::ReadString(const QString& aSect, const QString& aIdent, const QString& aDef) const {
  // The first match across all same-named sections wins. Raw lines (comments, blanks) are never
  // matched.
  for (const TSection* section : SectionsNamed(aSect))
    for (const TEntry& entry : section->entries)
      if (!entry.raw && SameName(entry.key, aIdent)) return entry.value;
  return aDef;
}

bool TMemIniFile::WriteString(const QString& aSect, const QString& aIdent, const QString& aValue) {
  const auto breaks = [](const QString& aName) {
    return aName.contains(QLatin1Char('\n')) || aName.contains(QLatin1Char('\r'));
  };
  // Names that would break a line or the key=value split are refused, and nothing is written.
  if (breaks(aSect) || breaks(aIdent) || aIdent.contains(QLatin1Char('=')) || aIdent.trimmed().isEmpty())
    return false;
  const QList<TSection*> named = SectionsNamed(aSect);
  for (TSection* section : named) {
    for (TEntry& entry : section->entries) {
      if (!entry.raw && SameName(entry.key, aIdent)) {
        // Writing an equal value keeps original, so the line stays byte-identical on save.
        if (entry.value != aValue) {
          entry.value = aValue;
          // A null original makes UpdateFile rebuild the line from the key and the encoded value.
          entry.original = QByteArray();
        }
        return true;
      }
    }
  }
  TSection* section = named.isEmpty() ? nullptr : named.first();
  if (!section) {
    // A missing section is appended at the end, and its null original makes the header line get
    // built on save.
    FSections.append(TSection{aSect, true, {}, QByteArray()});
    // named is empty on this path, so no pointer from it is used after the append.
    section = &FSections.last();
  }
  // A new key goes after the section's last key, before trailing blank lines.
  qsizetype at = section->entries.size();
  while (at > 0 && section->entries[at - 1].raw && section->entries[at - 1].value.trimmed().isEmpty()) --at;
  // The key is stored trimmed, so " Port " and "Port" name the same entry.
  section->entries.insert(at, TEntry{aIdent.trimmed(), aValue, false, QByteArray()});
  return true;
}

void TMemIniFile::EraseSection(const QString& aSect) {
  // Walking backwards lets removeAt run without skipping anything, so every same-named section
  // goes.
  for (qsizetype i = FSections.size() - 1; i >= 0; --i)
    if (FSections[i].header && SameName(FSections[i].name, aSect)) FSections.removeAt(i);
}

bool TMemIniFile::RenameSection(const QString& aOld, const QString& aNew) {
  const QString header = QLatin1Char('[') + aOld + QLatin1Char(']');
  for (TSection& section : FSections) {
    // This match is case-sensitive and renames only the first section found.
    if (section.header && QString(QLatin1Char('[') + section.name + QLatin1Char(']')) == header) {
      section.name = aNew;
      // The header is rebuilt on save, while the section's entries keep their bytes.
      section.original = QByteArray();
      return true;
    }
  }
  return false;
}

void TMemIniFile::Clear() {
  FSections.clear();
}

void TMemIniFile::Parse(const QList<QByteArray>& aLines) {
  FSections.clear();
  for (const QByteArray& bytes : aLines) {
    // A line that is not UTF-8 reads with replacement characters but is written back
    // as it was, unless its value is changed.
    const QString line = QString::fromUtf8(bytes);
    const QString trimmed = line.trimmed();
    // A bracketed line starts a section, and its name is trimmed inside the brackets, so "[ Main
    // ]" gives "Main".
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      FSections.append(TSection{trimmed.mid(1, trimmed.size() - 2).trimmed(), true, {}, bytes});
      continue;
    }
    // Lines before any header go into a headerless section, so they survive a save.
    if (FSections.isEmpty()) FSections.append(TSection{QString(), false, {}, QByteArray()});
    TSection& section = FSections.last();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const bool comment = trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
    // A line with no '=' after its first character, a comment line, or a blank key is kept as raw
    // text, so ";a=b" and "=x" both stay raw.
    if (eq <= 0 || comment || line.left(eq).trimmed().isEmpty()) {
      section.entries.append(TEntry{QString(), line, true, bytes});
      continue;
    }
    // The key is trimmed but the value is not, so "k = v" stores " v".
    section.entries.append(TEntry{line.left(eq).trimmed(), DecodeValue(line.mid(eq + 1)), false, bytes});
  }
}

// ---------------------------------------------------------------------------------------
// TwiniSettings

TwiniSettings::TwiniSettings() : inner_ModFlag(true), defSectionName(QStringLiteral("Settings")) {}

TwiniSettings::~TwiniSettings() = default;

int TwiniSettings::SetParams(const QString& aFilename, const QString& aKeyWord, int aKeyOffset) {
  FKeyWordOffset = aKeyOffset;
  FKeyWord = aKeyWord.trimmed();
  QString fileName = aFilename;
  const QFileInfo info(fileName);
  // When the path's folder does not exist but a file with the bare name exists in the current
  // directory, that file is used instead.
  const QString folder = fileName.contains(QLatin1Char('/')) ? info.path() : QString();
  if (!folder.isEmpty() && !QDir(folder).exists() && QFile::exists(info.fileName()))
    fileName = info.fileName();
  // A missing file is created empty. A failure here shows up only when Load fails or a later save
  // fails.
  if (!fileName.isEmpty() && !QFile::exists(fileName)) {
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) file.close();
  }
  auto ini = std::make_unique<TMemIniFile>(fileName);
  int result = 0;
  // A directory or an unreadable file gives kOpenError and leaves any earlier FiniFile in place.
  if (QFileInfo(fileName).isDir() || !ini->Load())
    result = kOpenError;
  else
    FiniFile = std::move(ini);
  // The store is marked modified on every call, so the next Save writes the file.
  inner_ModFlag = true;
  return result;
}

QString TwiniSettings::FileName() const {
  return FiniFile ? FiniFile->FileName() : QString();
}

QString TwiniSettings::SectionName(const QString& aSect) const {
  const QString name = aSect.isEmpty() ? defSectionName : aSect;
  // With FKey "A" and an empty aSect, the name becomes "A_Settings".
  return FKey.isEmpty() ? name : FKey + QLatin1Char('_') + name;
}

QString TwiniSettings::ReadString(const QString& aSect, const QString& aIdent, const QString& aDef) const {
  // Without a loaded file, every read returns its default.
  if (!FiniFile) return aDef;
  return FiniFile->ReadString(SectionName(aSect), aIdent, aDef);
}

bool TwiniSettings::WriteString(const QString& aSect, const QString& aIdent, const QString& aValue) {
  if (!FiniFile) return false;
  if (!FiniFile->WriteString(SectionName(aSect), aIdent, aValue)) return false;
  // Only a write that succeeded marks the store modified.
  inner_ModFlag = true;
  return true;
}

// Reads an optional sign and the leading digits. "42px" gives 42, "-x" gives 0, and empty or blank
// text gives aDef.
int TwiniSettings::StrToIntLeading(const QString& aText, int aDef) {
  const QString text = aText.trimmed();
  if (text.isEmpty()) return aDef;
  qsizetype i = 0;
  bool negative = false;
  if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
    negative = text[0] == QLatin1Char('-');
    ++i;
  }
  qint64 value = 0;
  for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // Stopping just past INT_MAX keeps qint64 from overflowing and still lets "-2147483648" reach
    // INT_MIN.
    if (value > qint64(std::numeric_limits<int>::max()) + 1) break;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(value);
}

int TwiniSettings::ReadInteger(const QString& aSect, const QString& aIdent, int aDef) const {
  // An absent key reads as empty and gives aDef, while a present non-number gives 0.
  return StrToIntLeading(ReadString(aSect, aIdent, QString()), aDef);
}

bool TwiniSettings::WriteInteger(const QString& aSect, const QString& aIdent, int aValue) {
  return WriteString(aSect, aIdent, QString::number(aValue));
}

double TwiniSettings::ReadFloat(const QString& aSect, const QString& aIdent, double aDef) const {
  QString text = ReadString(aSect, aIdent, QString()).trimmed();
  if (text.isEmpty()) return aDef;
  // Grouping is never written, so a separator in the text is a decimal one from another
  // locale ("1,125" under a locale with a decimal point is 1.125, not 1125).
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  bool ok = false;
  double value = locale.toDouble(text, &ok);
  if (ok) return value;
  // When the first parse fails, the first '.' and the first ',' are each replaced by the locale's
  // decimal separator and the text is parsed again, so "2.5" reads under a comma locale.
  const QString sep = locale.decimalPoint();
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  if (dot >= 0) text.replace(dot, 1, sep);
  const qsizetype comma = text.indexOf(QLatin1Char(','));
  if (comma >= 0) text.replace(comma, 1, sep);
  value = locale.toDouble(text, &ok);
  return ok ? value : aDef;
}

bool TwiniSettings::WriteFloat(const QString& aSect, const QString& aIdent, double aValue) {
  // Uses 15 significant digits in the current locale without grouping, so ReadFloat reads the
  // value back under that locale.
  return WriteString(aSect, aIdent, NumberLocale().toString(aValue, 'g', 15));
}

QDateTime TwiniSettings::ReadDatetime(const QString& aSect, const QString& aIdent,
                                      const QDateTime& aDef) const {
  const QString text = ReadString(aSect, aIdent, QString()).trimmed();
  if (text.isEmpty()) return aDef;
  const QLocale locale;
  const QString dateFormat = DateFormat(locale);
  // The full date-and-time format is tried first, then the date alone, which is the form
  // WriteDatetime stores for midnight.
  QDateTime value = locale.toDateTime(text, dateFormat + QLatin1Char(' ') + TimeFormat(locale));
  if (value.isValid()) return value;
  const QDate date = locale.toDate(text, dateFormat);
  if (date.isValid()) return date.startOfDay();
  return aDef;
}

bool TwiniSettings::WriteDatetime(const QString& aSect, const QString& aIdent, const QDateTime& aValue) {
  const QLocale locale;
  QString text = locale.toString(aValue.date(), DateFormat(locale));
  // A midnight time is left out, so such values are stored as a date only.
  if (aValue.time() != QTime(0, 0))
    text += QLatin1Char(' ') + locale.toString(aValue.time(), TimeFormat(locale));
  return WriteString(aSect, aIdent, text);
}

bool TwiniSettings::ReadBool(const QString& aSect, const QString& aIdent, bool aDef) const {
  // Any non-zero integer is true, and a non-numeric text reads as 0, which is false.
  return ReadInteger(aSect, aIdent, aDef ? 1 : 0) != 0;
}

bool TwiniSettings::WriteBool(const QString& aSect, const QString& aIdent, bool aValue) {
  return WriteString(aSect, aIdent, aValue ? QStringLiteral("1") : QStringLiteral("0"));
}

QRect TwiniSettings::ReadRect(const QString& aSect, const QString& aIdent, const QRect& aDef) const {
  const QStringList parts = ReadString(aSect, aIdent, QString()).split(QLatin1Char(','));
  // Anything other than exactly four comma-separated parts gives aDef.
  if (parts.size() != 4) return aDef;
  QRect rect;
  // The stored right and bottom are exclusive, hence the -1. "0,0,100,50" gives a 100 by 50
  // rectangle, matching what WriteRect stores.
  rect.setCoords(StrToIntLeading(parts[0], 0), StrToIntLeading(parts[1], 0), StrToIntLeading(parts[2], 0) - 1,
                 StrToIntLeading(parts[3], 0) - 1);
  return rect;
}

bool TwiniSettings::WriteRect(const QString& aSect, const QString& aIdent, const QRect& aValue) {
  const QString text = QStringLiteral("%1,%2,%3,%4")
                           .arg(aValue.left())
                           .arg(aValue.top())
                           .arg(aValue.left() + aValue.width())
                           .arg(aValue.top() + aValue.height());
  return WriteString(aSect, aIdent, text);
}

QString TwiniSettings::EncodeText(const QString& aText) {
  QString text = aText;
  // Quotes are replaced before line breaks, and CRLF before lone CR and LF, so each CRLF becomes a
  // single break marker.
  text.replace(QLatin1Char('"'), kQuoteEntity);
  text.replace(QStringLiteral("\r\n"), kLineBreak);
  text.replace(QLatin1Char('\r'), kLineBreak);
  text.replace(QLatin1Char('\n'), kLineBreak);
  // For example, say "hi" followed by a line break is stored as "say &#34;hi&#34;<br>" inside
  // outer quotes.
  return QLatin1Char('"') + text + QLatin1Char('"');
}

QString TwiniSettings::DecodeText(const QString& aStored) {
  QString text = aStored;
  // Outer quotes are removed only when both are present. Each break marker decodes to "\n", so a
  // stored CRLF reads back as LF.
  if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
    text = text.mid(1, text.size() - 2);
  text.replace(kLineBreak, QStringLiteral("\n"));
  text.replace(kQuoteEntity, QStringLiteral("\""));
  return text;
}

QString TwiniSettings::ReadText(const QString& aSect, const QString& aIdent, const QString& aDefText) const {
  const QString stored = ReadString(aSect, aIdent, kTextMissing);
  // Only a missing key gives aDefText, and a stored empty value decodes to empty text.
  if (stored == kTextMissing) return aDefText;
  return DecodeText(stored);
}

void TwiniSettings::WriteText(const QString& aSect, const QString& aIdent, const QString& aText) {
  WriteString(aSect, aIdent, EncodeText(aText));
}

QString TwiniSettings::Scramble(const QString& aText, int aOffset) {
  // Only the low 16 bits of the offset are used. Each UTF-16 unit becomes a space plus its code
  // plus the offset in decimal, so "AB" with offset 1 gives " 66 67".
  const quint32 offset = quint32(aOffset) & 0xFFFFu;
  QString stored;
  for (const QChar ch : aText) stored += QLatin1Char(' ') + QString::number(ch.unicode() + offset);
  return stored;
}

bool TwiniSettings::Unscramble(const QString& aStored, int aOffset, QString& aText) {
  const quint32 offset = quint32(aOffset) & 0xFFFFu;
  aText.clear();
  for (const QString& part : aStored.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    bool ok = false;
    const quint32 number = part.toUInt(&ok);
    // One non-numeric part fails the whole read, leaving aText partly filled.
    if (!ok) return false;
    // The subtraction wraps modulo 0x10000, which undoes Scramble's addition for any unit.
    aText += QChar(char16_t((number - offset) & 0xFFFFu));
  }
  return true;
}

QString TwiniSettings::ReadCString(const QString& aSect, const QString& aIdent, const QString& aDef) const {
  const QString stored = ReadString(aSect, aIdent, QString());
  // A stored value equal to aDef is returned without decoding.
  if (stored.isEmpty() || stored == aDef) return aDef;
  QString text;
  return Unscramble(stored, FKeyWordOffset, text) ? text : aDef;
}

void TwiniSettings::WriteCString(const QString& aSect, const QString& aIdent, const QString& aValue) {
  WriteString(aSect, aIdent, Scramble(aValue, FKeyWordOffset));
}

bool TwiniSettings::DeleteSection(const QString& aSect) {
  if (!FiniFile) return false;
  // No FKey prefix is applied to the section name here.
  FiniFile->EraseSection(aSect.isEmpty() ? defSectionName : aSect);
  inner_ModFlag = true;
  return true;
}

bool TwiniSettings::RenameSection(const QString& oldSectName, const QString& newSectname) {
  if (oldSectName == newSectname) return true;
  if (!FiniFile) return false;
  // The store is marked modified before the rename, even when no section matches.
  inner_ModFlag = true;
  return FiniFile->RenameSection(oldSectName.isEmpty() ? defSectionName : oldSectName, newSectname);
}

QString TwiniSettings::DefineField(const QString& aSect, const QString& aIdent, const QString& aValue,
                                   bool aForceFlag, const QString& aRwSign) {
  const QString old = ReadString(aSect, aIdent, QString());
  // With aRwSign "*" the value is always written. Otherwise it is written only when the current
  // value equals aRwSign; an empty aRwSign, for example, fills an absent field. The old value is
  // returned either way.
  if (aRwSign == QLatin1String("*") || old == aRwSign) {
    WriteString(aSect, aIdent, aValue);
    if (aForceFlag) Save();
  }
  return old;
}

bool TwiniSettings::Save() {
  // With no change since the last good save this returns success without touching the disk.
  if (!inner_ModFlag) return true;
  if (!FiniFile) return false;
  bool result = FiniFile->UpdateFile();
  // A failed write is retried kSaveAttempts times, each after a kSaveRetryMs sleep. The flag stays
  // set on failure, so a later Save tries again.
  if (!result) result = UpdateFileDelayed();
  if (result) inner_ModFlag = false;
  return result;
}

bool TwiniSettings::UpdateFileDelayed() {
  if (!FiniFile) return false;
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    RetrySleep(kSaveRetryMs);
    if (FiniFile->UpdateFile()) return true;
  }
  return false;
}

bool TwiniSettings::SaveWithMsg(const QString& AMessage, const QString& aCaption, int /*amType*/) {
  const bool result = Save();
  // A warning is shown only when the save failed.
  if (!result)
    Prompt().ShowTorrMessage(TMessageKind::Warning, aCaption.isEmpty() ? QStringLiteral("Warning") : aCaption,
                             AMessage);
  return result;
}

bool TwiniSettings::Clear() {
  if (!FiniFile) return false;
  FiniFile->Clear();
  inner_ModFlag = true;
  return true;
}

void TwiniSettings::SetRetrySleeper(std::function<void(int)> aSleeper) {
  std::lock_guard lock(gSleeperMutex);
  // The new sleeper applies to the next retry on any thread.
  Sleeper() = std::move(aSleeper);
}

// ---------------------------------------------------------------------------------------

void GetSpecialFolderSubPath(const QString& aSubPath, int aCSIDL, bool aCreate, QString& path) {
  // path is cleared first, so it is empty on each early return.
  path.clear();
  // Trailing separators of either kind are removed next, so the result ends in exactly one "/".
  QString sub = aSubPath;
  while (sub.endsWith(QLatin1Char('/')) || sub.endsWith(QLatin1Char('\\'))) sub.chop(1);
  QString base = GetShellFolderPath(aCSIDL);
  // Without a base folder there is no answer: the bare sub-path would name a folder in
  // the current directory (or, with a leading "/", in the file-system root).
  if (base.isEmpty()) return;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  const QString folder = base + sub;
  path = folder + QLatin1Char('/');
  // The folder is created with its parents. A failure is not reported, and path is set either way.
  if (aCreate) QDir().mkpath(folder);
}
