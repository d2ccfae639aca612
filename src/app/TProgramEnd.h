// The one way the program ends (TProgramEnd), whatever asks for the end.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

class QWidget;

// The one way the program ends. Whatever asks for the end (the menu's "Закрыть", SIGTERM,
// the end of the desktop session, a Quit event), the main window's own close path runs,
// once: it saves what the user built up and closes the window, and the engine goes with
// it. When the window is gone, aEnded runs (by default the event loop ends with code 0).
//
//   Request()         modal dialog or pop-up open?  close it, try again in kRetryMs
//                     otherwise                      aCloseProgram(), once
//   OnAboutToQuit()   the loop ends without Request: aCloseProgram() right away
//
// An update offer standing on the desktop is closed first, as its close button would
// close it, with no answer recorded but today's mark written (EndUpdateOffer).
// A dialog that does not go away is waited for kRetries times at most; then the window
// closes anyway, since the system will not wait for ever.
//
// The end always completes: a close that fails (throws) is reported and tried again by the
// next request, and when the window is still there kGiveUpMs after the first try, the
// program ends without waiting for it (aEnded runs; the program main frees the window).
class TProgramEnd : public QObject {
  Q_OBJECT

 public:
  using TAction = std::function<void()>;

  TProgramEnd(QWidget* aMainWindow, TAction aCloseProgram, TAction aEnded = {}, QObject* aParent = nullptr);

  bool Started() const { return FStarted; }
  bool Ended() const { return FEnded; }
  void SetGiveUpMs(int aMs) { FGiveUpMs = aMs; }

  static constexpr int kRetryMs = 50;
  static constexpr int kRetries = 100;
  static constexpr int kGiveUpMs = 20000;

 public slots:
  void Request();
  void OnAboutToQuit();

 private:
  void Run();
  void GiveUp();
  void WindowGone();

  QPointer<QWidget> FWindow;
  TAction FCloseProgram;
  TAction FOnEnded;
  bool FStarted = false;
  bool FRetryPending = false;
  bool FEnded = false;
  bool FCloseFailed = false;
  bool FGiveUpArmed = false;
  int FTries = 0;
  int FGiveUpMs = kGiveUpMs;
};
