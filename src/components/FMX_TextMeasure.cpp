/*
 * Measures text with font metrics and prepares it for narrow space, with MeasureTextBox as the
 * base. Line measurement splits text at any line break and stacks the per-line boxes. GetTextWidth
 * measures one unwrapped line, and ShortenText calls it repeatedly to fit a head, a separator and
 * a tail into a width. BreakableText inserts zero-width spaces so that long unbroken runs can
 * wrap.
 */
#include "components/FMX_TextMeasure.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

QSizeF MeasureTextBox(const QString& aText, const QFont& aFont, double aBoxWidth, double aBoxHeight,
                      bool aWordWrap) {
  if (aText.isEmpty()) return {0, 0};
  const QFontMetricsF metrics(aFont);
  int flags = Qt::AlignLeft | Qt::AlignVCenter;
  if (aWordWrap) flags |= Qt::TextWordWrap;
  // With wrapping the text breaks at aBoxWidth; the size returned is what the text needs, not the
  // box's size.
  const QRectF box = metrics.boundingRect(QRectF(0, 0, aBoxWidth, aBoxHeight), flags, aText);
  return box.size();
}

QStringList SplitTextLines(const QString& aText) {
  if (aText.isEmpty()) return {};
  // "\r\n" is tried first so that a Windows break counts once: "a\r\nb\n" splits to a, b and an
  // empty last entry, which is dropped.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = aText.split(breaks);
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QPointF MeasureTextLinesBox(const QString& aText, const QFont& aFont, double aMaxWidth,
                            bool aBlankAsFullLine) {
  double width = 0;
  double height = 0;
  const bool wrap = aMaxWidth != 0;
  const double boxWidth = wrap ? aMaxWidth : 10000;
  for (const QString& line : SplitTextLines(aText)) {
    QString measured = line;
    if (aBlankAsFullLine) {
      // Blanks and control characters at both ends count as blank.
      qsizetype from = 0;
      qsizetype to = line.size();
      while (from < to && (line[from].isSpace() || line[from].unicode() < 0x20)) ++from;
      while (to > from && (line[to - 1].isSpace() || line[to - 1].unicode() < 0x20)) --to;
      // An empty line otherwise measures 0 by 0 and adds no height; a blank line here is measured
      // as this sample text, so it takes a full line's height.
      if (from == to) measured = QStringLiteral("*Yy*");
    }
    const QSizeF size = MeasureTextBox(measured, aFont, boxWidth, 10000, wrap);
    width = std::max(width, size.width());
    height += size.height();
  }
  return {width, height};
}

double GetTextWidth(const QString& aText, const QFont& aFont) {
  const double width = MeasureTextBox(aText, aFont, 10000, 10000, false).width();
  return width > 0 ? width : 0;
}

QPointF MeasureTextLines(const QString& aText, const QFont& aFont, double aMaxWidth) {
  return MeasureTextLinesBox(aText, aFont, aMaxWidth, false);
}

QPointF MeasureTextLinesExt(const QString& aText, const QFont& aFont, double aMaxWidth) {
  return MeasureTextLinesBox(aText, aFont, aMaxWidth, true);
}

QString BreakableText(const QString& aText, int aMaxRun) {
  constexpr QChar kZeroWidthSpace(0x200B);
  QString out;
  out.reserve(aText.size());
  qsizetype runStart = 0;
  // i runs one past the end so that the last run is flushed. With aMaxRun 3, "abcdef x" gets a
  // zero-width space between each of a..f and none after f.
  for (qsizetype i = 0; i <= aText.size(); ++i) {
    if (i < aText.size() && !aText.at(i).isSpace()) continue;
    const QString run = aText.mid(runStart, i - runStart);
    if (run.size() > aMaxRun) {
      // Break chances go between whole letters only: a letter with its accents (decomposed
      // names, as macOS writes them) or a surrogate pair is never split.
      QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run);
      qsizetype from = 0;
      for (qsizetype to = graphemes.toNextBoundary(); to > 0; to = graphemes.toNextBoundary()) {
        out += QStringView(run).mid(from, to - from);
        if (to < run.size()) out += kZeroWidthSpace;
        from = to;
      }
    } else {
      out += run;
    }
    if (i < aText.size()) out += aText.at(i);
    runStart = i + 1;
  }
  return out;
}

namespace {

// Head and tail lengths are kept as counts from 0 to 255.
int ClampCount(int aValue) {
  return std::clamp(aValue, 0, 255);
}

}  // namespace

QString ShortenText(const QString& aText, const QFont& aFont, const QString& aSeparator, double aMaxWidth,
                    int aMode, int aMinHead, int aMinTail) {
  const int minHead = ClampCount(aMinHead);
  const int minTail = ClampCount(aMinTail);
  const double full = GetTextWidth(aText, aFont);
  // A text that fits comes back unchanged, as does one whose minimal head and tail are no narrower
  // than the whole.
  if (aMaxWidth >= full) return aText;

  int headLen = minHead;
  int tailLen = minTail;
  auto compose = [&] { return aText.left(headLen) + aSeparator + aText.right(tailLen); };
  QString candidate = compose();
  double w = GetTextWidth(candidate, aFont);
  if (w >= full) return aText;
  // Minimal parts that are already at or over the width are returned as they are, even when too
  // wide.
  if (w >= aMaxWidth) return candidate;

  const double ref = GetTextWidth(QStringLiteral("Ю"), aFont);
  if (ref <= 0) return candidate;
  // The band [max - ref, max] may be stepped over back and forth when characters are much
  // wider than "Ю"; the adjustment then stops after a bounded number of steps.
  for (int step = 0; step < 64 && (w < aMaxWidth - ref || w > aMaxWidth); ++step) {
    // Each step moves by as many characters as reference letters fit in the gap: max 200, width
    // 150, letter 12 -> n = 4. A width above max gives a negative n.
    int n = static_cast<int>(std::floor((aMaxWidth - w) / ref));
    if (aMode == 0) {
      tailLen = std::max(ClampCount(tailLen + n), minTail);
    } else if (aMode == 1) {
      headLen = std::max(ClampCount(headLen + n), minHead);
    } else {
      if (std::abs(n) >= 2) {
        // The head takes the floor of half: n = 5 gives head +2, tail +3, and n = -3 gives head
        // -2, tail -1. A head that falls below minHead is raised to it, and the shortfall is
        // charged to the tail.
        const int half = static_cast<int>(std::floor(n / 2.0));
        headLen += half;
        n -= half;
        if (headLen < minHead) {
          n -= minHead - headLen;
          headLen = minHead;
        }
        headLen = ClampCount(headLen);
      }
      tailLen = std::max(ClampCount(tailLen + n), minTail);
    }
    candidate = compose();
    w = GetTextWidth(candidate, aFont);
  }
  return candidate;
}
