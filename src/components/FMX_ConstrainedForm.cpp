#include "components/FMX_ConstrainedForm.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>

#include "components/FMX_Accessible.h"
#include "components/FMX_Keyboard.h"

void TFormConstraints::Setdata(int aMinWidth, int aMaxWidth, int aMinHeight, int aMaxHeight) {
  MinWidth = aMinWidth;
  if (aMaxWidth != 0 && aMaxWidth >= MinWidth) MaxWidth = aMaxWidth;
  MinHeight = aMinHeight;
  if (aMaxHeight != 0 && aMaxHeight >= MinHeight) MaxHeight = aMaxHeight;
  SetEnabled(MinWidth > 0 || MinHeight > 0);
}

namespace {

// Every window of the program tells a screen reader the role it was given.
QAccessibleInterface* WindowFactory(const QString& aClassName, QObject* aObject) {
  // Asked once per class of the object's chain: answered for its own class only.
  if (!aObject || aClassName != QLatin1StringView(aObject->metaObject()->className())) return nullptr;
  auto* form = qobject_cast<TConstrainedForm*>(aObject);
  return form ? new TWindowAccessible(form, form->AccessibleRole()) : nullptr;
}

}  // namespace

TConstrainedForm::TConstrainedForm(QObject* aOwner)
    : QWidget(qobject_cast<QWidget*>(aOwner), Qt::Window),
      FConstraints(new TFormConstraints),
      FOwner(aOwner) {
  InstallAccessibleFactoryOnce(WindowFactory);
  TKeyboardFocus::Install();
  if (aOwner && !aOwner->isWidgetType()) {
    // Freed together with a non-window owner.
    connect(aOwner, &QObject::destroyed, this, [this] { delete this; });
  }
}

TConstrainedForm::~TConstrainedForm() {
  delete FConstraints;
}

// Order of the rules, limits enabled:
//   1. a size not above twice the frame falls back to the last size passed on (16 -> last, 17 kept)
//   2. min width, max width, min height, max height (a maximum below the minimum wins)
void TConstrainedForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const TFormConstraints& c = *FConstraints;
  if (c.Enabled()) {
    if (AWidth <= 2 * kFrameWidth && FLastWidth > 0) AWidth = FLastWidth;
    if (AHeight <= 2 * kFrameWidth && FLastHeight > 0) AHeight = FLastHeight;
    if (c.MinWidth > 0 && AWidth < c.MinWidth) AWidth = c.MinWidth;
    if (c.MaxWidth > 0 && AWidth > c.MaxWidth) AWidth = c.MaxWidth;
    if (c.MinHeight > 0 && AHeight < c.MinHeight) AHeight = c.MinHeight;
    if (c.MaxHeight > 0 && AHeight > c.MaxHeight) AHeight = c.MaxHeight;
  }
  FLastWidth = AWidth;
  FLastHeight = AHeight;
  FInSetBounds = true;
  SyncSizeLimits();
  setGeometry(ALeft, ATop, AWidth, AHeight);
  FInSetBounds = false;
}

void TConstrainedForm::SyncSizeLimits() {
  const TFormConstraints& c = *FConstraints;
  QSize least(0, 0);
  QSize most(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (c.Enabled()) {
    if (c.MinWidth > 0) least.setWidth(std::min(c.MinWidth, QWIDGETSIZE_MAX));
    if (c.MinHeight > 0) least.setHeight(std::min(c.MinHeight, QWIDGETSIZE_MAX));
    // The maximum wins over a larger minimum, as in SetBounds.
    if (c.MaxWidth > 0) {
      most.setWidth(std::min(c.MaxWidth, QWIDGETSIZE_MAX));
      least.setWidth(std::min(least.width(), most.width()));
    }
    if (c.MaxHeight > 0) {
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

TModalResult TConstrainedForm::ShowModal() {
  FModalResult = TModalResult::None;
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

void TConstrainedForm::ShowModalAsync(std::function<void(TModalResult)> aDone) {
  FModalResult = TModalResult::None;
  FModalDone = aDone ? std::move(aDone) : [](TModalResult) {};
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

void TConstrainedForm::SetModalResult(TModalResult aValue) {
  FModalResult = aValue;
  if (aValue != TModalResult::None && ModalShowing()) close();
}

void TConstrainedForm::BindModalResult(QAbstractButton* aButton, TModalResult aResult) {
  connect(aButton, &QAbstractButton::clicked, this, [this, aResult] { SetModalResult(aResult); });
}

void TConstrainedForm::closeEvent(QCloseEvent* aEvent) {
  // A modal window closed by any other way than a button answers Cancel.
  if (ModalShowing() && FModalResult == TModalResult::None) FModalResult = TModalResult::Cancel;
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
