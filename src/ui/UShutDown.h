#pragma once

#include <cstdint>

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

// The always-on-top countdown before the automatic power-off. Shown modally by the main
// window's refresh tick: it counts fCounter down once a second and ends with 1 (OK) when
// the count has run out, or 2 (cancel) from "Отменить". The caller powers off only on 1.
//
//   fCounter 30: shows 30, 29, ..., 1, 0 and ends on the tick after 0 (about 31 s).
class TFShutdown : public QDialog {
  Q_OBJECT

 public:
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;
  // The timer's interval for new countdown windows (tests shorten it).
  static inline int TimerIntervalMs = 1000;

  explicit TFShutdown(QWidget* aOwner);
  ~TFShutdown() override;

  // Shows the window modally; the result is mrOk or mrCancel.
  int ShowModal();

  QTimer* Timer;
  QLabel* LText;
  QLabel* LTime;
  QPushButton* BCancel;
  std::uint8_t fCounter = 30;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  void FormCreate();
  void FormShow();
  void TimerTimer();
};

// The one countdown window of the run; null until the first countdown (owned by the main
// window).
extern TFShutdown* FShutdown;
