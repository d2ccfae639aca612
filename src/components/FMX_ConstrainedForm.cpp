#include "components/FMX_ConstrainedForm.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>

#include "components/FMX_Screen.h"

void TFormConstraints::Setdata(int aMinWidth, int aMaxWidth, int aMinHeight, int aMaxHeight) {
  MinWidth = aMinWidth;
  if (aMaxWidth != 0 && aMaxWidth >= MinWidth) MaxWidth = aMaxWidth;
  MinHeight = aMinHeight;
  if (aMaxHeight != 0 && aMaxHeight >= MinHeight) MaxHeight = aMaxHeight;
  SetEnabled(MinWidth > 0 || MinHeight > 0);
}

TConstrainedForm::TConstrainedForm(QObject* aOwner)
    : QWidget(qobject_cast<QWidget*>(aOwner), Qt::Window),
      FConstraints(new TFormConstraints),
      FOwner(aOwner) {
  if (aOwner && !aOwner->isWidgetType()) {
    // Freed together with a non-window owner.
    connect(aOwner, &QObject::destroyed, this, [this] { delete this; });
  }
  ProportionXY = 1.0;
}

TConstrainedForm::~TConstrainedForm() {
  delete FConstraints;
}

// Order of the rules, limits enabled (normal = not expanded):
//   1. a size not above twice the frame falls back to the last size passed on (16 -> last, 17 kept)
//   2. min width, max width (normal only), min height, max height (normal only)
//   3. min left (normal only), max left, min top (normal only), max top
//   4. placement rule: half the window stays on the work area, its top at most f_TopOffset above it
// Always: proportional resizing (left/right edge drags keep the width, all else keeps the height).
void TConstrainedForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const TFormConstraints& c = *FConstraints;
  const bool normal = f_winState == TWinState::Normal;
  if (c.Enabled()) {
    if (AWidth <= 2 * FBorderWidth && FLastWidth > 0) AWidth = FLastWidth;
    if (AHeight <= 2 * FBorderWidth && FLastHeight > 0) AHeight = FLastHeight;
    if (c.MinWidth > 0 && AWidth < c.MinWidth) AWidth = c.MinWidth;
    if (normal && c.MaxWidth > 0 && AWidth > c.MaxWidth) AWidth = c.MaxWidth;
    if (c.MinHeight > 0 && AHeight < c.MinHeight) AHeight = c.MinHeight;
    if (normal && c.MaxHeight > 0 && AHeight > c.MaxHeight) AHeight = c.MaxHeight;
    if (normal && c.MinLeft > 0 && ALeft < c.MinLeft) ALeft = c.MinLeft;
    if (c.MaxLeft > 0 && ALeft > c.MaxLeft) ALeft = c.MaxLeft;
    if (normal && c.MinTop > 0 && ATop < c.MinTop) ATop = c.MinTop;
    if (c.MaxTop > 0 && ATop > c.MaxTop) ATop = c.MaxTop;
    if (placeDispFlag) {
      const QSize area = fmxscreen::WorkAreaSize();
      const int w = area.width();
      const int h = area.height();
      if (w < ALeft + AWidth / 2)
        ALeft = w - AWidth / 2;
      else if (ALeft + AWidth / 2 < 0)
        ALeft = -(AWidth / 2);
      if (h < ATop + AHeight / 2)
        ATop = h - AHeight / 2;
      else if (ATop < -f_TopOffset)
        ATop = -f_TopOffset;
    }
  }
  // A ratio of 0 or less (or not a number) has no meaning: proportional resizing is off then.
  if (FProportFlag && ProportionXY > 0 && AWidth > 1 && AHeight > 1) {
    // A tiny or huge ratio would give a side past what a window can have.
    constexpr double kLargest = QWIDGETSIZE_MAX;
    if (c.ResizeRegime == 4 || c.ResizeRegime == 5)
      AHeight = RoundEven(std::min(AWidth / ProportionXY, kLargest));
    else
      AWidth = RoundEven(std::min(AHeight * ProportionXY, kLargest));
  }
  FLastWidth = AWidth;
  FLastHeight = AHeight;
  FInSetBounds = true;
  SyncSizeLimits();
  setGeometry(ALeft, ATop, AWidth, AHeight);
  FInSetBounds = false;
  if (AfterSetBounds) AfterSetBounds(ALeft, ATop, AWidth, AHeight);
}

void TConstrainedForm::SyncSizeLimits() {
  const TFormConstraints& c = *FConstraints;
  QSize least(0, 0);
  QSize most(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (c.Enabled()) {
    const bool normal = f_winState == TWinState::Normal;
    if (c.MinWidth > 0) least.setWidth(std::min(c.MinWidth, QWIDGETSIZE_MAX));
    if (c.MinHeight > 0) least.setHeight(std::min(c.MinHeight, QWIDGETSIZE_MAX));
    // The maximum wins over a larger minimum, as in SetBounds.
    if (normal && c.MaxWidth > 0) {
      most.setWidth(std::min(c.MaxWidth, QWIDGETSIZE_MAX));
      least.setWidth(std::min(least.width(), most.width()));
    }
    if (normal && c.MaxHeight > 0) {
      most.setHeight(std::min(c.MaxHeight, QWIDGETSIZE_MAX));
      least.setHeight(std::min(least.height(), most.height()));
    }
  }
  if (minimumSize() != least) setMinimumSize(least);
  if (maximumSize() != most) setMaximumSize(most);
}

void TConstrainedForm::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  if (FInSetBounds || !FConstraints->Enabled()) return;
  if (width() == FLastWidth && height() == FLastHeight) return;
  SetBounds(x(), y(), width(), height());
}

void TConstrainedForm::showEvent(QShowEvent* aEvent) {
  // Limits set since the last SetBounds reach the window system before it shows the window.
  SyncSizeLimits();
  QWidget::showEvent(aEvent);
}

void TConstrainedForm::Expand(bool maxFlag) {
  if (maxFlag) {
    f_ExpandRect = {Left(), Top(), Left() + Width(), Top() + Height()};
    f_winState = TWinState::Maximized;
    const QSize screen = fmxscreen::FullScreenSize();
    SetBounds(0, 0, screen.width(), screen.height());
  } else {
    f_winState = TWinState::Normal;
    SetBounds(f_ExpandRect.Left, f_ExpandRect.Top, f_ExpandRect.Width(), f_ExpandRect.Height());
  }
}

void TConstrainedForm::SetProportionFromCurrentSize() {
  if (Height() < 3)
    ProportionXY = 1.0;
  else
    ProportionXY = static_cast<double>(Width()) / Height();
}

int TConstrainedForm::ShowModal() {
  FModalResult = mrNone;
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  FModalLoop = &loop;
  show();
  raise();
  activateWindow();
  if (isVisible()) loop.exec(QEventLoop::DialogExec);
  FModalLoop = nullptr;
  if (isVisible()) hide();
  return FModalResult;
}

void TConstrainedForm::ShowModalAsync(std::function<void(int)> aDone) {
  FModalResult = mrNone;
  FModalDone = aDone ? std::move(aDone) : [](int) {};
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

void TConstrainedForm::SetModalResult(int aValue) {
  FModalResult = aValue;
  if (aValue != mrNone && ModalShowing()) close();
}

void TConstrainedForm::BindModalResult(QAbstractButton* aButton, int aResult) {
  connect(aButton, &QAbstractButton::clicked, this, [this, aResult] { SetModalResult(aResult); });
}

void TConstrainedForm::closeEvent(QCloseEvent* aEvent) {
  // A modal window closed by any other way than a button answers Cancel.
  if (ModalShowing() && FModalResult == mrNone) FModalResult = mrCancel;
  QWidget::closeEvent(aEvent);
}

void TConstrainedForm::hideEvent(QHideEvent* aEvent) {
  QWidget::hideEvent(aEvent);
  if (FModalLoop) FModalLoop->quit();
  if (FModalDone) {
    // Handed on from the event loop, whatever becomes of the window: the receiver may free it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(FModalDone), result = FModalResult] { done(result); },
        Qt::QueuedConnection);
    FModalDone = nullptr;
  }
}
