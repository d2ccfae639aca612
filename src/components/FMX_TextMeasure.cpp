#include "components/FMX_TextMeasure.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>

QSizeF MeasureTextBox(const QString& aText, const QFont& aFont, double aBoxWidth, double aBoxHeight,
                      bool aWordWrap) {
  if (aText.isEmpty()) return {0, 0};
  const QFontMetricsF metrics(aFont);
  int flags = Qt::AlignLeft | Qt::AlignVCenter;
  if (aWordWrap) flags |= Qt::TextWordWrap;
  const QRectF box = metrics.boundingRect(QRectF(0, 0, aBoxWidth, aBoxHeight), flags, aText);
  return box.size();
}

QStringList SplitTextLines(const QString& aText) {
  if (aText.isEmpty()) return {};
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
      if (from == to) measured = QStringLiteral("*Yy*");
    }
    const QSizeF size = MeasureTextBox(measured, aFont, boxWidth, 10000, wrap);
    width = std::max(width, size.width());
    height += size.height();
  }
  return {width, height};
}
