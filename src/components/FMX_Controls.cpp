#include "components/FMX_Controls.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>

TPanel::TPanel(QWidget* aParent, const QString& aName) : QWidget(aParent) {
  setObjectName(aName);
  setAttribute(Qt::WA_StyledBackground, true);
}

void TPanel::SetStyleLookup(const QString& aValue) {
  if (FStyleLookup == aValue) return;
  FStyleLookup = aValue;
  style()->unpolish(this);
  style()->polish(this);
  update();
}

void TPanel::SetOpacity(double aValue) {
  FOpacity = aValue;
  update();
}

void TPanel::paintEvent(QPaintEvent*) {
  if (FOpacity <= 0) return;
  QPainter painter(this);
  painter.setOpacity(FOpacity);
  QStyleOption option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

TRectangle::TRectangle(QWidget* aParent, const QString& aName) : QWidget(aParent) {
  setObjectName(aName);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void TRectangle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  if (RoundTop && RoundBottom) {
    path.addRoundedRect(r, XRadius, YRadius);
  } else {
    // Round only the chosen corners: a rounded shape united with square halves.
    path.addRoundedRect(r, XRadius, YRadius);
    QPainterPath square;
    if (!RoundTop) square.addRect(QRectF(r.left(), r.top(), r.width(), r.height() / 2));
    if (!RoundBottom) square.addRect(QRectF(r.left(), r.center().y(), r.width(), r.height() / 2));
    path = path.united(square);
  }
  painter.setPen(Stroke.alpha() ? QPen(Stroke, 1) : Qt::NoPen);
  painter.setBrush(Fill);
  painter.drawPath(path);
}

void SetAligned(QWidget* aControl, bool aAligned) {
  aControl->setProperty("fmxAligned", aAligned);
}

bool IsAligned(const QWidget* aControl) {
  return aControl->property("fmxAligned").toBool();
}
