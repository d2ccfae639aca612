#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QFont;

// Text measuring shared by the window classes and the dialogs. Text is laid out in a box
// whose top-left corner is (0, 0), leading-aligned and centred vertically; the size of the
// laid-out text is the answer. An empty text measures (0, 0).
QSizeF MeasureTextBox(const QString& aText, const QFont& aFont, double aBoxWidth, double aBoxHeight,
                      bool aWordWrap);

// Splits at "\r\n", "\r" or "\n". An empty text has no lines; a final line break does not
// start a further line ("a\r\n" is one line, "a\r\n\r\nb" three).
QStringList SplitTextLines(const QString& aText);

// Width of the widest line and the summed heights. aMaxWidth 0: lines unwrapped in a box
// 10000 wide; otherwise wrapped at aMaxWidth. With aBlankAsFullLine a line that is blank
// after trimming is measured as "*Yy*", so it counts with a full line's height.
QPointF MeasureTextLinesBox(const QString& aText, const QFont& aFont, double aMaxWidth,
                            bool aBlankAsFullLine);
