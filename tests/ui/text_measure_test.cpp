// Text measuring of the dialogs and the shortening of long names in their middle.
#include <gtest/gtest.h>

#include <vector>

#include <QFont>

#include "components/FMX_TextMeasure.h"

namespace {

// A fixed family and pixel size; the tests compare widths with each other and with limits, never
// with exact pixel values.
QFont TestFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  return font;
}

// The marker that ShortenText puts between the head and the tail it keeps.
const QString kSep = QStringLiteral("<...>");

TEST(TextMeasureTest, EmptyTextMeasuresNothing) {
  EXPECT_EQ(GetTextWidth(QString(), TestFont()), 0.0);
  // Both the unlimited (0) and a limited (800) maximum width give a zero size for empty text.
  EXPECT_EQ(MeasureTextLines(QString(), TestFont(), 0), QPointF(0, 0));
  EXPECT_EQ(MeasureTextLinesExt(QString(), TestFont(), 800), QPointF(0, 0));
}

TEST(TextMeasureTest, LinesAddTheirHeightsAndTakeTheWidestWidth) {
  const QFont font = TestFont();
  const QPointF one = MeasureTextLines(QStringLiteral("короткая"), font, 0);
  // The result's x is the width of the widest line and its y is the total height of all lines.
  const QPointF two = MeasureTextLines(QStringLiteral("короткая\r\nстрока подлиннее"), font, 0);
  EXPECT_DOUBLE_EQ(two.y(), 2 * one.y());
  EXPECT_DOUBLE_EQ(two.x(), GetTextWidth(QStringLiteral("строка подлиннее"), font));
  // "\n", a lone "\r" and "\r\n" each end a line, so "a\nb\rc" is three line heights tall.
  EXPECT_EQ(MeasureTextLines(QStringLiteral("a\nb\rc"), font, 0).y(), 3 * MeasureTextLines("a", font, 0).y());
}

// The plain measure gets a truly empty middle line and comes out shorter; the extended measure
// gets a whitespace-only middle line and must give exactly three single-line heights.
TEST(TextMeasureTest, BlankMiddleLineCountsOnlyInTheExtendedMeasure) {
  const QFont font = TestFont();
  const QString text = QStringLiteral("первая\r\n \t\r\nтретья");
  const QPointF plain = MeasureTextLines(QStringLiteral("первая\r\n\r\nтретья"), font, 800);
  const QPointF ext = MeasureTextLinesExt(text, font, 800);
  EXPECT_GT(ext.y(), plain.y());
  EXPECT_DOUBLE_EQ(ext.y(), 3 * MeasureTextLines(QStringLiteral("первая"), font, 800).y());
}

TEST(TextMeasureTest, LongLinesWrapAtTheMaximumWidth) {
  const QFont font = TestFont();
  // Forty spaces are each replaced by "слово ", and the trailing space is trimmed, giving 40 words
  // on one line.
  const QString line = QString(40, QChar(' ')).replace(QChar(' '), QStringLiteral("слово ")).trimmed();
  // A maximum of 0 serves as the unwrapped measure, against which a 200-pixel limit must give a
  // taller result.
  const QPointF unwrapped = MeasureTextLines(line, font, 0);
  const QPointF wrapped = MeasureTextLines(line, font, 200);
  EXPECT_LE(wrapped.x(), 200);
  EXPECT_GT(wrapped.y(), unwrapped.y());
}

struct ShortenCase {
  const char* name;
  int mode;
};

class ShortenTextTest : public ::testing::TestWithParam<ShortenCase> {};

// The arguments 10 and 20 are the smallest head and tail, in characters. Mode 0 keeps the head at
// 10 and grows the tail, mode 1 keeps the tail at 20 and grows the head, and mode 2 lets both
// grow.
TEST_P(ShortenTextTest, FitsBetweenMaxLessOneCharacterAndMax) {
  const QFont font = TestFont();
  const QString text =
      QStringLiteral("Очень_длинное_название_раздачи_с_фильмом_и_субтитрами_в_хорошем_качестве_1080p.mkv");
  // Half the full width, so shortening is needed; the result must lie in [max - width of "Ю",
  // max].
  const double max = GetTextWidth(text, font) / 2;
  const double ref = GetTextWidth(QStringLiteral("Ю"), font);
  const QString shortened = ShortenText(text, font, kSep, max, GetParam().mode, 10, 20);
  const double w = GetTextWidth(shortened, font);
  EXPECT_LE(w, max);
  EXPECT_GE(w, max - ref);
  const int at = shortened.indexOf(kSep);
  // The separator must come after at least the minimum head of 10 characters.
  ASSERT_GE(at, 10);
  const QString head = shortened.left(at);
  const QString tail = shortened.mid(at + kSep.size());
  EXPECT_TRUE(text.startsWith(head));
  EXPECT_TRUE(text.endsWith(tail));
  EXPECT_GE(tail.size(), 20);
  if (GetParam().mode == 0) {
    EXPECT_EQ(head.size(), 10);
  }
  if (GetParam().mode == 1) {
    EXPECT_EQ(tail.size(), 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ShortenTextTest,
                         ::testing::Values(ShortenCase{"TailGrows", 0}, ShortenCase{"HeadGrows", 1},
                                           ShortenCase{"BothGrow", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortenTextEdgeTest, FittingTextIsUnchanged) {
  const QString text = QStringLiteral("фильм.mkv");
  EXPECT_EQ(ShortenText(text, TestFont(), kSep, 10000, 0, 10, 20), text);
}

TEST(ShortenTextEdgeTest, NoNarrowerShortFormKeepsTheText) {
  const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234");  // 31 < 10 + 5 + 20 characters
  // A 10-pixel limit would call for shortening, but the shortest form would be longer than the
  // text, so the text comes back as it is.
  EXPECT_EQ(ShortenText(text, TestFont(), kSep, 10, 0, 10, 20), text);
}

TEST(ShortenTextEdgeTest, ShortestFormWhenEvenThatDoesNotFit) {
  const QString text = QString(100, QChar(u'ш'));
  // With a 30-pixel limit, even the shortest form (10 head + separator + 20 tail characters) is
  // too wide; that shortest form is expected anyway.
  const QString shortest = text.left(10) + kSep + text.right(20);
  EXPECT_EQ(ShortenText(text, TestFont(), kSep, 30, 0, 10, 20), shortest);
}

TEST(ShortenTextEdgeTest, VeryWideCharactersStillEnd) {
  // Characters far wider than the reference may step over the band; the result is still a
  // head + separator + tail of the text.
  QFont font = TestFont();
  const QString text = QString(300, QChar(u'Ж')) + QString(300, QChar('i'));
  // Minimum head and tail of 0 in mode 2, with a third of the full width as the limit.
  const QString shortened = ShortenText(text, font, kSep, GetTextWidth(text, font) / 3, 2, 0, 0);
  EXPECT_TRUE(shortened.contains(kSep));
}

}  // namespace

// BreakableText puts a zero-width space (U+200B) after each character of a run longer than maxRun,
// except the last. Runs end at spaces and line breaks. Traced: with a limit of 4, "abcd" stays as
// it is, while "abcde" becomes a·b·c·d·e, and "\r\nz" after it is untouched. A break never falls
// inside a surrogate pair or between a letter and its combining marks.
TEST(BreakableTextTest, OnlyLongRunsGetBreakChances) {
  const QChar zw(0x200B);
  struct Case {
    const char* name;
    QString text;
    int maxRun;
    QString expected;
  };
  // An emoji outside the Basic Multilingual Plane: one character made of two UTF-16 units.
  const QString smile = QString::fromUtf16(u"\U0001F600");
  const std::vector<Case> cases = {
      {"empty", QString(), 4, QString()},
      {"short words stay", QStringLiteral("Ошибка: файл a.mkv"), 24, QStringLiteral("Ошибка: файл a.mkv")},
      {"a run of exactly the limit stays", QStringLiteral("abcd x"), 4, QStringLiteral("abcd x")},
      {"a longer run breaks between every character", QStringLiteral("ab abcde\r\nz"), 4,
       QStringLiteral("ab a") + zw + "b" + zw + "c" + zw + "d" + zw + QStringLiteral("e\r\nz")},
      {"a surrogate pair is never split", smile + smile + smile, 3, smile + zw + smile + zw + smile},
      // Decomposed letters, as names made on macOS carry them: "Пётр", "Ё" with two marks.
      {"a letter keeps its accent", QString::fromUtf16(u"Пе\u0308тр"), 3,
       QString::fromUtf16(u"П\u200Bе\u0308\u200Bт\u200Bр")},
      {"a letter keeps all its marks", QString::fromUtf16(u"Е\u0308\u0301ab"), 2,
       QString::fromUtf16(u"Е\u0308\u0301\u200Ba\u200Bb")},
  };
  // The case name is streamed into each failure message to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(BreakableText(c.text, c.maxRun), c.expected) << c.name;
}
