// The program's application object: no exception crosses the event loop, and a Quit event
// becomes the program's orderly end.
#pragma once

#include <functional>

#include <QApplication>

// The program's application object. No exception crosses the event loop: one that leaves
// an event handler is reported to the crash-report layer and the loop goes on. A Quit
// event (the session manager's end of the session, or a quit() from anywhere) can be
// turned into the program's own orderly end instead of stopping the loop on the spot.
class TMorvaneApplication : public QApplication {
 public:
  TMorvaneApplication(int& argc, char** argv);

  bool notify(QObject* aReceiver, QEvent* aEvent) override;

  // Called for each Quit event; true: the event is taken care of and the loop runs on.
  void SetQuitInterceptor(std::function<bool()> aInterceptor) { FQuitInterceptor = std::move(aInterceptor); }

 protected:
  bool event(QEvent* aEvent) override;

 private:
  std::function<bool()> FQuitInterceptor;
};
