#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QEventLoop;

// A rectangle as four edges: Right = Left + width, Bottom = Top + height.
struct TRectEdges {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRectEdges&) const = default;
};

// Size and position limits of a window. A limit of 0 or less means "no limit"; the limits
// apply only while Enabled. ResizeRegime is the Tag of the frame grip pressed last
// (1 top-left, 2 top, 3 top-right, 4 left, 5 right, 6 bottom-left, 7 bottom, 8 bottom-right).
class TFormConstraints {
 public:
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }

  int ResizeRegime = 0;
  int MaxHeight = 0;
  int MaxLeft = 0;
  int MaxWidth = 0;
  int MaxTop = 0;
  int MinHeight = 0;
  int MinLeft = 0;
  int MinWidth = 0;
  int MinTop = 0;

  // Sets the size limits at once. A maximum of 0 or below the new minimum is ignored (the
  // old maximum stays). The limits become enabled when a minimum width or height is set:
  //   Setdata(600, 1600, 300, 1200) -> enabled;  Setdata(0, 500, 0, 400) -> disabled.
  void Setdata(int aMinWidth, int aMaxWidth, int aMinHeight, int aMaxHeight);

 private:
  bool FEnabled = false;
};

// Root of the program's window classes: a top-level window whose every change of position
// or size goes through SetBounds, which applies the limits, refuses collapsing sizes, keeps
// the optional work-area and proportion rules, and reports the result.
class TConstrainedForm : public QWidget {
  Q_OBJECT

 public:
  enum class TWinState { Normal = 0, Maximized = 2 };
  using TAfterSetBoundsEvent = std::function<void(int ALeft, int ATop, int AWidth, int AHeight)>;

  // Modal answers.
  static constexpr int mrNone = 0;
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;
  static constexpr int mrRetry = 4;
  static constexpr int mrYes = 6;
  static constexpr int mrNo = 7;

  // aOwner: the window this one belongs to (it stays above it and is freed with it); a
  // non-window owner only frees it.
  explicit TConstrainedForm(QObject* aOwner = nullptr);
  ~TConstrainedForm() override;

  TFormConstraints& Constraints() { return *FConstraints; }
  const TFormConstraints& Constraints() const { return *FConstraints; }
  QObject* Owner() const { return FOwner.data(); }

  TAfterSetBoundsEvent AfterSetBounds;

  TWinState cWinState() const { return f_winState; }
  TRectEdges cExpandRect() const { return f_ExpandRect; }
  bool Proportionally() const { return FProportFlag; }
  void SetProportionally(bool aValue) { FProportFlag = aValue; }
  double ProportionXY = 1.0;
  bool placeDispFlag = false;
  int TopOffset() const { return f_TopOffset; }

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

  // True: remember the bounds and cover the whole primary display; false: go back.
  virtual void Expand(bool maxFlag);
  virtual void SetProportionFromCurrentSize();

  // Modal showing: returns the modal result (mrCancel when the window was closed otherwise).
  int ShowModal();
  // The same showing without a loop of its own: returns at once, and aDone gets the modal
  // result from the caller's event loop once the window has closed (the window may be freed
  // from aDone with deleteLater).
  void ShowModalAsync(std::function<void(int aResult)> aDone);
  int ModalResult() const { return FModalResult; }
  // A non-zero result closes a modal window.
  void SetModalResult(int aValue);
  // The button's click sets the given modal result.
  void BindModalResult(QAbstractButton* aButton, int aResult);

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void hideEvent(QHideEvent* aEvent) override;
  // A size that arrives from elsewhere (the window manager, a direct resize) is put through
  // SetBounds as well while the limits are on.
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

  double FBorderWidth = 8;

 private:
  // Hands the size limits to the window system, so that its own resizing keeps them too.
  void SyncSizeLimits();

  bool FInSetBounds = false;
  TFormConstraints* FConstraints;
  QPointer<QObject> FOwner;
  int FLastWidth = 0;
  int FLastHeight = 0;
  TWinState f_winState = TWinState::Normal;
  TRectEdges f_ExpandRect{400, 450, 800, 750};
  int f_TopOffset = 20;
  bool FProportFlag = false;
  int FModalResult = mrNone;
  QEventLoop* FModalLoop = nullptr;
  std::function<void(int)> FModalDone;  // while shown by ShowModalAsync
  bool ModalShowing() const { return FModalLoop || FModalDone; }
};
