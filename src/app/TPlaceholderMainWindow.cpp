#include "app/TPlaceholderMainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/u_MMFClass.h"
#include "common/u_appParams.h"
#include "common/u_wmadExcept.h"
#include "platform/TWinMessages.h"

namespace {

void SetPt(const QString& aName, const QString& aValue) {
  // Tracing is skipped when no trace object exists yet.
  if (wTrace) wTrace->SetPt(aName, aValue, true);
}

bool IsHandOver(const TWinMessageEvent& aMessage) {
  // Matches only once MDataHandling exists and its FinitFlag is set, on its message ID with lParam
  // 0.
  return MDataHandling && MDataHandling->FinitFlag && aMessage.msg == MDataHandling->FMessageID &&
         aMessage.lParam == 0;
}

}  // namespace

TPlaceholderMainWindow::TPlaceholderMainWindow(QWidget* aParent) : QWidget(aParent) {
  // Falls back to a fixed caption when AppParams is not set.
  const QString caption = AppParams ? AppParams->appCaption : QStringLiteral("MorvaneTorrent");
  setWindowTitle(caption);
  setMinimumSize(420, 180);
  resize(480, 200);

  auto* title = new QLabel(caption, this);
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  title->setFont(big);
  title->setAlignment(Qt::AlignCenter);
  auto* note = new QLabel(QStringLiteral("Менеджер закачек запущен"), this);
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  auto* closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
  closeButton->setObjectName(QStringLiteral("btn_Close"));
  connect(closeButton, &QPushButton::clicked, this, &TPlaceholderMainWindow::CloseProgram);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(note);
  layout->addStretch();
  layout->addWidget(closeButton, 0, Qt::AlignRight);
}

void TPlaceholderMainWindow::CloseProgram() {
  SetPt(QStringLiteral("wLVL_T"), QStringLiteral("b_Exit"));
  // b_Exit and a_Exit bracket close(), so a trace holding only b_Exit shows close() never
  // returned.
  close();
  SetPt(QStringLiteral("wLVL_T"), QStringLiteral("a_Exit"));
}

bool TPlaceholderMainWindow::event(QEvent* aEvent) {
  if (aEvent->type() == TWinMessageEvent::EventType()) {
    if (IsHandOver(*static_cast<TWinMessageEvent*>(aEvent))) {
      SetPt(QStringLiteral("wLVL0"), QStringLiteral("MainWindow.HandOver"));
      showNormal();
      raise();
      activateWindow();
    }
    // Every message event is consumed here, hand-over or not, so none reaches QWidget::event.
    return true;
  }
  return QWidget::event(aEvent);
}

void TPlaceholderMainWindow::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  SetPt(QStringLiteral("wLVL0"), QStringLiteral("MainWindow.Show"));
}

void TPlaceholderMainWindow::closeEvent(QCloseEvent* aEvent) {
  SetPt(QStringLiteral("wLVL1"), QStringLiteral("b_Dest"));
  aEvent->accept();
  SetPt(QStringLiteral("wLVL1"), QStringLiteral("a_Dest"));
}

TMainWindowSeam CreatePlaceholderMainWindow() {
  auto* window = new TPlaceholderMainWindow;
  // The QPointer makes the action do nothing once the window has been deleted.
  return {window, [w = QPointer<TPlaceholderMainWindow>(window)] {
            if (w) w->CloseProgram();
          }};
}
