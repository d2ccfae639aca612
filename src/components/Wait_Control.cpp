#include "components/Wait_Control.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include "common/TQueuedHandBack.h"
#include "components/FMX_Keyboard.h"
#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"
#include "platform/TCrashReport.h"

namespace {

constexpr int kBoxHeight = 70;
constexpr int kMargin = 15;
// The box's shadow: how far it spreads and how far it falls to the lower right.
constexpr int kShadowSpread = 8;
constexpr int kShadowOffset = 3;

double MeasureTextWidth(const QString& aText, const QFont& aFont) {
  const double width = MeasureTextBox(aText, aFont, 10000, 10000, false).width();
  return width > 0 ? width : 0;
}

}  // namespace

TActivityIndicator::TActivityIndicator(QWidget* aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("Indicator"));
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void TActivityIndicator::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  if (FTimerId == 0) FTimerId = startTimer(80);
}

void TActivityIndicator::hideEvent(QHideEvent* aEvent) {
  QWidget::hideEvent(aEvent);
  if (FTimerId != 0) killTimer(FTimerId);
  FTimerId = 0;
}

void TActivityIndicator::timerEvent(QTimerEvent* aEvent) {
  if (aEvent->timerId() != FTimerId) return;
  FStep = (FStep + 1) % 12;
  update();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double side = std::min(width(), height());
  const double radius = side * 0.38;
  const double dot = std::max(2.0, side * 0.09);
  painter.translate(width() / 2.0, height() / 2.0);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 12; ++i) {
    const int age = (FStep - i + 12) % 12;
    painter.setBrush(QColor(0x30, 0x30, 0x30, 255 - age * 18));
    painter.save();
    painter.rotate(i * 30.0);
    painter.drawEllipse(QPointF(0, -radius), dot, dot);
    painter.restore();
  }
}

TWaitControl::TWaitControl(QWidget* MainForm) : QWidget(MainForm) {
  setObjectName(QStringLiteral("TWaitControl"));
  setAttribute(Qt::WA_NoSystemBackground, true);
  setFocusPolicy(Qt::StrongFocus);

  FWindow = new QFrame(this);
  FWindow->setObjectName(QStringLiteral("FWindow"));
  FWindow->setAttribute(Qt::WA_StyledBackground, true);
  FWindow->setStyleSheet(QStringLiteral("#FWindow { background-color: rgba(188, 176, 152, 150); }"));
  FWindow->resize(270, kBoxHeight);
  // The box's shadow is painted by the overlay around the box only: a shadow made from the
  // box's own picture would show its text and spinner a second time through the translucent box.

  FIndicator = new TActivityIndicator(FWindow);
  const int side = kBoxHeight - 2 * kMargin;
  FIndicator->setGeometry(kMargin, kMargin, side, side);

  FTitle = new QLabel(FWindow);
  FTitle->setObjectName(QStringLiteral("FTitle"));
  FTitle->setTextFormat(Qt::PlainText);
  FTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont font = FTitle->font();
  font.setPixelSize(12);  // 12 device-independent pixels, not points
  FTitle->setFont(font);

  if (MainForm) MainForm->installEventFilter(this);
  Relayout();
  hide();
}

QString TWaitControl::wText() const {
  return FTitle->text();
}

void TWaitControl::SetwText(const QString& aText) {
  FTitle->setText(aText);
  double width = MeasureTextWidth(aText, FTitle->font()) + 100;
  if (width < 200) width = 200;
  FWindow->resize(RoundEven(width), kBoxHeight);
  Relayout();
}

// Covers the whole window, the box in the middle, the text beside the spinner.
void TWaitControl::Relayout() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
  FWindow->move((width() - FWindow->width()) / 2, (height() - FWindow->height()) / 2);
  const int textLeft = FIndicator->geometry().right() + 1 + kMargin;
  FTitle->setGeometry(textLeft, 0, std::max(0, FWindow->width() - textLeft), kBoxHeight);
}

bool TWaitControl::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == parentWidget() && aEvent->type() == QEvent::Resize) Relayout();
  // The focus given elsewhere in the window while the overlay shows stays there. (The focus
  // Qt moves on from the overlay as it hides comes when it is no longer visible.)
  if (aEvent->type() == QEvent::FocusIn && aWatched != this && isVisible() && aWatched->isWidgetType() &&
      static_cast<QWidget*>(aWatched)->window() == window())
    setProperty("holdsFocus", false);
  if (isVisible() && IsCoveredInput(aWatched, aEvent)) {
    // An accepted shortcut override keeps the window's shortcuts from firing.
    if (aEvent->type() == QEvent::ShortcutOverride) aEvent->accept();
    return true;
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

void TWaitControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 0x4B));
  // A soft shadow below and right of the box, never under the box itself.
  const QRect box = FWindow->geometry();
  QRegion outside(rect());
  outside -= QRegion(box);
  painter.setClipRegion(outside);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  const QRectF shadow = QRectF(box).translated(kShadowOffset, kShadowOffset);
  for (int i = kShadowSpread; i >= 1; --i) {
    const double fade = 1.0 - static_cast<double>(i) / (kShadowSpread + 1);
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(40 * fade)));
    painter.drawRoundedRect(shadow.adjusted(-i, -i, i, i), i, i);
  }
}

bool TWaitControl::IsCoveredInput(QObject* aReceiver, const QEvent* aEvent) const {
  switch (aEvent->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(aReceiver);
  QWidget* covered = parentWidget();
  if (!widget || !covered) return false;
  // The overlay's own controls are not input targets either; events reach them only to be
  // dropped here or passed on to the covered window.
  return widget == covered || covered->isAncestorOf(widget);
}

void TWaitControl::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  if (aEvent->spontaneous()) return;
  qApp->installEventFilter(this);
  if (QWidget* focus = window()->focusWidget(); focus && focus != this) {
    FFocusBefore = focus;
    // Whether it showed the keyboard's ring: it shows it again when it gets the focus back.
    setProperty("ringBefore", TKeyboardFocus::Shown(focus));
  }
  setFocus(Qt::OtherFocusReason);
  setProperty("holdsFocus", true);
}

void TWaitControl::hideEvent(QHideEvent* aEvent) {
  QWidget::hideEvent(aEvent);
  if (aEvent->spontaneous()) return;
  qApp->removeEventFilter(this);
  // The focus goes back unless it was given elsewhere meanwhile, the window active or not (a
  // question just closed may not have given the activation back yet, and Qt has moved it
  // on to the next control by now).
  if (FFocusBefore && property("holdsFocus").toBool() && FFocusBefore->isVisible()) {
    if (property("ringBefore").toBool())
      TKeyboardFocus::FocusByKeyboard(FFocusBefore);
    else
      FFocusBefore->setFocus(Qt::OtherFocusReason);
  }
  FFocusBefore = nullptr;
}

void TWaitControl::Run(TTask ATask, TTask AOnComplete, TErrorHandler AOnError) {
  show();
  raise();
  FWaiting = true;
  QPointer<TWaitControl> self(this);
  // Runs on the main thread while the worker waits for it.
  auto onMain = [self](std::function<void()> aStep) {
    if (self) RunHandBackAndWait(self.data(), std::move(aStep));
  };
  QThread* thread = QThread::create([this, self, onMain, ATask, AOnComplete, AOnError] {
    TCrashThreadGuard crashGuard;
    std::exception_ptr failure;
    try {
      FHadErrors = false;
      if (ATask) ATask(this);
      onMain([&] {
        try {
          FWaiting = false;
          hide();
          if (AOnComplete) AOnComplete(this);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      onMain([&] {
        FWaiting = false;
        FHadErrors = true;
        hide();
        if (AOnError) {
          try {
            AOnError(this, failure);
          } catch (...) {
            // The error handler's own failure goes no further.
          }
        }
      });
    }
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}
