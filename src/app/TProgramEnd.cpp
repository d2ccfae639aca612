#include "app/TProgramEnd.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "common/u_wmadExcept.h"

namespace {

void SetPt(const QString& aValue) {
  if (wTrace) wTrace->SetPt(QStringLiteral("wLVL_End"), aValue, true);
}

}  // namespace

TProgramEnd::TProgramEnd(QWidget* aMainWindow, TAction aCloseProgram, TAction aEnded, QObject* aParent)
    : QObject(aParent),
      FWindow(aMainWindow),
      FCloseProgram(std::move(aCloseProgram)),
      FOnEnded(std::move(aEnded)) {
  if (!FOnEnded) FOnEnded = [] { QCoreApplication::exit(0); };
  if (aMainWindow) connect(aMainWindow, &QObject::destroyed, this, &TProgramEnd::WindowGone);
}

void TProgramEnd::Request() {
  if (FStarted || FRetryPending) return;
  QWidget* blocking = QApplication::activePopupWidget();
  if (!blocking) blocking = QApplication::activeModalWidget();
  if (blocking && FTries < kRetries) {
    ++FTries;
    SetPt(QStringLiteral("b_CloseDialog"));
    blocking->close();
    FRetryPending = true;
    QTimer::singleShot(kRetryMs, this, [this] {
      FRetryPending = false;
      Request();
    });
    return;
  }
  Run();
}

void TProgramEnd::OnAboutToQuit() {
  if (!FStarted) Run();
}

void TProgramEnd::Run() {
  FStarted = true;
  if (!FWindow) {
    WindowGone();
    return;
  }
  SetPt(QStringLiteral("b_CloseProgram"));
  if (FCloseProgram) FCloseProgram();
  SetPt(QStringLiteral("a_CloseProgram"));
}

void TProgramEnd::WindowGone() {
  if (FEnded) return;
  FEnded = true;
  FStarted = true;
  FOnEnded();
}
