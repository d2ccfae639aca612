// The wait overlay (TWaitControl) with its turning circle of dots and its text.
#pragma once

#include <atomic>
#include <exception>
#include <functional>

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

// A turning circle of dots, running from the start. It turns only while it can be seen: a
// hidden one wakes nothing.
class TActivityIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit TActivityIndicator(QWidget* aParent = nullptr);
  bool Enabled() const { return true; }
  bool Turning() const { return FTimerId != 0; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void timerEvent(QTimerEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void hideEvent(QHideEvent* aEvent) override;

 private:
  int FTimerId = 0;
  int FStep = 0;
};

// Please-wait overlay: a translucent layer over a whole window that blocks it, with a box in
// the middle holding a spinner and a one-line text. While it shows, the window it covers
// takes no input at all: no mouse, no keys, no shortcuts. Run() does a task on a background
// thread behind it and reports the end or the failure on the main thread.
class TWaitControl : public QWidget {
  Q_OBJECT

 public:
  using TTask = std::function<void(TWaitControl*)>;
  using TErrorHandler = std::function<void(TWaitControl*, std::exception_ptr)>;

  explicit TWaitControl(QWidget* MainForm);

  QFrame* Window() const { return FWindow; }
  QLabel* Title() const { return FTitle; }
  bool HadErrors() const { return FHadErrors.load(); }
  bool Waiting() const { return FWaiting.load(); }
  TActivityIndicator* Indicator() const { return FIndicator; }

  QString wText() const;
  // Sets the text and makes the box 100 wider than it, at least 200 ("" -> 200, 150 -> 250).
  void SetwText(const QString& aText);

  // The overlay must outlive the task it runs.
  // Shows the overlay and runs aTask on its own thread; when it returns, hides the overlay
  // and calls aOnComplete on the main thread. A task or completion handler that throws
  // hides the overlay, sets HadErrors and calls aOnError with the exception instead.
  virtual void Run(TTask ATask, TTask AOnComplete, TErrorHandler AOnError);

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void paintEvent(QPaintEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void hideEvent(QHideEvent* aEvent) override;

 private:
  void Relayout();
  // An input event on the covered window, which the overlay swallows.
  bool IsCoveredInput(QObject* aReceiver, const QEvent* aEvent) const;

  QPointer<QWidget> FFocusBefore;  // has the keyboard back when the overlay hides

  QFrame* FWindow;
  QLabel* FTitle;
  TActivityIndicator* FIndicator;
  // Written by the background thread of Run and read on the main thread.
  std::atomic<bool> FHadErrors{false};
  std::atomic<bool> FWaiting{false};
};
