#include "ui/fm_TorrMessage.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QKeyEvent>

#include "common/u_appParams.h"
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
}

void TTorrMessageForm2::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
    EscapePressed();
    aEvent->accept();
    return;
  }
  TTorrRForm::keyPressEvent(aEvent);
}

void TTorrMessageForm2::EscapePressed() {
  SetModalResult(mrCancel);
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
    const QStringView run = QStringView(aText).mid(runStart, i - runStart);
    if (run.size() > aMaxRun) {
      for (qsizetype k = 0; k < run.size(); ++k) {
        out += run.at(k);
        const bool last = k + 1 == run.size();
        if (!last && !run.at(k).isHighSurrogate()) out += kZeroWidthSpace;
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
