#pragma once

#include <QWidget>

#include "app/ProgramMain.h"

// A plain main window that stands in until the real one is plugged into main.cpp. It
// behaves as the program's main window must at its edges: it comes to the front on the
// hand-over message of a second start, and "Закрыть" (its button, or the program's end
// request) closes it for real. Each step leaves a trace point.
class TPlaceholderMainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TPlaceholderMainWindow(QWidget* aParent = nullptr);

  // The menu's "Закрыть".
  void CloseProgram();

 protected:
  bool event(QEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
};

TMainWindowSeam CreatePlaceholderMainWindow();
