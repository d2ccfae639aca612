#pragma once

#include <QPointF>
#include <QString>

#include "ui/fmt_Torr.h"

class QFont;
class QLabel;
class QPushButton;
class QScrollArea;
class TRectangle;

// Base of the program's dialogs: on showing it stops resizing by the frame, centres on its
// owner (or the screen) and shows the program's dialog caption.
class TTorrMessageForm2 : public TTorrRForm {
  Q_OBJECT

 public:
  explicit TTorrMessageForm2(QObject* aOwner = nullptr);

  // A caption put in place of the dialog caption once the window shows; a null text keeps it.
  void SetShownCaption(const QString& aText) { FShownCaption = aText; }

  // The answer that has the keyboard when the window shows: Space or Enter on it is harmless.
  // A dialog that may delete something never gives it to the deleting answer.
  void SetSafeButton(QPushButton* aButton);
  QPushButton* SafeButton() const { return FSafeButton; }

 protected:
  void FormShow() override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  // Escape: answers Cancel unless a descendant decides otherwise.
  virtual void EscapePressed();

  // The strip along the bottom that holds a dialog's buttons: a light panel with a grey
  // frame, aligned in the client area ("lytBottom" with its "RectangleBt").
  void MakeBottomStrip(QWidget*& aStrip, TRectangle*& aRectangle);
  // A scroller for a word-wrapped text label; it shows a scroll bar only when the text is
  // taller than the room it has, and is otherwise invisible.
  QScrollArea* MakeTextScroller(QLabel* aLabel);
  // Puts the scroller at aRect and gives the label the whole height of its wrapped text.
  static void PlaceText(QScrollArea* aScroller, QLabel* aLabel, const QRect& aRect);
  // Grows the window by the height the text lacks, at most to the height of the work area
  // (a taller window is brought down to it); what still does not fit scrolls.
  void GrowToText(QScrollArea* aScroller, QLabel* aLabel);

 private:
  QString FShownCaption;
  QPushButton* FSafeButton = nullptr;
};

// The program's dialog caption (empty while there are no application parameters).
QString DlgCaptionPart();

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

// Shows aText in a message's label with the break chances of BreakableText, while a screen
// reader gets the text as written (no zero-width marks), from the label and from the window.
void SetMessageText(QLabel* aLabel, const QString& aText);

// Shortens a text in its middle to fit aMaxWidth: head + separator + tail. Mode 0 lets the
// tail grow, mode 1 the head, mode 2 both. The head and tail never go below their minimums;
// when even the shortest form does not fit, that form is returned.
//   ShortenText("a_very_long_file_name_of_a_movie.mkv", font, "<...>", 120, 0, 10, 20)
//     -> "a_very_lon<...>..._of_a_movie.mkv" (as many tail characters as fit)
QString ShortenText(const QString& aText, const QFont& aFont, const QString& aSeparator, double aMaxWidth,
                    int aMode, int aMinHead, int aMinTail);
