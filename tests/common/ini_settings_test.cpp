/*
 * Tests the INI settings store TwiniSettings: typed values written and read back, values and names
 * that look like INI syntax, bytes of untouched lines kept as they were, how malformed stored text
 * is parsed, floats across locales, sections with a current-key prefix, renaming, DefineField, and
 * saving with retries. The IniTest fixture sets the default QLocale to Russian, makes a temporary
 * folder, and its Open() binds a new instance to one fixed file path. Most tests seed that file
 * with WriteAll, act through one instance, call Save, then Open a second instance to see what
 * reached the disk. The IniFolder tests check GetSpecialFolderSubPath separately.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include "common/w_iniSettings.h"
#include "support/CLocale.h"
#include "support/ScriptedPrompt.h"
#include "support/TempHome.h"

namespace {

// An unopenable file yields an empty string, so a missing file and an empty one compare alike; the
// content is decoded as UTF-8.
QString ReadAll(const QString& aPath) {
  QFile file(aPath);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// ASSERT_TRUE only works in a void function, and on failure it returns from this helper, not from
// the calling test.
void WriteAll(const QString& aPath, const QString& aText) {
  QFile file(aPath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(aText.toUtf8());
}

// Every test runs under the Russian locale (decimal comma, dd.MM.yyyy dates).
class IniTest : public ::testing::Test {
 protected:
  // The previous default locale is saved first so TearDown can put it back; FPath names a file
  // inside the fresh temporary folder.
  void SetUp() override {
    FSavedLocale = QLocale();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    FDir = mttest::MakeTempDir(QStringLiteral("ini"));
    FPath = FDir + QStringLiteral("/MorvaneTorrent.ini");
  }
  // The sleeper is reset to a lambda that does nothing, so a sleeper from a retry test, which
  // captures that test's local counter by reference, is not left installed after the counter is
  // gone.
  void TearDown() override {
    QLocale::setDefault(FSavedLocale);
    TwiniSettings::SetRetrySleeper([](int) {});
  }

  // Each call builds a separate instance that loads the file anew, which is how tests tell
  // in-memory state from what Save persisted; SetParams must return 0 here.
  std::unique_ptr<TwiniSettings> Open() {
    auto ini = std::make_unique<TwiniSettings>();
    EXPECT_EQ(ini->SetParams(FPath, QStringLiteral(" kw "), 1000), 0);
    return ini;
  }

  QLocale FSavedLocale;
  QString FDir;
  QString FPath;
};

// ---- round trips of every type, in memory and through the file ------------------------

struct TRoundTrip {
  const char* name;
  // Applies one typed Write call to the instance under test.
  std::function<void(TwiniSettings&)> write;
  // Runs twice: on the writing instance before Save and on a freshly opened one after it.
  std::function<void(const TwiniSettings&)> check;
  const char* stored;  // the line as it lands in the file (nullptr: not checked)
};

class IniRoundTrip : public IniTest, public ::testing::WithParamInterface<TRoundTrip> {};

// Steps: write, check in memory, save, look for the expected line among the file's '\n'-separated
// lines, then reopen and check again.
TEST_P(IniRoundTrip, ReadsBackInMemoryAndAfterSave) {
  const TRoundTrip& row = GetParam();
  auto ini = Open();
  row.write(*ini);
  row.check(*ini);
  ASSERT_TRUE(ini->Save());
  // A null stored pattern, as in FloatHuge, skips the file check while both reads are still
  // verified.
  if (row.stored) {
    EXPECT_THAT(ReadAll(FPath).split('\n'), ::testing::Contains(QString::fromUtf8(row.stored)));
  }
  auto again = Open();
  row.check(*again);
}

// Section and key shared by every parameter table, so expected file lines take the form "Key=...".
const QString S = QStringLiteral("Sect");
const QString K = QStringLiteral("Key");

// The minimum int is spelled -2147483647 - 1 because the literal 2147483648 does not fit in int.
// Booleans store as 1 and 0. Under the Russian locale a float stores with a decimal comma and no
// grouping (1234567,125), and 0.1 + 0.2 stores as 0,3, read back within 1e-15. A rect stores as
// left, top, left+width, top+height: 10+100=110 and 20+200=220. A CString stores as a leading
// space and then one space-separated number per character, two numbers for "Ая".
INSTANTIATE_TEST_SUITE_P(
    EveryType, IniRoundTrip,
    ::testing::Values(
        TRoundTrip{"StringCyrillic",
                   [](TwiniSettings& i) { i.WriteString(S, K, QStringLiteral("Путь = C:/Загрузки ")); },
                   [](const TwiniSettings& i) {
                     // The stored line shows that only the first '=' splits key from value and
                     // that the trailing space is kept.
                     EXPECT_EQ(i.ReadString(S, K, "x"), QStringLiteral("Путь = C:/Загрузки "));
                   },
                   "Key=Путь = C:/Загрузки "},
        TRoundTrip{"IntegerNegative", [](TwiniSettings& i) { i.WriteInteger(S, K, -2147483647 - 1); },
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadInteger(S, K, 5), -2147483647 - 1); },
                   "Key=-2147483648"},
        TRoundTrip{"BoolTrue", [](TwiniSettings& i) { i.WriteBool(S, K, true); },
                   [](const TwiniSettings& i) { EXPECT_TRUE(i.ReadBool(S, K, false)); }, "Key=1"},
        TRoundTrip{"BoolFalse", [](TwiniSettings& i) { i.WriteBool(S, K, false); },
                   [](const TwiniSettings& i) { EXPECT_FALSE(i.ReadBool(S, K, true)); }, "Key=0"},
        TRoundTrip{"FloatDecimalComma", [](TwiniSettings& i) { i.WriteFloat(S, K, 1234567.125); },
                   [](const TwiniSettings& i) { EXPECT_DOUBLE_EQ(i.ReadFloat(S, K, 0), 1234567.125); },
                   "Key=1234567,125"},
        TRoundTrip{"FloatFifteenDigits", [](TwiniSettings& i) { i.WriteFloat(S, K, 0.1 + 0.2); },
                   [](const TwiniSettings& i) { EXPECT_NEAR(i.ReadFloat(S, K, 0), 0.3, 1e-15); }, "Key=0,3"},
        TRoundTrip{"FloatHuge", [](TwiniSettings& i) { i.WriteFloat(S, K, -2.5e200); },
                   [](const TwiniSettings& i) { EXPECT_DOUBLE_EQ(i.ReadFloat(S, K, 0), -2.5e200); }, nullptr},
        TRoundTrip{
            "DatetimeWithTime",
            [](TwiniSettings& i) { i.WriteDatetime(S, K, QDateTime(QDate(2024, 2, 14), QTime(7, 5, 9))); },
            [](const TwiniSettings& i) {
              // Stored as dd.MM.yyyy HH:mm:ss, with zero-padded hour, minute and second.
              EXPECT_EQ(i.ReadDatetime(S, K, {}), QDateTime(QDate(2024, 2, 14), QTime(7, 5, 9)));
            },
            "Key=14.02.2024 07:05:09"},
        TRoundTrip{
            "DatetimeMidnight",
            [](TwiniSettings& i) { i.WriteDatetime(S, K, QDateTime(QDate(1999, 12, 31), QTime(0, 0))); },
            [](const TwiniSettings& i) {
              // A time of exactly midnight drops the time part, leaving only the date in the file.
              EXPECT_EQ(i.ReadDatetime(S, K, {}), QDateTime(QDate(1999, 12, 31), QTime(0, 0)));
            },
            "Key=31.12.1999"},
        TRoundTrip{"Rect", [](TwiniSettings& i) { i.WriteRect(S, K, QRect(10, 20, 100, 200)); },
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadRect(S, K, {}), QRect(10, 20, 100, 200)); },
                   "Key=10,20,110,220"},
        TRoundTrip{"TextQuotesAndLines",
                   [](TwiniSettings& i) { i.WriteText(S, K, QStringLiteral("он сказал \"да\"\nи ушёл")); },
                   [](const TwiniSettings& i) {
                     // Text is wrapped in double quotes, inner quotes become &#34; and line breaks
                     // become <br>, so the value stays on one line; an empty text stores as two
                     // quotes.
                     EXPECT_EQ(i.ReadText(S, K, "x"), QStringLiteral("он сказал \"да\"\nи ушёл"));
                   },
                   "Key=\"он сказал &#34;да&#34;<br>и ушёл\""},
        TRoundTrip{"TextEmpty", [](TwiniSettings& i) { i.WriteText(S, K, QString()); },
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadText(S, K, "x"), QString()); }, "Key=\"\""},
        TRoundTrip{"CString", [](TwiniSettings& i) { i.WriteCString(S, K, QStringLiteral("Ая")); },
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadCString(S, K, "x"), QStringLiteral("Ая")); },
                   "Key= 2040 2103"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- values that look like the file's own syntax ----------------------------------------

struct TExactValue {
  const char* name;
  const char* value;
};

class IniExactValue : public IniTest, public ::testing::WithParamInterface<TExactValue> {};

// The file already holds [CONFIG] with DEST_PATH, and the value goes to a different section. After
// a reopen the value must come back unchanged, CONFIG must keep its path, and User must not gain a
// DEST_PATH key. An embedded line break followed by section or key syntax must therefore not split
// the value.
TEST_P(IniExactValue, ComesBackExactlyAndStaysInItsKey) {
  const QString value = QString::fromUtf8(GetParam().value);
  WriteAll(FPath, "[CONFIG]\nDEST_PATH=/home/u/torrents/\n");
  auto ini = Open();
  ASSERT_TRUE(ini->WriteString("User", "Note", value));
  ASSERT_TRUE(ini->Save());
  auto again = Open();
  EXPECT_EQ(again->ReadString("User", "Note", "?"), value);
  EXPECT_EQ(again->ReadString("CONFIG", "DEST_PATH", "?"), "/home/u/torrents/");
  EXPECT_EQ(again->ReadString("User", "DEST_PATH", "none"), "none");
}

// The cases cover a forged section header, lone carriage returns, doubled backslashes, text that
// already looks like an escape marker, a value made only of line breaks, and a plain Windows path
// whose "\n" must not turn into a line break.
INSTANTIATE_TEST_SUITE_P(
    Values, IniExactValue,
    ::testing::Values(TExactValue{"InjectedSection", "one\n[CONFIG]\nDEST_PATH=/injected"},
                      TExactValue{"CarriageReturns", "a\r\nb\rc\n"},
                      TExactValue{"BackslashesAndBreak", "C:\\new\\\\x\n\\n"},
                      TExactValue{"LooksEscaped", "@Escaped:one\\ntwo"}, TExactValue{"OnlyBreaks", "\n\n"},
                      TExactValue{"PlainWindowsPath", "C:\\Users\\new"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line break or '=' in a section or key name makes WriteString return false and store nothing,
// so the saved file stays empty.
TEST_F(IniTest, NamesWithLineBreaksAreRefused) {
  auto ini = Open();
  EXPECT_FALSE(ini->WriteString("A\n[CONFIG]", "k", "v"));
  EXPECT_FALSE(ini->WriteString("A", "k\nDEST_PATH", "v"));
  EXPECT_FALSE(ini->WriteString("A", "k=DEST_PATH", "v"));
  ASSERT_TRUE(ini->Save());
  EXPECT_EQ(ReadAll(FPath), QString());
}

// The seed holds bytes that are not valid UTF-8 (0xE9, 0xFF 0xFE) and a second [A] block after
// [B]. Reading "second" finds it in that later block, and the write must change the line in place
// without merging the blocks.
TEST_F(IniTest, UntouchedLinesKeepTheirBytesAndRepeatedSectionsTheirPlace) {
  const QByteArray original = "[A]\nlatin=caf\xE9\n\xFF\xFE junk line\n[B]\nb=1\n[A]\nsecond=2\n[C]\nc=3\n";
  {
    QFile file(FPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(original);
  }
  auto ini = Open();
  EXPECT_EQ(ini->ReadString("A", "second", "?"), "2");
  ini->WriteString("A", "second", "two");
  ini->WriteString("C", "c", "3");  // the same value: the line stays as it was
  ASSERT_TRUE(ini->Save());
  QFile file(FPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The expected bytes differ from the original only in "second=two"; the junk line, the Latin-1
  // byte and the section order survive untouched.
  EXPECT_EQ(file.readAll(),
            QByteArray("[A]\nlatin=caf\xE9\n\xFF\xFE junk line\n[B]\nb=1\n[A]\nsecond=two\n[C]\nc=3\n"));
}

// ---- malformed stored values ------------------------------------------------------------

struct TMalformed {
  const char* name;
  const char* stored;
  std::function<void(const TwiniSettings&)> check;
};

class IniMalformed : public IniTest, public ::testing::WithParamInterface<TMalformed> {};

// Seeds the file with one line "Key=" plus the malformed text under [Sect], then runs the row's
// read check on a fresh instance.
TEST_P(IniMalformed, ReadsAsTheRuleSays) {
  WriteAll(FPath, QStringLiteral("[Sect]\nKey=") + QString::fromUtf8(GetParam().stored) + "\n");
  auto ini = Open();
  GetParam().check(*ini);
}

// Returned for any stored rect that does not split into exactly four comma-separated parts. Each
// part reads its leading digits, so "5x,6,15,26y" gives left 5, top 6, width 15-5=10 and height
// 26-6=20.
const QRect kDefRect(1, 2, 3, 4);

// Integers read an optional sign and leading digits ("12abc" gives 12). Text without digits gives
// 0, while an empty value gives the default, and overflow saturates at 2147483647. A non-numeric
// bool reads false, and any nonzero number reads true. A float also accepts a dot, but "1.2.3" or
// a word gives the default. Text without surrounding quotes is still unescaped, and a CString
// containing a non-number gives the default.
INSTANTIATE_TEST_SUITE_P(
    Values, IniMalformed,
    ::testing::Values(
        TMalformed{"IntLeadingDigits", "12abc",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadInteger(S, K, 5), 12); }},
        TMalformed{"IntNegativeLeading", "-7x",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadInteger(S, K, 5), -7); }},
        TMalformed{"IntNoDigits", "abc",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadInteger(S, K, 5), 0); }},
        TMalformed{"IntEmptyGivesDefault", "",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadInteger(S, K, 5), 5); }},
        TMalformed{"IntTooLargeSaturates", "99999999999",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadInteger(S, K, 5), 2147483647); }},
        TMalformed{"BoolWordIsFalse", "yes",
                   [](const TwiniSettings& i) { EXPECT_FALSE(i.ReadBool(S, K, true)); }},
        TMalformed{"BoolEmptyGivesDefault", "",
                   [](const TwiniSettings& i) { EXPECT_TRUE(i.ReadBool(S, K, true)); }},
        TMalformed{"BoolSevenIsTrue", "7",
                   [](const TwiniSettings& i) { EXPECT_TRUE(i.ReadBool(S, K, false)); }},
        TMalformed{"FloatWithDot", "1.5",
                   [](const TwiniSettings& i) { EXPECT_DOUBLE_EQ(i.ReadFloat(S, K, 9), 1.5); }},
        TMalformed{"FloatTwoDots", "1.2.3",
                   [](const TwiniSettings& i) { EXPECT_DOUBLE_EQ(i.ReadFloat(S, K, 9), 9); }},
        TMalformed{"FloatWord", "abc",
                   [](const TwiniSettings& i) { EXPECT_DOUBLE_EQ(i.ReadFloat(S, K, 9), 9); }},
        TMalformed{"DateGarbage", "31.31.2020",
                   [](const TwiniSettings& i) {
                     // Month 31 cannot be a date, so the whole default, including its nonzero
                     // time, must come back.
                     const QDateTime def(QDate(2000, 1, 1), QTime(1, 2, 3));
                     EXPECT_EQ(i.ReadDatetime(S, K, def), def);
                   }},
        TMalformed{"RectThreeParts", "1,2,3",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadRect(S, K, kDefRect), kDefRect); }},
        TMalformed{"RectFiveParts", "1,2,3,4,5",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadRect(S, K, kDefRect), kDefRect); }},
        TMalformed{
            "RectLeadingDigits", "5x,6,15,26y",
            [](const TwiniSettings& i) { EXPECT_EQ(i.ReadRect(S, K, kDefRect), QRect(5, 6, 10, 20)); }},
        TMalformed{"TextWithoutQuotes", "a<br>b",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadText(S, K, "x"), QStringLiteral("a\nb")); }},
        TMalformed{"TextMissingMarker", "*+*-*",
                   [](const TwiniSettings& i) { EXPECT_EQ(i.ReadText(S, K, "def"), QStringLiteral("def")); }},
        TMalformed{
            "CStringNotNumbers", " 1097 x",
            [](const TwiniSettings& i) { EXPECT_EQ(i.ReadCString(S, K, "def"), QStringLiteral("def")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A value written under one locale and read under another: the other decimal separator
// is taken as the decimal one, never as a thousands separator.
struct TForeignFloat {
  const char* name;
  QLocale::Language language;
  QLocale::Territory territory;
  // The text placed after "Key=", written as if by a program running under another locale.
  const char* stored;
  double expected;
};

class IniForeignFloat : public IniTest, public ::testing::WithParamInterface<TForeignFloat> {};

// Overrides the Russian default set in SetUp; TearDown restores the locale saved before the test.
TEST_P(IniForeignFloat, ReadsTheOtherDecimalSeparator) {
  QLocale::setDefault(QLocale(GetParam().language, GetParam().territory));
  WriteAll(FPath, QStringLiteral("[Sect]\nKey=") + QString::fromUtf8(GetParam().stored) + "\n");
  auto ini = Open();
  EXPECT_DOUBLE_EQ(ini->ReadFloat(S, K, 9), GetParam().expected);
}

// Comma under English and dot under German are both read as the decimal separator. Each locale's
// own separator also reads, so "1,125" is 1.125 and never 1125.
INSTANTIATE_TEST_SUITE_P(
    Locales, IniForeignFloat,
    ::testing::Values(
        TForeignFloat{"CommaUnderEnglish", QLocale::English, QLocale::UnitedStates, "1,125", 1.125},
        TForeignFloat{"DotUnderGerman", QLocale::German, QLocale::Germany, "1.125", 1.125},
        TForeignFloat{"OwnSeparatorUnderEnglish", QLocale::English, QLocale::UnitedStates, "2.5", 2.5},
        TForeignFloat{"CommaUnderRussian", QLocale::Russian, QLocale::Russia, "1,125", 1.125}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers written on a Russian desktop (the C library and Qt with a decimal comma) read back
// the same on one whose C library and Qt use a point, and the other way round.
TEST_F(IniTest, NumbersReadBackUnderAnotherCLocale) {
  // TLocaleScope switches both the C library locale and Qt's default for its block. The values
  // chosen are exact binary fractions, so plain equality is used.
  const QRect rect(-5, 10, 300, 200);
  {
    mttest::TLocaleScope ru("ru_RU.UTF-8", QLocale(QLocale::Russian, QLocale::Russia));
    // Skips the whole test when the Russian C locale cannot be activated, before anything is
    // written.
    if (!ru.Active()) GTEST_SKIP() << "ru_RU.UTF-8 is not generated on this machine";
    auto ini = Open();
    ini->WriteFloat(S, "F", 1234567.125);
    ini->WriteInteger(S, "I", -42);
    ini->WriteRect(S, "R", rect);
    ASSERT_TRUE(ini->Save());
  }
  {
    mttest::TLocaleScope c("C.UTF-8", QLocale(QLocale::English, QLocale::UnitedStates));
    auto ini = Open();
    EXPECT_EQ(ini->ReadFloat(S, "F", 0), 1234567.125);
    EXPECT_EQ(ini->ReadInteger(S, "I", 0), -42);
    EXPECT_EQ(ini->ReadRect(S, "R", QRect()), rect);
    // Rewrites one float under the point-based locale, so the final Russian read checks the
    // opposite direction.
    ini->WriteFloat(S, "F", 0.375);
    ASSERT_TRUE(ini->Save());
  }
  mttest::TLocaleScope ru("ru_RU.UTF-8", QLocale(QLocale::Russian, QLocale::Russia));
  EXPECT_EQ(Open()->ReadFloat(S, "F", 0), 0.375);
}

// ---- sections, current key, rename, define ----------------------------------------------

TEST_F(IniTest, EmptySectionIsSettingsAndCurrentKeyPrefixes) {
  // An empty section name addresses [Settings], as the first read shows.
  WriteAll(FPath, "[Settings]\nA=plain\n[CONFIG]\nDEST_PATH=old\n");
  auto ini = Open();
  EXPECT_EQ(ini->ReadString(QString(), "A", "x"), "plain");
  // With a current key set, section names are prefixed, so CONFIG is written as [k_CONFIG] (see
  // the final file check).
  ini->SetCurrentKey("k");
  ini->WriteString("CONFIG", "DEST_PATH", "/new/");
  EXPECT_EQ(ini->ReadString("CONFIG", "DEST_PATH", "x"), "/new/");
  // After this call the unprefixed [CONFIG] reads as missing, while the prefixed section still
  // returns "/new/" once the key is set again.
  ini->DeleteSection("CONFIG");
  ini->SetCurrentKey(QString());
  EXPECT_EQ(ini->ReadString("CONFIG", "DEST_PATH", "gone"), "gone");
  ini->SetCurrentKey("k");
  EXPECT_EQ(ini->ReadString("CONFIG", "DEST_PATH", "x"), "/new/");
  ASSERT_TRUE(ini->Save());
  EXPECT_THAT(ReadAll(FPath).toStdString(), ::testing::HasSubstr("[k_CONFIG]\nDEST_PATH=/new/"));
}

// Comment lines, blank lines and key order are kept. A changed key is rewritten in place, and a
// new key goes after the section's last key, before the blank line.
TEST_F(IniTest, SaveKeepsOrderCommentsAndStrayLines) {
  WriteAll(FPath, "; written by hand\n[B]\nz=1\n# note\na=2\n\n[A]\nq=3\n");
  auto ini = Open();
  ini->WriteString("B", "new", "4");
  ini->WriteString("B", "a", "5");
  ASSERT_TRUE(ini->Save());
  EXPECT_EQ(ReadAll(FPath), "; written by hand\n[B]\nz=1\n# note\na=5\nnew=4\n\n[A]\nq=3\n");
}

// Renaming a missing section returns false and leaves the saved file identical. Renaming to the
// same name returns true, and a real rename moves the keys to the new name.
TEST_F(IniTest, RenameSection) {
  WriteAll(FPath, "[Old]\nx=1\n[Other]\ny=2\n");
  auto ini = Open();
  EXPECT_FALSE(ini->RenameSection("Missing", "New"));
  ASSERT_TRUE(ini->Save());
  EXPECT_EQ(ReadAll(FPath), "[Old]\nx=1\n[Other]\ny=2\n");
  EXPECT_TRUE(ini->RenameSection("Old", "Old"));
  EXPECT_TRUE(ini->RenameSection("Old", "New"));
  EXPECT_EQ(ini->ReadString("New", "x", "?"), "1");
  EXPECT_EQ(ini->ReadString("Old", "x", "?"), "?");
}

struct TDefine {
  const char* name;
  const char* sign;
  bool writes;
};

class IniDefineField : public IniTest, public ::testing::WithParamInterface<TDefine> {};

// DefineField always returns the stored value. It writes "fresh" only when the sign is "*" or
// equals the stored text, and the file already reflects that without an explicit Save.
TEST_P(IniDefineField, WritesOnlyWhenTheSignMatches) {
  WriteAll(FPath, "[S]\nf=stored\n");
  auto ini = Open();
  EXPECT_EQ(ini->DefineField("S", "f", "fresh", true, GetParam().sign), "stored");
  EXPECT_EQ(ini->ReadString("S", "f", "?"), GetParam().writes ? "fresh" : "stored");
  EXPECT_EQ(ReadAll(FPath), GetParam().writes ? "[S]\nf=fresh\n" : "[S]\nf=stored\n");
}

INSTANTIATE_TEST_SUITE_P(Signs, IniDefineField,
                         ::testing::Values(TDefine{"Star", "*", true},
                                           TDefine{"EqualToStored", "stored", true},
                                           TDefine{"Different", "other", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- opening and saving -----------------------------------------------------------------

TEST_F(IniTest, OpeningCreatesAMissingFileAndRefusesAFolder) {
  // Opening a path that does not exist creates the file on disk.
  auto ini = Open();
  EXPECT_TRUE(QFileInfo(FPath).isFile());
  EXPECT_EQ(ini->FileName(), FPath);

  TwiniSettings onFolder;
  // A folder path makes SetParams return kOpenError and leaves FileName empty; reads still work
  // and return their defaults.
  EXPECT_EQ(onFolder.SetParams(FDir, QString(), 0), TwiniSettings::kOpenError);
  EXPECT_TRUE(onFolder.FileName().isEmpty());
  EXPECT_EQ(onFolder.ReadString("CONFIG", "DEST_PATH", "def"), "def");
}

// After a successful Save, Modified is false, so a second Save touches nothing and the deleted
// file stays absent.
TEST_F(IniTest, SecondSaveWritesNothingAndSaveReplacesTheFile) {
  auto ini = Open();
  ini->WriteString("CONFIG", "B_EXT_REGIME", "1");
  ASSERT_TRUE(ini->Save());
  EXPECT_FALSE(ini->Modified());
  ASSERT_TRUE(QFile::remove(FPath));
  EXPECT_TRUE(ini->Save());
  EXPECT_FALSE(QFile::exists(FPath));
  // Only the INI file lands in the folder: the temporary file was renamed over it.
  ini->WriteString("CONFIG", "B_EXT_REGIME", "0");
  ASSERT_TRUE(ini->Save());
  // Hidden entries are listed too, so a leftover dot-named temporary file would make this check
  // fail.
  EXPECT_EQ(QDir(FDir).entryList(QDir::Files | QDir::Hidden), QStringList{"MorvaneTorrent.ini"});
}

// A folder at FPath makes each write fail. The sleeper must be asked for 100 ms each time, and
// removing the folder on the third sleep lets the fourth attempt succeed.
TEST_F(IniTest, SaveRetriesUntilTheFileCanBeWritten) {
  auto ini = Open();
  ini->WriteString("CONFIG", "DEST_PATH", "/x/");
  // A folder in the file's place makes writing fail until it is gone.
  ASSERT_TRUE(QFile::remove(FPath));
  ASSERT_TRUE(QDir().mkdir(FPath));
  int sleeps = 0;
  TwiniSettings::SetRetrySleeper([&](int aMs) {
    EXPECT_EQ(aMs, 100);
    if (++sleeps == 3) QDir().rmdir(FPath);
  });
  EXPECT_TRUE(ini->Save());
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(ReadAll(FPath), "[CONFIG]\nDEST_PATH=/x/\n");
}

// With the folder never removed, Save sleeps ten times, returns false and keeps Modified set so
// the changes are not lost. The scripted prompt records exactly one warning carrying the given
// text.
TEST_F(IniTest, SaveGivesUpAfterTenRetriesAndWarns) {
  auto ini = Open();
  ini->WriteString("CONFIG", "DEST_PATH", "/x/");
  ASSERT_TRUE(QFile::remove(FPath));
  ASSERT_TRUE(QDir().mkdir(FPath));
  int sleeps = 0;
  TwiniSettings::SetRetrySleeper([&](int) { ++sleeps; });
  mttest::ScriptedPrompt prompt;
  SetPrompt(&prompt);
  EXPECT_FALSE(ini->SaveWithMsg("Не удалось сохранить", QString(), 0));
  SetPrompt(nullptr);
  EXPECT_EQ(sleeps, 10);
  EXPECT_TRUE(ini->Modified());
  EXPECT_EQ(prompt.Summary(), QStringList{"2|Warning|Не удалось сохранить"});
}

// Clear drops every section, so the next Save leaves an empty file.
TEST_F(IniTest, ClearEmptiesTheFileOnSave) {
  WriteAll(FPath, "[A]\nx=1\n");
  auto ini = Open();
  EXPECT_TRUE(ini->Clear());
  ASSERT_TRUE(ini->Save());
  EXPECT_EQ(ReadAll(FPath), QString());
}

// On a freshly created file the launch settings read as their defaults.
TEST_F(IniTest, ConfigDefaultsOfTheLaunch) {
  auto ini = Open();
  EXPECT_EQ(ini->ReadString(kIniConfigSection, kIniDestPathKey, "/home/u/torrents/"), "/home/u/torrents/");
  EXPECT_FALSE(ini->ReadBool(kIniConfigSection, kIniExtRegimeKey, false));
}

// CSIDL_LOCAL_APPDATA maps to the generic data location; the subpath is appended, the last level
// is created, and the result lies under the test's temporary home.
TEST(IniFolder, SpecialFolderSubPathMakesTheLastLevel) {
  QString path;
  GetSpecialFolderSubPath(QStringLiteral("MorvaneTorrent/"), CSIDL_LOCAL_APPDATA, true, path);
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  EXPECT_EQ(path, base + "/MorvaneTorrent/");
  EXPECT_TRUE(QDir(path).exists());
  EXPECT_TRUE(path.startsWith(mttest::TempHome()));
}

// A new account has no ~/.local/share yet: every missing level is made.
TEST(IniFolder, SpecialFolderSubPathMakesEveryMissingLevel) {
  // XDG_DATA_HOME is pointed at a base folder that does not exist yet and is restored right after
  // the call.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  const QString fresh = mttest::MakeTempDir("fresh") + "/.local/share";
  qputenv("XDG_DATA_HOME", fresh.toUtf8());
  QString path;
  GetSpecialFolderSubPath(QStringLiteral("Vexa/MorvaneTorrent"), CSIDL_LOCAL_APPDATA, true, path);
  qputenv("XDG_DATA_HOME", saved);
  // A trailing slash is added even though the subpath was given without one.
  EXPECT_EQ(path, fresh + "/Vexa/MorvaneTorrent/");
  EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(IniFolder, WithoutABaseFolderThePathIsEmptyAndNothingIsMade) {
  // Folder id 999 has no base. The current directory is switched to an empty scratch folder, so
  // creating a relative folder by mistake would show up as a non-empty scratch folder.
  const QString cwd = QDir::currentPath();
  const QString scratch = mttest::MakeTempDir("no-base");
  ASSERT_TRUE(QDir::setCurrent(scratch));
  QString path = QStringLiteral("stale");
  GetSpecialFolderSubPath(QStringLiteral("MorvaneTorrent/"), 999, true, path);
  QDir::setCurrent(cwd);
  // The output is cleared rather than left as "stale".
  EXPECT_EQ(path, QString());
  EXPECT_TRUE(QDir(scratch).isEmpty());
}

}  // namespace
