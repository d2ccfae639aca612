// The borderless window that draws its own frame (TResizedForm): body, soft glow, caption bar
// and buttons, resize grips.
#pragma once

#include <vector>

#include <QColor>
#include <QPointF>

#include "components/FMX_ConstrainedForm.h"
#include "components/FMX_Controls.h"

class QMouseEvent;
class QPushButton;

// A borderless, translucent window that draws its own frame: a rounded body with a soft
// glow, a caption bar that moves the window, caption buttons, and eight invisible grips
// (edges and corners) that resize it.
//
// Layout, outside in: the window; lyt_Client with a margin of 8 where a compositor runs (the
// glow lives in the margin; without a compositor there is no margin); inside it Rect_CLI (the
// body), the caption bar 8 below its top and pnl_Client, which takes what is left, 8 clear of
// the body's sides and bottom, and holds a descendant's content. The grips lie on the window
// over the body's edges, from the window's outer edge to 8 inside the body (top and bottom
// take the full width and hold the corners):
//   composited, margin 8:  left grip x 0..16, the body's edge at x 8
//   no compositor:         left grip x 0..8,  the body's edge at x 0
class TResizedForm : public TConstrainedForm {
  Q_OBJECT

 public:
  struct TGlow {
    QColor Color = QColor(0x00, 0x00, 0x8B);  // dark blue
    double Softness = 0.4;
    double Opacity = 0.9;
  };

  explicit TResizedForm(QObject* aOwner = nullptr);

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  TGlow glowEff;
  // The size of the client panel, inside the frame and below the caption.
  QSize ClientSize() const;

  // False: the grips take no mouse input, so the frame does not resize the window.
  bool Resized() const { return FResizeFlag; }
  void SetResized(bool b);

  // Margins of lyt_Client (8 on every side), where the glow lives. They show only where a
  // compositor runs; without one the body fills the window.
  QMargins ShownMargins() const;

  // Centres the window on its owner window, or on the full screen when aSign is 1 or there is
  // no owner; an owner that is not a window leaves the window where it is. A centred window
  // that would cross an edge of the work area (fmxscreen::WorkArea) is moved in across it.
  virtual void AlignFromOwner(int aSign);
  int CaptionHeight() const { return FCaptionHeight; }
  void SetCaptionHeight(int aValue);

  // Where a caption button sits: distance of its right side from the bar's right end and of
  // its top from the bar's top.
  struct TCaptionBtnPlace {
    int Right = 5;
    int Top = 0;
  };
  TCaptionBtnPlace closePlace{5, 0};

  // A button of a descendant's own on the caption bar (aButton's parent becomes the bar). The
  // frame lays such buttons out with its own ones at every size: right to left, each
  // kCaptionButtonGap left of the one before, the first left of the leftmost shown frame
  // button, on the close button's line (its top, and its height within the bar).
  void AddCaptionButton(QPushButton* aButton);
  static constexpr int kCaptionButtonGap = 8;
  // Left end of the leftmost shown caption button, the descendant's own included, in the
  // caption bar's coordinates; the bar's width when none shows.
  int CaptionButtonsLeft() const;

 protected:
  // The frame's parts, in the order of the window's layout, for the windows built on it; each
  // has its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(form, "btn_Close")).
  TPanel* pnl_rzRight;
  TPanel* pnl_rzLeft;
  QPushButton* btn_Close;
  TPanel* pnl_rzBottom;
  TPanel* pnl_rzBottomLeft;
  TPanel* pnl_rzBottomRight;
  TPanel* pnl_rzTop;
  TPanel* pnl_rzTopLeft;
  TPanel* pnl_rzTopRight;
  TPanel* pnl_mvCaption;
  QPushButton* btn_Minimize;
  QWidget* lyt_Client;
  TRectangle* Rect_CLI;
  TPanel* pnl_Client;

  // Runs at each showing that is not the window system's own; a window's own set-up for
  // showing goes into its override.
  virtual void FormShow() {}
  void showEvent(QShowEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void paintEvent(QPaintEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void LayoutFrame();

  void btn_CloseClick();
  void btn_MinimizeClick();

 private:
  void FormCreate();
  // A dialog's caption buttons come after its content in the Tab order, and it starts on
  // its default answer: the control its own set-up gave the focus, else its default push
  // button, else its first control.
  void ArrangeStartFocus();
  void pnl_rzRightMouseDown(TPanel* aPanel, QMouseEvent* aEvent);
  void pnl_rzRightMouseUp(TPanel* aPanel);
  void ResizeMouseMove(TPanel* aPanel, double X, double Y);
  QPoint ScreenPointFromDrag(double aDx, double aDy) const;
  void pnl_mvCaptionMouseDown(QMouseEvent* aEvent);
  void pnl_mvCaptionMouseMove(QMouseEvent* aEvent);
  void pnl_mvCaptionMouseUp();
  bool PlatformMaximized() const;
  int CaptionFrameButtonsLeft() const;

  bool rzDownFlag = false;
  QPointF rzPoint;
  bool mvDownFlag = false;
  QPointF mvPoint;
  bool FResizeFlag = true;
  std::vector<QPushButton*> FCaptionButtons;
  int FCaptionHeight = 33;
};
