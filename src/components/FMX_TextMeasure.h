// Text measuring for windows and dialogs: the size of a laid-out text, the width of a line
// (GetTextWidth), shortening in the middle (ShortenText), break chances in long words.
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

// Width of one line of text; 0 for an empty text.
double GetTextWidth(const QString& aText, const QFont& aFont);
// Widest line and summed height of the lines ("\r\n", "\r" or "\n"); aMaxWidth 0 = no wrap.
QPointF MeasureTextLines(const QString& aText, const QFont& aFont, double aMaxWidth);
// The same, but a blank line counts with the height of a full line.
QPointF MeasureTextLinesExt(const QString& aText, const QFont& aFont, double aMaxWidth);

// The text with a break chance (a zero-width space) between the characters of every run of
// more than aMaxRun characters without a blank, so that a long file name wraps inside its
// window instead of widening it past the screen. Shorter words are left as they are.
QString BreakableText(const QString& aText, int aMaxRun = 24);

// Shortens a text in its middle to fit aMaxWidth: head + separator + tail. Mode 0 lets the
// tail grow, mode 1 the head, mode 2 both. The head and tail never go below their minimums;
// when even the shortest form does not fit, that form is returned.
//   ShortenText("a_very_long_file_name_of_a_movie.mkv", font, "<...>", 120, 0, 10, 20)
//     -> "a_very_lon<...>..._of_a_movie.mkv" (as many tail characters as fit)
QString ShortenText(const QString& aText, const QFont& aFont, const QString& aSeparator, double aMaxWidth,
                    int aMode, int aMinHead, int aMinTail);
