#include "ui/fm_TorrMessage.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include "common/u_appParams.h"
#include "components/FMX_Controls.h"
#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"

TTorrMessageForm2::TTorrMessageForm2(QObject* aOwner) : TTorrRForm(aOwner) {}

QString DlgCaptionPart() {
  return AppParams ? AppParams->dlgCaptionPart : QString();
}

void TTorrMessageForm2::FormShow() {
  TTorrRForm::FormShow();
  SetResized(false);
  AlignFromOwner(0);
  SetCaptionText(DlgCaptionPart());
  if (!FShownCaption.isNull()) SetCaptionText(FShownCaption);
  if (FSafeButton && FSafeButton->isVisibleTo(this)) FSafeButton->setFocus(Qt::OtherFocusReason);
}

void TTorrMessageForm2::SetSafeButton(QPushButton* aButton) {
  FSafeButton = aButton;
  if (isVisible() && aButton) aButton->setFocus(Qt::OtherFocusReason);
}

void TTorrMessageForm2::keyPressEvent(QKeyEvent* aEvent) {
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
  if (scroll) {
    width = std::max(0, width - aScroller->verticalScrollBar()->sizeHint().width());
    need = aLabel->heightForWidth(width);
  }
  aScroller->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  aLabel->resize(width, std::max(need, aRect.height()));
}

void TTorrMessageForm2::GrowToText(QScrollArea* aScroller, QLabel* aLabel) {
  LayoutFrame();
  LayoutClient();
  const int lack = std::max(0, aLabel->heightForWidth(aScroller->width()) - aScroller->height());
  // The dialogs centre on the screen less 20 pixels: a window at most that high shows whole.
  const int room =
      std::max(1, std::min(fmxscreen::WorkAreaSize().height(), fmxscreen::FullScreenSize().height() - 20));
  const int height = std::min(Height() + lack, room);
  if (height == Height()) return;
  SetHeight(height);
  LayoutFrame();
  LayoutClient();
}

void TTorrMessageForm2::EscapePressed() {
  SetModalResult(TModalResult::Cancel);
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

void SetMessageText(QLabel* aLabel, const QString& aText) {
  aLabel->setText(BreakableText(aText));
  QString clean = aText;
  clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  aLabel->setAccessibleName(clean);
  if (QWidget* window = aLabel->window(); window && window != aLabel) window->setAccessibleDescription(clean);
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
  if (aMaxWidth >= full) return aText;

  int headLen = minHead;
  int tailLen = minTail;
  auto compose = [&] { return aText.left(headLen) + aSeparator + aText.right(tailLen); };
  QString candidate = compose();
  double w = GetTextWidth(candidate, aFont);
  if (w >= full) return aText;
  if (w >= aMaxWidth) return candidate;

  const double ref = GetTextWidth(QStringLiteral("Ю"), aFont);
  if (ref <= 0) return candidate;
  // The band [max - ref, max] may be stepped over back and forth when characters are much
  // wider than "Ю"; the adjustment then stops after a bounded number of steps.
  for (int step = 0; step < 64 && (w < aMaxWidth - ref || w > aMaxWidth); ++step) {
    int n = static_cast<int>(std::floor((aMaxWidth - w) / ref));
    if (aMode == 0) {
      tailLen = std::max(ClampCount(tailLen + n), minTail);
    } else if (aMode == 1) {
      headLen = std::max(ClampCount(headLen + n), minHead);
    } else {
      if (std::abs(n) >= 2) {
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
