// An INI file kept whole in memory (TMemIniFile), written back in its own order, and the
// program's INI settings over it (TwiniSettings).
#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include "common/u_appParamsFuncs.h"  // CSIDL_* folder numbers

// An INI file kept whole in memory: read once when opened, written back whole on Save.
// Unlike QSettings it keeps the file's own order of sections, keys and stray lines, and a
// line that nothing changed is written back byte for byte (bytes that are not UTF-8
// included). Section and key names compare without regard to case; a section header that
// appears twice stays where it is, and its keys are looked up in both places.
//
// A value holding a line break (or starting with the mark itself) is stored escaped, so
// that it stays on its one line:
//   "one\n[CONFIG]"  ->  Key=@Escaped:one\n[CONFIG]      ("\\" for a backslash, "\r", "\n")
// Every other value is stored as it is.
class TMemIniFile {
 public:
  explicit TMemIniFile(const QString& aFileName);

  const QString& FileName() const { return FFileName; }
  // Reads the file again; false when it exists but cannot be read.
  bool Load();
  // Writes to a temporary file beside the target, then renames it over the target.
  bool UpdateFile() const;

  QString ReadString(const QString& aSect, const QString& aIdent, const QString& aDef) const;
  // False (and nothing written) for a section or key name that could not be read back as
  // the same name: a line break in either, an "=" in the key.
  bool WriteString(const QString& aSect, const QString& aIdent, const QString& aValue);
  void EraseSection(const QString& aSect);
  // Renames the first section whose header reads "[aOld]" exactly; false when none does.
  bool RenameSection(const QString& aOld, const QString& aNew);
  void Clear();

  static QString EncodeValue(const QString& aValue);
  static QString DecodeValue(const QString& aStored);

 private:
  struct TEntry {
    QString key;    // empty for a line that is not key=value (comments, blanks)
    QString value;  // the value, or the whole line when key is empty
    bool raw = false;
    QByteArray original;  // the line as read; null once the entry was changed or made here
  };
  struct TSection {
    QString name;
    bool header = true;  // false only for the lines before the first section
    QList<TEntry> entries;
    QByteArray original;  // the header line as read; null once renamed or made here
  };

  void Parse(const QList<QByteArray>& aLines);
  QList<TSection*> SectionsNamed(const QString& aSect);
  QList<const TSection*> SectionsNamed(const QString& aSect) const;

  QString FFileName;
  QList<TSection> FSections;
  bool FBom = false;
};

// Typed settings over an INI file.
//
// Section names: an empty name means defSectionName ("Settings"); a non-empty CurrentKey
// prefixes it (CurrentKey "user1", section "CONFIG" -> "[user1_CONFIG]"). DeleteSection and
// RenameSection take names as given, without CurrentKey.
//
// Text forms:   Bool  1 / 0           Rect  "10,20,110,220" (left, top, right, bottom)
//               Float locale format   Text  "\"a &#34;b&#34;<br>c\"" for  a "b" <newline> c
//               CString " 1097 1098" (each UTF-16 unit plus the offset, blank-led)
// A QRect's right and bottom are stored exclusive, as left + width and top + height.
class TwiniSettings {
 public:
  TwiniSettings();
  virtual ~TwiniSettings();

  // Opens the INI file (made empty when missing). 0, or -10 when it cannot be opened.
  int SetParams(const QString& aFilename, const QString& aKeyWord, int aKeyOffset);

  QString CurrentKey() const { return FKey; }
  void SetCurrentKey(const QString& aKey) { FKey = aKey; }
  QString KeyWord() const { return FKeyWord; }
  void SetKeyWord(const QString& aKeyWord) { FKeyWord = aKeyWord; }
  QString FileName() const;
  bool Modified() const { return inner_ModFlag; }

  QString ReadString(const QString& aSect, const QString& aIdent, const QString& aDef) const;
  bool WriteString(const QString& aSect, const QString& aIdent, const QString& aValue);
  int ReadInteger(const QString& aSect, const QString& aIdent, int aDef) const;
  bool WriteInteger(const QString& aSect, const QString& aIdent, int aValue);
  double ReadFloat(const QString& aSect, const QString& aIdent, double aDef) const;
  bool WriteFloat(const QString& aSect, const QString& aIdent, double aValue);
  QDateTime ReadDatetime(const QString& aSect, const QString& aIdent, const QDateTime& aDef) const;
  bool WriteDatetime(const QString& aSect, const QString& aIdent, const QDateTime& aValue);
  bool ReadBool(const QString& aSect, const QString& aIdent, bool aDef) const;
  bool WriteBool(const QString& aSect, const QString& aIdent, bool aValue);
  QRect ReadRect(const QString& aSect, const QString& aIdent, const QRect& aDef) const;
  bool WriteRect(const QString& aSect, const QString& aIdent, const QRect& aValue);
  QString ReadText(const QString& aSect, const QString& aIdent, const QString& aDefText) const;
  void WriteText(const QString& aSect, const QString& aIdent, const QString& aText);
  // A malformed scrambled value reads as the default.
  QString ReadCString(const QString& aSect, const QString& aIdent, const QString& aDef) const;
  void WriteCString(const QString& aSect, const QString& aIdent, const QString& aValue);

  bool DeleteSection(const QString& aSect);
  bool RenameSection(const QString& oldSectName, const QString& newSectname);
  // Writes aValue when aRwSign is "*" or equals the stored value (then saves when
  // aForceFlag); returns the value stored before.
  QString DefineField(const QString& aSect, const QString& aIdent, const QString& aValue, bool aForceFlag,
                      const QString& aRwSign);

  virtual bool Save();
  // Save; on failure a warning box with AMessage, titled aCaption (or "Warning").
  virtual bool SaveWithMsg(const QString& AMessage, const QString& aCaption, int amType);
  virtual bool Clear();

  // Waits between save attempts; tests replace it to run without sleeping.
  static void SetRetrySleeper(std::function<void(int aMs)> aSleeper);

  // Pure conversions, shared with the tests.
  static int StrToIntLeading(const QString& aText, int aDef);
  static QString EncodeText(const QString& aText);
  static QString DecodeText(const QString& aStored);
  static QString Scramble(const QString& aText, int aOffset);
  static bool Unscramble(const QString& aStored, int aOffset, QString& aText);

  static constexpr int kOpenError = -10;
  static constexpr int kSaveAttempts = 10;
  static constexpr int kSaveRetryMs = 100;

 protected:
  virtual bool UpdateFileDelayed();

 private:
  QString SectionName(const QString& aSect) const;

  int FKeyWordOffset = 0;
  QString FKey;
  QString FKeyWord;
  std::unique_ptr<TMemIniFile> FiniFile;
  bool inner_ModFlag = true;
  QString defSectionName;
};

// The program's INI section and its two keys.
inline const QString kIniConfigSection = QStringLiteral("CONFIG");
inline const QString kIniDestPathKey = QStringLiteral("DEST_PATH");
inline const QString kIniExtRegimeKey = QStringLiteral("B_EXT_REGIME");

// The process-wide store; made by the launch routine, freed when the program ends.
extern TwiniSettings* IniSettings;

// path := the shell folder aCSIDL + "/" + aSubPath + "/"; with aCreate every missing level
// of it is made (the shell folder itself included). An unknown folder id (no base folder) gives an empty path
// and makes nothing.
void GetSpecialFolderSubPath(const QString& aSubPath, int aCSIDL, bool aCreate, QString& path);
