#include "components/FMX_Controls.h"

#include <algorithm>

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
  // A panel not yet polished takes the new look when it is first shown; polishing it now
  // would only cost the style-sheet matching twice.
  if (!testAttribute(Qt::WA_WState_Polished)) return;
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
    // Round only the chosen corners. Built edge by edge: a union of a rounded shape with a
    // square half loses the outline where their edges coincide.
    const double rx = std::clamp(XRadius, 0.0, r.width() / 2);
    const double ry = std::clamp(YRadius, 0.0, r.height() / 2);
    const bool top = RoundTop && rx > 0 && ry > 0;
    const bool bottom = RoundBottom && rx > 0 && ry > 0;
    path.moveTo(r.left() + (top ? rx : 0), r.top());
    path.lineTo(r.right() - (top ? rx : 0), r.top());
    if (top) path.arcTo(r.right() - 2 * rx, r.top(), 2 * rx, 2 * ry, 90, -90);
    path.lineTo(r.right(), r.bottom() - (bottom ? ry : 0));
    if (bottom) path.arcTo(r.right() - 2 * rx, r.bottom() - 2 * ry, 2 * rx, 2 * ry, 0, -90);
    path.lineTo(r.left() + (bottom ? rx : 0), r.bottom());
    if (bottom) path.arcTo(r.left(), r.bottom() - 2 * ry, 2 * rx, 2 * ry, 270, -90);
    path.lineTo(r.left(), r.top() + (top ? ry : 0));
    if (top) path.arcTo(r.left(), r.top(), 2 * rx, 2 * ry, 180, -90);
    path.closeSubpath();
  }
  painter.setPen(Stroke.alpha() ? QPen(Stroke, 1) : Qt::NoPen);
  painter.setBrush(Fill);
  painter.drawPath(path);
}
