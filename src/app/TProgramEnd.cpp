#include "app/TProgramEnd.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "common/TracePoint.h"
#include "common/Updater.h"
#include "common/u_wmadExcept.h"
#include "platform/TCrashReport.h"

namespace {

void SetEndPoint(const QString& aValue) {
  SetTracePoint(QStringLiteral("wLVL_End"), aValue);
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
  if (FEnded || FRetryPending) return;
  // A close on its way is not asked for twice; one that failed is tried again.
  if (FStarted && !FCloseFailed) return;
  QWidget* blocking = QApplication::activePopupWidget();
  if (!blocking) blocking = QApplication::activeModalWidget();
  if (blocking && FTries < kRetries) {
    ++FTries;
    SetEndPoint(QStringLiteral("b_CloseDialog"));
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
  FCloseFailed = false;
  EndUpdateOffer();
  if (!FWindow) {
    WindowGone();
    return;
  }
  SetEndPoint(QStringLiteral("b_CloseProgram"));
  if (FCloseProgram) FCloseFailed = !CatchAndReport([this] { FCloseProgram(); });
  SetEndPoint(FCloseFailed ? QStringLiteral("e_CloseProgram") : QStringLiteral("a_CloseProgram"));
  if (!FGiveUpArmed && FWindow && !FEnded) {
    FGiveUpArmed = true;
    QTimer::singleShot(FGiveUpMs, this, &TProgramEnd::GiveUp);
  }
}

// The window's own close did not end it in time (it failed, or waits for something that
// does not come): the program ends without it; every event loop, nested ones included,
// returns, and the program main frees the window.
void TProgramEnd::GiveUp() {
  if (FEnded) return;
  SetEndPoint(QStringLiteral("b_GiveUp"));
  WindowGone();
}

void TProgramEnd::WindowGone() {
  if (FEnded) return;
  FEnded = true;
  FStarted = true;
  EndUpdateOffer();
  FOnEnded();
}
