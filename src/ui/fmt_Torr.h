// The base of every borderless window of the program (TTorrRForm): its look, logo and caption.
#pragma once

#include <QColor>
#include <QString>

#include "components/FMX_ResizedForm.h"

class QLabel;

// The program's own look on the borderless window: its style sheet, the logo at the left
// of the caption bar, the caption text and a white client body. Every window of the program
// but the shutdown countdown and the panel menu is one of these.
class TTorrRForm : public TResizedForm {
  Q_OBJECT

 public:
  explicit TTorrRForm(QObject* aOwner = nullptr);

  // The style sheet of the program's windows (":/qss/torr.qss").
  static QString StyleBook1();
  // Puts a text in the caption bar (as plain text) and fits the label to it. A text wider
  // than the room left of the caption buttons is shortened in its middle; the whole text is
  // then the bar's tool tip.
  void SetCaptionText(const QString& aText);
  // The whole caption, as given to SetCaptionText.
  QString CaptionText() const { return FCaptionText; }
  // How much wider the window must be to show the whole caption; 0 when it shows whole.
  int CaptionShortfall();

  const QColor stroke1 = QColor(0xC8, 0xC4, 0xC4);

 protected:
  // The frame's parts, for the windows built on it; each has its field's name as object name
  // (tests find them by it: ChildNamed<QLabel>(form, "L_Caption")).
  QLabel* imgLogo;
  QLabel* L_Caption;  // plain text only
  TRectangle* Rect_Client;
  QLabel* img_Alt;

  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  // Lays out a descendant's controls inside pnl_Client; runs whenever it changes size.
  virtual void LayoutClient() {}

 private:
  void FormCreate();
  void FitCaption();
  // Room for the caption text, from its left end to the first caption button less a gap.
  int CaptionRoom() const;

  QString FCaptionText;
};
