#include "components/FMX_ResizedForm.h"

#include <algorithm>
#include <vector>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "components/FMX_Screen.h"
#include "platform/TCompositor.h"

namespace {

// The glow's margin around the body.
constexpr int kMargin = 8;

QPushButton* MakeCaptionButton(QWidget* aParent, const QString& aName, const QString& aText,
                               const QString& aStyle) {
  auto* button = new QPushButton(aText, aParent);
  button->setObjectName(aName);
  button->setProperty("styleLookup", aStyle);
  // Reached with Tab, never taken by a click.
  button->setFocusPolicy(Qt::TabFocus);
  button->resize(35, 22);
  return button;
}

TPanel* MakeGrip(QWidget* aParent, const QString& aName, int aTag, Qt::CursorShape aCursor) {
  auto* panel = new TPanel(aParent, aName);
  panel->Tag = aTag;
  panel->SetStyleLookup(QStringLiteral("tr_panelstyle"));
  panel->setCursor(aCursor);
  return panel;
}

}  // namespace

TResizedForm::TResizedForm(QObject* aOwner) : TConstrainedForm(aOwner) {
  setWindowFlag(Qt::FramelessWindowHint, true);
  setAttribute(Qt::WA_TranslucentBackground, true);

  lyt_Client = new QWidget(this);
  lyt_Client->setObjectName(QStringLiteral("lyt_Client"));
  Rect_CLI = new TRectangle(lyt_Client, QStringLiteral("Rect_CLI"));
  Rect_CLI->XRadius = Rect_CLI->YRadius = 8;
  Rect_CLI->Stroke = QColor(0x80, 0x80, 0x80);

  pnl_Client = new TPanel(lyt_Client, QStringLiteral("pnl_Client"));
  pnl_Client->SetStyleLookup(QStringLiteral("client_panelstyle"));

  pnl_mvCaption = new TPanel(lyt_Client, QStringLiteral("pnl_mvCaption"));
  pnl_mvCaption->SetStyleLookup(QStringLiteral("caption_panelstyle"));
  pnl_mvCaption->setCursor(Qt::SizeAllCursor);

  // The grips lie on the window itself, over the margin and the body's edge, so that the
  // edge the user sees is always one to drag, with or without a compositor.
  pnl_rzRight = MakeGrip(this, QStringLiteral("pnl_rzRight"), 5, Qt::SizeHorCursor);
  pnl_rzLeft = MakeGrip(this, QStringLiteral("pnl_rzLeft"), 4, Qt::SizeHorCursor);
  pnl_rzBottom = MakeGrip(this, QStringLiteral("pnl_rzBottom"), 7, Qt::SizeVerCursor);
  pnl_rzBottomLeft = MakeGrip(pnl_rzBottom, QStringLiteral("pnl_rzBottomLeft"), 6, Qt::SizeBDiagCursor);
  pnl_rzBottomRight = MakeGrip(pnl_rzBottom, QStringLiteral("pnl_rzBottomRight"), 8, Qt::SizeFDiagCursor);
  pnl_rzTop = MakeGrip(this, QStringLiteral("pnl_rzTop"), 2, Qt::SizeVerCursor);
  pnl_rzTopLeft = MakeGrip(pnl_rzTop, QStringLiteral("pnl_rzTopLeft"), 1, Qt::SizeFDiagCursor);
  pnl_rzTopRight = MakeGrip(pnl_rzTop, QStringLiteral("pnl_rzTopRight"), 3, Qt::SizeBDiagCursor);

  btn_Close = MakeCaptionButton(pnl_mvCaption, QStringLiteral("btn_Close"), QStringLiteral("X"),
                                QStringLiteral("btn_closestyle"));
  btn_Minimize = MakeCaptionButton(pnl_mvCaption, QStringLiteral("btn_Minimize"), QStringLiteral("_"),
                                   QStringLiteral("btn_minstyle"));
  btn_Close->setAccessibleName(QStringLiteral("Закрыть"));
  btn_Minimize->setAccessibleName(QStringLiteral("Свернуть"));
  connect(btn_Close, &QPushButton::clicked, this, [this] { btn_CloseClick(); });
  connect(btn_Minimize, &QPushButton::clicked, this, [this] { btn_MinimizeClick(); });

  for (TPanel* grip : {pnl_rzTopLeft, pnl_rzTop, pnl_rzTopRight, pnl_rzLeft, pnl_rzRight, pnl_rzBottomLeft,
                       pnl_rzBottom, pnl_rzBottomRight})
    grip->installEventFilter(this);
  pnl_mvCaption->installEventFilter(this);

  // A compositor that starts or stops brings the margin or takes it away.
  connect(&TCompositionNotifier::Instance(), &TCompositionNotifier::Changed, this, [this] {
    LayoutFrame();
    update();
  });

  resize(640, 718);
  FormCreate();
}

QSize TResizedForm::ClientSize() const {
  return pnl_Client->size();
}

void TResizedForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TConstrainedForm::SetBounds(ALeft, ATop, AWidth, AHeight);
  // A hidden window gets its resize event only when shown; keep the frame laid out now.
  if (!isVisible()) LayoutFrame();
}

void TResizedForm::FormCreate() {
  for (TPanel* grip : {pnl_rzRight, pnl_rzLeft, pnl_rzBottom, pnl_rzBottomLeft, pnl_rzBottomRight, pnl_rzTop,
                       pnl_rzTopLeft, pnl_rzTopRight})
    grip->SetOpacity(0);
  LayoutFrame();
  const QSize screen = fmxscreen::FullScreenSize();
  Constraints().MinWidth = 400;
  Constraints().MinHeight = 400;
  Constraints().MaxWidth = screen.width() - 200;
  Constraints().MaxHeight = screen.height();
}

void TResizedForm::SetCaptionHeight(int aValue) {
  FCaptionHeight = aValue;
  LayoutFrame();
}

QMargins TResizedForm::ShownMargins() const {
  return Compositor().Composited() ? QMargins(kMargin, kMargin, kMargin, kMargin) : QMargins();
}

void TResizedForm::LayoutFrame() {
  const QMargins margins = ShownMargins();
  const QRect lyt = rect().marginsRemoved(margins);
  lyt_Client->setGeometry(lyt);
  const int w = lyt.width();
  const int h = lyt.height();
  const int bw = kFrameWidth;  // the grips' reach into the body
  Rect_CLI->setGeometry(0, 0, w, h);
  // Each grip reaches from the window's outer edge over the margin to bw inside the body;
  // the body's own layout keeps bw clear along every edge.
  const int W = width();
  const int H = height();
  const int topGrip = margins.top() + bw;
  const int bottomGrip = margins.bottom() + bw;
  const int leftGrip = margins.left() + bw;
  const int rightGrip = margins.right() + bw;
  pnl_rzTop->setGeometry(0, 0, W, topGrip);
  pnl_rzBottom->setGeometry(0, H - bottomGrip, W, bottomGrip);
  pnl_rzTopLeft->setGeometry(0, 0, leftGrip, topGrip);
  pnl_rzTopRight->setGeometry(W - rightGrip, 0, rightGrip, topGrip);
  pnl_rzBottomLeft->setGeometry(0, 0, leftGrip, bottomGrip);
  pnl_rzBottomRight->setGeometry(W - rightGrip, 0, rightGrip, bottomGrip);
  pnl_rzLeft->setGeometry(0, topGrip, leftGrip, std::max(0, H - topGrip - bottomGrip));
  pnl_rzRight->setGeometry(W - rightGrip, topGrip, rightGrip, std::max(0, H - topGrip - bottomGrip));
  const QRect caption(bw, bw, std::max(0, w - 2 * bw), FCaptionHeight);
  pnl_mvCaption->setGeometry(caption);
  const int clientTop = caption.bottom() + 1;
  pnl_Client->setGeometry(bw, clientTop, std::max(0, w - 2 * bw), std::max(0, h - bw - clientTop));

  // Caption buttons sit on the caption bar, placed from its right end; a button taller than
  // the bar is clipped to it.
  auto place = [&](QPushButton* aButton, int aRightOffset, int aTop) {
    aButton->move(caption.width() - aRightOffset - aButton->width(), std::max(0, aTop));
  };
  place(btn_Close, closePlace.Right, closePlace.Top);
  place(btn_Minimize, 87, 0);
  int left = CaptionFrameButtonsLeft();
  for (QPushButton* button : FCaptionButtons) {
    if (button->isHidden()) continue;
    left -= kCaptionButtonGap + button->width();
    button->setGeometry(left, btn_Close->y(), button->width(),
                        std::min(btn_Close->height(), caption.height()));
  }
  Rect_CLI->lower();
}

void TResizedForm::AddCaptionButton(QPushButton* aButton) {
  aButton->setParent(pnl_mvCaption);
  FCaptionButtons.push_back(aButton);
  LayoutFrame();
}

int TResizedForm::CaptionFrameButtonsLeft() const {
  int left = pnl_mvCaption->width();
  for (const QPushButton* button : {btn_Close, btn_Minimize})
    if (!button->isHidden()) left = std::min(left, button->x());
  return left;
}

int TResizedForm::CaptionButtonsLeft() const {
  int left = CaptionFrameButtonsLeft();
  for (const QPushButton* button : FCaptionButtons)
    if (!button->isHidden()) left = std::min(left, button->x());
  return left;
}

void TResizedForm::resizeEvent(QResizeEvent* aEvent) {
  TConstrainedForm::resizeEvent(aEvent);
  LayoutFrame();
}

void TResizedForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!Compositor().Composited()) {
    // Nothing blends see-through pixels here: they would show black. The margin goes (see
    // ShownMargins) and the body's rounded corners take the window's own colour; the body's
    // outline is then the window's edge, the one line around it.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  // The glow: a few rounded outlines fading outwards in the margin around the body.
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF body = QRectF(rect().marginsRemoved(ShownMargins()));
  constexpr int spread = kMargin;
  painter.setBrush(Qt::NoBrush);
  for (int i = 1; i <= spread; ++i) {
    const double fade = 1.0 - static_cast<double>(i) / (spread + 1);
    QColor color = glowEff.Color;
    color.setAlphaF(std::clamp(glowEff.Opacity * glowEff.Softness * fade * fade, 0.0, 1.0));
    painter.setPen(QPen(color, 1));
    painter.drawRoundedRect(body.adjusted(-i + 0.5, -i + 0.5, i - 0.5, i - 0.5), 8 + i, 8 + i);
  }
}

void TResizedForm::showEvent(QShowEvent* aEvent) {
  TConstrainedForm::showEvent(aEvent);
  if (aEvent->spontaneous()) return;
  FormShow();
  if (AccessibleRole() == QAccessible::Dialog) ArrangeStartFocus();
}

void TResizedForm::ArrangeStartFocus() {
  const auto takesTab = [this](QWidget* w) {
    return w != this && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
           w->isEnabled() && !w->focusProxy();
  };
  std::vector<QWidget*> content;
  std::vector<QWidget*> caption;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (!takesTab(w)) continue;
    (pnl_mvCaption->isAncestorOf(w) ? caption : content).push_back(w);
  }
  if (!content.empty()) {
    QWidget* last = content.back();
    for (QWidget* w : caption) {
      setTabOrder(last, w);
      last = w;
    }
  }
  QWidget* focus = focusWidget();
  if (focus && focus != this && !pnl_mvCaption->isAncestorOf(focus) && takesTab(focus)) return;
  QWidget* start = content.empty() ? nullptr : content.front();
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->isDefault() && takesTab(b) && !pnl_mvCaption->isAncestorOf(b)) {
      start = b;
      break;
    }
  if (start) start->setFocus(Qt::OtherFocusReason);
}

void TResizedForm::SetResized(bool b) {
  if (b == FResizeFlag) return;
  for (TPanel* grip : {pnl_rzRight, pnl_rzLeft, pnl_rzBottom, pnl_rzBottomLeft, pnl_rzBottomRight, pnl_rzTop,
                       pnl_rzTopLeft, pnl_rzTopRight})
    grip->SetHitTest(b);
  FResizeFlag = b;
}

bool TResizedForm::PlatformMaximized() const {
  return windowState() & Qt::WindowMaximized;
}

bool TResizedForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
  const auto type = aEvent->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return TConstrainedForm::eventFilter(aWatched, aEvent);
  auto* mouse = static_cast<QMouseEvent*>(aEvent);
  if (aWatched == pnl_mvCaption) {
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
      pnl_mvCaptionMouseDown(mouse);
    else if (type == QEvent::MouseMove)
      pnl_mvCaptionMouseMove(mouse);
    else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
      pnl_mvCaptionMouseUp();
    return true;
  }
  auto* grip = qobject_cast<TPanel*>(aWatched);
  if (!grip) return TConstrainedForm::eventFilter(aWatched, aEvent);
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
    pnl_rzRightMouseDown(grip, mouse);
  else if (type == QEvent::MouseMove && rzDownFlag)
    ResizeMouseMove(grip, mouse->position().x(), mouse->position().y());
  else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
    pnl_rzRightMouseUp(grip);
  return true;
}

void TResizedForm::pnl_rzRightMouseDown(TPanel*, QMouseEvent* aEvent) {
  rzDownFlag = !PlatformMaximized();
  rzPoint = aEvent->position();
  // The press grabs the mouse for the panel until release, so moves outside it still arrive.
}

void TResizedForm::pnl_rzRightMouseUp(TPanel*) {
  rzDownFlag = false;
  rzPoint = QPointF(0, 0);
}

QPoint TResizedForm::ScreenPointFromDrag(double aDx, double aDy) const {
  const QPointF p = mapToGlobal(QPointF(aDx, aDy));
  return {RoundEven(p.x()), RoundEven(p.y())};
}

// Top and left sides follow the pointer's movement since the press; right and bottom sides
// grow by the pointer's position inside the pressed panel (which moves with its side).
void TResizedForm::ResizeMouseMove(TPanel* aPanel, double X, double Y) {
  const QPoint P = ScreenPointFromDrag(X - rzPoint.x(), Y - rzPoint.y());
  const int oldRight = Left() + Width();
  const int oldBottom = Top() + Height();
  // A drag that moves a side and sizes the window at once shows no half-done step.
  const bool bracket = aPanel != pnl_rzRight && aPanel != pnl_rzBottom;
  if (bracket) setUpdatesEnabled(false);
  switch (aPanel->Tag) {
    case 1:  // pnl_rzTopLeftMouseMove
      SetTop(P.y());
      SetLeft(P.x());
      SetHeight(oldBottom - P.y());
      SetWidth(oldRight - P.x());
      break;
    case 2:  // pnl_rzTopMouseMove
      SetTop(P.y());
      SetHeight(oldBottom - P.y());
      break;
    case 3:  // pnl_rzTopRightMouseMove
      SetTop(P.y());
      SetHeight(oldBottom - P.y());
      SetWidth(Width() + RoundEven(X));
      break;
    case 4:  // pnl_rzLeftMouseMove
      SetLeft(P.x());
      SetWidth(oldRight - P.x());
      break;
    case 5:  // pnl_rzRightMouseMove
      SetWidth(RoundEven(Width() + X));
      break;
    case 6:  // pnl_rzBottomLeftMouseMove
      SetLeft(P.x());
      SetHeight(Height() + RoundEven(Y));
      SetWidth(oldRight - P.x());
      break;
    case 7:  // pnl_rzBottomMouseMove
      SetHeight(RoundEven(Height() + Y));
      break;
    case 8:  // pnl_rzBottomRightMouseMove
      SetHeight(Height() + RoundEven(Y));
      SetWidth(Width() + RoundEven(X));
      break;
    default:
      break;
  }
  if (bracket) setUpdatesEnabled(true);
}

void TResizedForm::pnl_mvCaptionMouseDown(QMouseEvent* aEvent) {
  mvDownFlag = !PlatformMaximized();
  mvPoint = aEvent->position();
}

void TResizedForm::pnl_mvCaptionMouseMove(QMouseEvent* aEvent) {
  if (!mvDownFlag) return;
  const QPointF p = mapToGlobal(aEvent->position() - mvPoint);
  SetLeft(RoundEven(p.x()));
  SetTop(RoundEven(p.y()));
}

void TResizedForm::pnl_mvCaptionMouseUp() {
  mvDownFlag = false;
  mvPoint = QPointF(0, 0);
}

void TResizedForm::btn_CloseClick() {
  close();
}

void TResizedForm::btn_MinimizeClick() {
  setWindowState(windowState() | Qt::WindowMinimized);
  hide();
}

void TResizedForm::AlignFromOwner(int aSign) {
  QObject* owner = Owner();
  QRect area;
  const QSize screen = fmxscreen::FullScreenSize();
  if (!owner || aSign == 1) {
    area = QRect(QPoint(0, 0), screen);
  } else if (auto* window = qobject_cast<QWidget*>(owner); window && window->isWindow()) {
    area = window->geometry();
  } else {
    return;
  }
  const int left = RoundEven(area.width() * 0.5) + area.left() - RoundEven(Width() * 0.5);
  const int top = RoundEven(area.height() * 0.5) + area.top() - RoundEven(Height() * 0.5);
  // Centred where that keeps the window whole on the work area, moved in where it would
  // cross an edge (an owner at the screen's edge).
  const QRect kept = fmxscreen::KeptInside(QRect(left, top, Width(), Height()), fmxscreen::WorkArea(this));
  SetLeft(kept.left());
  SetTop(kept.top());
}
