// Size and speed texts: unit boundaries, six significant digits, ties, decimal separator.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include <QLocale>

#include "common/u_Utils.h"

namespace {

// Binary units, each 1024 times the last, so kTb is 2^40 bytes.
constexpr quint64 kKb = 1024;
constexpr quint64 kMb = kKb * kKb;
constexpr quint64 kGb = kMb * kKb;
constexpr quint64 kTb = kGb * kKb;

// Sets the default QLocale to Russia, which writes a decimal comma, for each test and restores the
// previous default afterwards, so other suites keep their locale.
class RussianLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  }
  void TearDown() override { QLocale::setDefault(saved_); }
  QLocale saved_;
};

// An empty speed text marks values for which FormatSpeed returns an empty string.
struct IntRow {
  const char* name;
  quint64 value;
  const char* size;
  const char* speed;
};

class FormatIntTest : public RussianLocale, public ::testing::WithParamInterface<IntRow> {};

// The speed text is the size text plus "/s" for every value below kTb.
TEST_P(FormatIntTest, SizeAndSpeedTexts) {
  const IntRow& r = GetParam();
  EXPECT_EQ(FormatSize(r.value), QString::fromUtf8(r.size));
  EXPECT_EQ(FormatSpeed(r.value), QString::fromUtf8(r.speed));
}

// Exactly 1024 of a unit still prints in that unit, and one byte more moves up: 1024 gives "1024
// b", kKb + 1 gives "1,00 kb". Ties round up: 1152 / 1024 = 1.125 gives "1,13". kMb - 1 is
// 1023.999 kb and prints "1024,00 kb" without moving to Mb. 12345.678 Gb keeps six significant
// digits, 12345.7, shown as "12345,70". 999999.5 Gb rounds to seven digits, which only the
// exponent form can show.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatIntTest,
    ::testing::Values(IntRow{"Zero", 0, "0 b", "0 b/s"},  //
                      IntRow{"ExactlyOneKbStaysBytes", kKb, "1024 b", "1024 b/s"},
                      IntRow{"FirstKb", kKb + 1, "1,00 kb", "1,00 kb/s"},
                      IntRow{"OneAndAHalfKb", 1536, "1,50 kb", "1,50 kb/s"},
                      IntRow{"TieEighthGoesUp", 1152, "1,13 kb", "1,13 kb/s"},            // 1.125
                      IntRow{"TieThreeEighthsGoesUp", 1408, "1,38 kb", "1,38 kb/s"},      // 1.375
                      IntRow{"TieFiveEighthsGoesUp", 1664, "1,63 kb", "1,63 kb/s"},       // 1.625
                      IntRow{"JustBelowTwo", 2047, "2,00 kb", "2,00 kb/s"},               // 1.9990234375
                      IntRow{"KbRoundsUpTo1024", kMb - 1, "1024,00 kb", "1024,00 kb/s"},  // 1023.999...
                      IntRow{"ExactlyOneMbStaysKb", kMb, "1024,00 kb", "1024,00 kb/s"},
                      IntRow{"FirstMb", kMb + 1, "1,00 Mb", "1,00 Mb/s"},
                      // 1.12499904... Mb: six significant digits give 1.12500, which then rounds up.
                      IntRow{"SixDigitsFirstThenTwoDecimals", kMb + 131071, "1,13 Mb", "1,13 Mb/s"},
                      IntRow{"ExactlyOneGbStaysMb", kGb, "1024,00 Mb", "1024,00 Mb/s"},
                      IntRow{"FirstGb", kGb + 1, "1,00 Gb", "1,00 Gb/s"},
                      IntRow{"FourGb", 4 * kGb, "4,00 Gb", "4,00 Gb/s"},
                      IntRow{"FiveGb", 5 * kGb, "5,00 Gb", "5,00 Gb/s"},
                      IntRow{"SpeedLimitMinusOne", kTb - 1, "1024,00 Gb", "1024,00 Gb/s"},
                      IntRow{"SpeedLimitIsEmpty", kTb, "1024,00 Gb", ""},
                      // 12345.678 Gb: five integer digits leave one significant decimal.
                      IntRow{"FiveIntegerDigitsKeepOneDecimal", 12345 * kGb + 728016957, "12345,70 Gb", ""},
                      IntRow{"SixIntegerDigits", 123456 * kGb + kGb / 2, "123457,00 Gb", ""},
                      IntRow{"RoundsToSevenDigitsGivesExponent", 999999 * kGb + kGb / 2, "1,00000E+06 Gb",
                             ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FloatRow {
  const char* name;
  long double value;
  const char* text;
};

class FormatFloatTest : public RussianLocale, public ::testing::WithParamInterface<FloatRow> {};

TEST_P(FormatFloatTest, SizeText) {
  EXPECT_EQ(FormatSizeF(GetParam().value), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, FormatFloatTest,
                         ::testing::Values(FloatRow{"Zero", 0.0L, "0 b"},  //
                                           FloatRow{"BytesRoundedToWhole", 512.6L, "513 b"},
                                           FloatRow{"ByteTieGoesUp", 512.5L, "513 b"},
                                           FloatRow{"SmallTieGoesUp", 0.5L, "1 b"},
                                           FloatRow{"NegativeTieAwayFromZero", -3.5L, "-4 b"},
                                           FloatRow{"ExactlyOneKb", 1024.0L, "1024 b"},
                                           FloatRow{"FirstKb", 1025.0L, "1,00 kb"},
                                           FloatRow{"TieEighth", 1152.0L, "1,13 kb"},
                                           FloatRow{"ExactlyOneMbStaysKb", 1048576.0L, "1024,00 kb"},
                                           FloatRow{"JustBelowOneGb", 1073741823.0L, "1024,00 Mb"},
                                           FloatRow{"ExactlyOneGbIsGb", 1073741824.0L, "1,00 Gb"},
                                           FloatRow{"TenGb", 10.0L * 1073741824.0L, "10,00 Gb"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatLocale, UsesTheUsersDecimalSeparatorWithoutGrouping) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The US locale writes a decimal point.
  EXPECT_EQ(FormatSize(1536), "1.50 kb");
  EXPECT_EQ(FormatSize(kMb), "1024.00 kb");
  EXPECT_EQ(FormatSpeed(2 * kGb), "2.00 Gb/s");
  // No thousands grouping, even with six integer digits.
  EXPECT_EQ(FormatSizeF(123456.0L * 1073741824.0L), "123456.00 Gb");
  // Restored by hand; failed EXPECTs do not stop the test, so this line still runs.
  QLocale::setDefault(saved);
}

// The texts follow QLocale, never the C library's locale: a C library set to a decimal comma
// must neither break the digits apart nor leak its separator into a QLocale with a point.
struct CLocaleRow {
  const char* name;
  // The C library locale set with setlocale for this row, separate from the QLocale default given
  // by the next two fields.
  const char* cLocale;
  QLocale::Language language;
  QLocale::Territory territory;
  quint64 size;
  long double sizeF;
  const char* text;
  const char* textF;
};

class FormatUnderCLocaleTest : public ::testing::TestWithParam<CLocaleRow> {};

TEST_P(FormatUnderCLocaleTest, TextsIgnoreTheCLibrarysLocale) {
  const CLocaleRow& r = GetParam();
  // Copies the name into a std::string because the pointer setlocale returns can be overwritten by
  // the next setlocale call.
  const std::string savedC = std::setlocale(LC_ALL, nullptr);
  // The named C locale may not be installed; then setlocale returns null and the row is skipped.
  if (!std::setlocale(LC_ALL, r.cLocale)) GTEST_SKIP() << r.cLocale << " is not generated on this machine";
  const QLocale savedQt;
  QLocale::setDefault(QLocale(r.language, r.territory));
  // All three texts are formatted while both locales are in force, and both locales are restored
  // before any check runs.
  const QString size = FormatSize(r.size);
  const QString sizeF = FormatSizeF(r.sizeF);
  const QString speed = FormatSpeed(r.size);
  QLocale::setDefault(savedQt);
  std::setlocale(LC_ALL, savedC.c_str());
  EXPECT_EQ(size, QString::fromUtf8(r.text));
  EXPECT_EQ(sizeF, QString::fromUtf8(r.textF));
  // From kTb up FormatSpeed returns an empty text, so the speed check applies only below it.
  if (r.size < kTb) {
    EXPECT_EQ(speed, QString::fromUtf8(r.text) + QStringLiteral("/s"));
  }
  // No row value is large enough for the exponent form, so the text must be plain digits.
  EXPECT_FALSE(size.contains(QLatin1Char('E'))) << size.toStdString();
}

// 342953738.24 bytes is 327.066 Mb, printed as 327.07; the rows pair a comma C locale with a point
// QLocale and the reverse.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatUnderCLocaleTest,
    ::testing::Values(CLocaleRow{"RussianEverywhere", "ru_RU.UTF-8", QLocale::Russian, QLocale::Russia, 1536,
                                 342953738.24L, "1,50 kb", "327,07 Mb"},
                      CLocaleRow{"CommaInCPointInQt", "ru_RU.UTF-8", QLocale::English, QLocale::UnitedStates,
                                 1536, 342953738.24L, "1.50 kb", "327.07 Mb"},
                      CLocaleRow{"PointInCCommaInQt", "C.UTF-8", QLocale::Russian, QLocale::Russia, 342953738,
                                 1536.0L, "327,07 Mb", "1,50 kb"},
                      CLocaleRow{"RussianFiveDigitGb", "ru_RU.UTF-8", QLocale::Russian, QLocale::Russia,
                                 12345 * kGb + 728016957, 5.0L * 1073741824.0L, "12345,70 Gb", "5,00 Gb"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
