/*
 * Holds the behaviour that the program's dialogs share. On showing, a dialog stops frame resizing,
 * aligns from its owner, sets the caption and gives focus to the safe button. Escape goes to the
 * overridable EscapePressed; Enter clicks the focused push button. The helpers build the bottom
 * button strip and a scroller for long text. PlaceText sizes the label to its wrapped text, and
 * GrowToText enlarges the window within the screen's height and then lays the frame and client out
 * again.
 */
#include "ui/fm_TorrMessage.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "common/u_appParams.h"
#include "components/FMX_Controls.h"
#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"

TTorrMessageForm2::TTorrMessageForm2(QObject* aOwner) : TTorrRForm(aOwner) {}

QString DlgCaptionPart() {
  // Without AppParams this returns a null QString, which callers see as empty.
  return AppParams ? AppParams->dlgCaptionPart : QString();
}

void TTorrMessageForm2::FormShow() {
  TTorrRForm::FormShow();
  SetResized(false);
  AlignFromOwner(0);
  SetCaptionText(DlgCaptionPart());
  // Only a null FShownCaption keeps the dialog caption; an empty but non-null text blanks it.
  if (!FShownCaption.isNull()) SetCaptionText(FShownCaption);
  // A safe button that is hidden in the form does not get the focus.
  if (FSafeButton && FSafeButton->isVisibleTo(this)) FSafeButton->setFocus(Qt::OtherFocusReason);
}

void TTorrMessageForm2::SetSafeButton(QPushButton* aButton) {
  FSafeButton = aButton;
  // Before the window shows, FormShow gives the focus instead.
  if (isVisible() && aButton) aButton->setFocus(Qt::OtherFocusReason);
}

void TTorrMessageForm2::keyPressEvent(QKeyEvent* aEvent) {
  // Only a bare Escape answers; Escape with any modifier goes on to the base class.
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
    EscapePressed();
    aEvent->accept();
    return;
  }
  // Enter answers with the button that has the keyboard, the harmless one unless the user
  // moved there himself.
  if ((aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) && !aEvent->isAutoRepeat()) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isVisible()) {
      button->click();
      aEvent->accept();
      return;
    }
  }
  TTorrRForm::keyPressEvent(aEvent);
}

void TTorrMessageForm2::MakeBottomStrip(QWidget*& aStrip, TRectangle*& aRectangle) {
  aStrip = new QWidget(pnl_Client);
  aStrip->setObjectName(QStringLiteral("lytBottom"));
  aRectangle = new TRectangle(aStrip, QStringLiteral("RectangleBt"));
  aRectangle->Fill = QColor(0xF7, 0xF6, 0xF4);
  aRectangle->Stroke = QColor(0xA9, 0xA9, 0xA9);
}

QScrollArea* TTorrMessageForm2::MakeTextScroller(QLabel* aLabel) {
  auto* scroller = new QScrollArea(aLabel->parentWidget());
  scroller->setObjectName(aLabel->objectName() + QStringLiteral("_scroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(false);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setFocusPolicy(Qt::NoFocus);
  scroller->setAttribute(Qt::WA_TranslucentBackground, true);
  scroller->viewport()->setAutoFillBackground(false);
  scroller->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroller->setWidget(aLabel);
  aLabel->setAutoFillBackground(false);
  return scroller;
}

void TTorrMessageForm2::PlaceText(QScrollArea* aScroller, QLabel* aLabel, const QRect& aRect) {
  aScroller->setGeometry(aRect);
  int width = aRect.width();
  int need = aLabel->heightForWidth(width);
  const bool scroll = need > aRect.height();
  // A rect 300 wide and 100 high, with text needing 140 at width 300, scrolls. With a 17-pixel
  // bar, the width drops to 283 and the height is measured again, because narrower text wraps
  // taller.
  if (scroll) {
    width = std::max(0, width - aScroller->verticalScrollBar()->sizeHint().width());
    need = aLabel->heightForWidth(width);
  }
  aScroller->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // The label is never shorter than the room, so short text still fills the area.
  aLabel->resize(width, std::max(need, aRect.height()));
}

void TTorrMessageForm2::GrowToText(QScrollArea* aScroller, QLabel* aLabel) {
  // The layout runs first so the scroller's size is current before the lack is measured.
  LayoutFrame();
  LayoutClient();
  // Text needing 260 pixels in a 200-pixel scroller lacks 60, so a 300-pixel window asks for 360,
  // capped at room.
  const int lack = std::max(0, aLabel->heightForWidth(aScroller->width()) - aScroller->height());
  // The dialogs centre on the screen less 20 pixels: a window at most that high shows whole.
  const int room =
      std::max(1, std::min(fmxscreen::WorkAreaSize().height(), fmxscreen::FullScreenSize().height() - 20));
  const int height = std::min(Height() + lack, room);
  // An unchanged height skips the second layout.
  if (height == Height()) return;
  SetHeight(height);
  LayoutFrame();
  LayoutClient();
}

void TTorrMessageForm2::EscapePressed() {
  SetModalResult(TModalResult::Cancel);
}

void SetMessageText(QLabel* aLabel, const QString& aText) {
  aLabel->setText(BreakableText(aText));
  QString clean = aText;
  // CRLF and lone CR both become LF, so a screen reader gets single line breaks.
  clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  aLabel->setAccessibleName(clean);
  if (QWidget* window = aLabel->window(); window && window != aLabel) window->setAccessibleDescription(clean);
}
