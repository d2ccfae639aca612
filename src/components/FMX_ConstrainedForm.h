// The base of every top-level window (TConstrainedForm): size limits, modal showing with and
// without a loop of its own, placing on the owner's screen.
#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>

#include "components/TModalResult.h"

class QAbstractButton;
class QEventLoop;

// Size limits of a window. A limit of 0 or less means "no limit"; the limits apply only
// while Enabled.
class TFormConstraints {
 public:
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }

  int MaxHeight = 0;
  int MaxWidth = 0;
  int MinHeight = 0;
  int MinWidth = 0;

  // Sets the size limits at once. A maximum of 0 or below the new minimum is ignored (the
  // old maximum stays). The limits become enabled when a minimum width or height is set:
  //   Setdata(600, 1600, 300, 1200) -> enabled;  Setdata(0, 500, 0, 400) -> disabled.
  void Setdata(int aMinWidth, int aMaxWidth, int aMinHeight, int aMaxHeight);

 private:
  bool FEnabled = false;
};

// Root of the program's window classes: a top-level window whose every change of position
// or size goes through SetBounds, which applies the limits and refuses collapsing sizes.
class TConstrainedForm : public QWidget {
  Q_OBJECT

 public:
  // aOwner: the window this one belongs to (it stays above it and is freed with it); a
  // non-window owner only frees it.
  explicit TConstrainedForm(QObject* aOwner = nullptr);
  ~TConstrainedForm() override;

  TFormConstraints& Constraints() { return *FConstraints; }
  const TFormConstraints& Constraints() const { return *FConstraints; }
  QObject* Owner() const { return FOwner.data(); }

  // What a screen reader is told the window is: a dialog unless set otherwise.
  QAccessible::Role AccessibleRole() const { return FAccessibleRole; }
  void SetAccessibleRole(QAccessible::Role aRole) { FAccessibleRole = aRole; }

  int LastWidth() const { return FLastWidth; }
  int LastHeight() const { return FLastHeight; }

  // The one gate for position and size (see the rules in the .cpp).
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void SetLeft(int aValue) { SetBounds(aValue, Top(), Width(), Height()); }
  void SetTop(int aValue) { SetBounds(Left(), aValue, Width(), Height()); }
  void SetWidth(int aValue) { SetBounds(Left(), Top(), aValue, Height()); }
  void SetHeight(int aValue) { SetBounds(Left(), Top(), Width(), aValue); }
  int Left() const { return geometry().x(); }
  int Top() const { return geometry().y(); }
  int Width() const { return geometry().width(); }
  int Height() const { return geometry().height(); }

  // Modal showing: returns the modal result (Cancel when the window was closed otherwise).
  TModalResult ShowModal();
  // The same showing without a loop of its own: returns at once, and aDone gets the modal
  // result from the caller's event loop once the window has closed (the window may be freed
  // from aDone with deleteLater).
  void ShowModalAsync(std::function<void(TModalResult aResult)> aDone);
  // Any result but None closes a modal window.
  void SetModalResult(TModalResult aValue);
  // The button's click sets the given modal result.
  void BindModalResult(QAbstractButton* aButton, TModalResult aResult);

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void hideEvent(QHideEvent* aEvent) override;
  // A size that arrives from elsewhere (the window manager, a direct resize) is put through
  // SetBounds as well while the limits are on.
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

  // Width of the self-drawn frame: a side of at most twice this is a collapsed window.
  static constexpr int kFrameWidth = 8;

 private:
  // Hands the size limits to the window system, so that its own resizing keeps them too.
  void SyncSizeLimits();

  bool FInSetBounds = false;
  QAccessible::Role FAccessibleRole = QAccessible::Dialog;
  TFormConstraints* FConstraints;
  QPointer<QObject> FOwner;
  int FLastWidth = 0;
  int FLastHeight = 0;
  TModalResult FModalResult = TModalResult::None;
  QEventLoop* FModalLoop = nullptr;
  std::function<void(TModalResult)> FModalDone;  // while shown by ShowModalAsync
  bool ModalShowing() const { return FModalLoop || FModalDone; }
};
