/*
 * Builds the frameless, always-on-top countdown window and counts fCounter down on a timer that
 * runs from construction. It ends the dialog with Ok when the count passes zero, or with Cancel
 * from the button or Escape. Ticks that arrive while the window is hidden change nothing, so the
 * count only advances while it shows. FShutdown is the shared pointer to the window, and the
 * destructor clears it only while it still points here.
 */
#include "ui/UShutDown.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "components/FMX_Screen.h"
#include "ui/fmt_Torr.h"

TFShutdown* FShutdown = nullptr;

namespace {

const QString kText = QStringLiteral("Закачки завершены и компьютер будет выключен через");

}  // namespace

TFShutdown::TFShutdown(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName(QStringLiteral("FShutdown"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(236, 165);
  setWindowTitle(QStringLiteral("Выключение компьютера"));
  setStyleSheet(QStringLiteral("TFShutdown { background-color: white; border: 1px solid #C8C4C4; }"));

  FUi.LText = new QLabel(this);
  FUi.LText->setObjectName(QStringLiteral("LText"));
  FUi.LText->setGeometry(8, 8, 220, 73);
  FUi.LText->setAlignment(Qt::AlignCenter);
  FUi.LText->setWordWrap(true);
  QFont f = FUi.LText->font();
  f.setPixelSize(16);
  FUi.LText->setFont(f);

  FUi.LTime = new QLabel(QStringLiteral("30"), this);
  FUi.LTime->setObjectName(QStringLiteral("LTime"));
  FUi.LTime->setGeometry(0, 73, 236, 40);
  FUi.LTime->setAlignment(Qt::AlignCenter);
  QFont t = FUi.LTime->font();
  t.setPixelSize(20);
  t.setBold(true);
  FUi.LTime->setFont(t);
  FUi.LTime->setStyleSheet(QStringLiteral("color: #DC143C;"));

  FUi.BCancel = new QPushButton(QStringLiteral("Отменить"), this);
  FUi.BCancel->setObjectName(QStringLiteral("BCancel"));
  FUi.BCancel->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  FUi.BCancel->setGeometry(78, 120, 80, 24);
  FUi.BCancel->setStyleSheet(TTorrRForm::StyleBook1());
  connect(FUi.BCancel, &QPushButton::clicked, this, [this] { Answer(TModalResult::Cancel); });

  FUi.Timer = new QTimer(this);
  FUi.Timer->setObjectName(QStringLiteral("Timer"));
  FUi.Timer->setInterval(TimerIntervalMs);
  connect(FUi.Timer, &QTimer::timeout, this, &TFShutdown::TimerTimer);
  FUi.Timer->start();
  FormCreate();
}

TFShutdown::~TFShutdown() {
  if (FShutdown == this) FShutdown = nullptr;
}

void TFShutdown::FormCreate() {
  FUi.LText->setText(kText);
  // Thirty ticks plus the one that ends the countdown; each showing refreshes LTime from this
  // count.
  fCounter = 30;
}

QRect TFShutdown::PlaceOnScreen() const {
  const QRect area = fmxscreen::WorkArea(this);
  QRect placed(QPoint(0, 0), size());
  placed.moveCenter(area.center());
  return fmxscreen::KeptInside(placed, area);
}

void TFShutdown::Open() {
  // A second call while counting neither moves the window nor restarts anything.
  if (isVisible()) return;
  // A window moved by hand is not centred on its owner by the dialog's own showing.
  move(PlaceOnScreen().topLeft());
  open();
}

void TFShutdown::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  FormShow();
}

void TFShutdown::FormShow() {
  FUi.LTime->setText(QString::number(fCounter));
  // Raised and activated so the countdown sits above other windows and receives Escape.
  raise();
  activateWindow();
}

// Escape is "Отменить" too; Enter does not power off early.
void TFShutdown::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape)
    Answer(TModalResult::Cancel);
  else if (aEvent->key() != Qt::Key_Return && aEvent->key() != Qt::Key_Enter)
    QDialog::keyPressEvent(aEvent);
}

void TFShutdown::TimerTimer() {
  // While hidden, the window keeps its count, so the timer that has run since construction does
  // not eat into it.
  if (!isVisible()) return;
  // The unsigned count wraps from 0 to 255, and 255 marks the end: from 30 the label shows 29 down
  // to 0, and the tick after 0 answers Ok.
  fCounter = static_cast<std::uint8_t>(fCounter - 1);
  if (fCounter == 255)
    Answer(TModalResult::Ok);
  else
    FUi.LTime->setText(QString::number(fCounter));
}
