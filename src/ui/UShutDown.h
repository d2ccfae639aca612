// The countdown before the automatic power-off (TFShutdown).
#pragma once

#include <cstdint>

#include <QDialog>
#include <QRect>

#include "components/TModalResult.h"

class QLabel;
class QPushButton;
class QTimer;

// The always-on-top countdown before the automatic power-off, in the centre of the screen
// that holds its owner. Open() shows it and returns at once: the owner's event loop (its
// refresh included) runs on while it counts fCounter down once a second. It ends with
// finished(TModalResult::Ok) when the count has run out, or finished(TModalResult::Cancel) from
// "Отменить" or Escape (as ints); the caller powers off only on Ok.
//
//   fCounter 30: shows 30, 29, ..., 1, 0 and ends on the tick after 0 (about 31 s).
class TFShutdown : public QDialog {
  Q_OBJECT

 public:
  // The timer's interval for new countdown windows (tests shorten it).
  static inline int TimerIntervalMs = 1000;

  explicit TFShutdown(QWidget* aOwner);
  ~TFShutdown() override;

  // Shows the window, modal to its owner, in the centre of the owner's screen; the answer
  // comes through finished(). A countdown already showing goes on unchanged.
  void Open();
  // Where the window stands on the screen that holds its owner (the main window's screen, or
  // the primary screen, without one): centred on that screen's work area, and wholly inside it.
  QRect PlaceOnScreen() const;
  bool Counting() const { return isVisible(); }

  std::uint8_t fCounter = 30;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*form, "BCancel")).
  struct TParts {
    QTimer* Timer = nullptr;
    QLabel* LText = nullptr;
    QLabel* LTime = nullptr;
    QPushButton* BCancel = nullptr;
  };
  TParts FUi;
  void FormCreate();
  void FormShow();
  void TimerTimer();
  void Answer(TModalResult aResult) { done(static_cast<int>(aResult)); }
};

// The one countdown window of the run; null until the first countdown (owned by the main
// window).
extern TFShutdown* FShutdown;
