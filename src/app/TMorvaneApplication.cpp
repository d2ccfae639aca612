/*
 * Wraps event delivery in the crash-report catcher and lets an interceptor absorb Quit events.
 */
#include "app/TMorvaneApplication.h"

#include <QEvent>

#include "platform/TCrashReport.h"

TMorvaneApplication::TMorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TMorvaneApplication::notify(QObject* aReceiver, QEvent* aEvent) {
  bool result = false;
  // If a handler throws, result stays false and the loop goes on.
  CatchAndReport([&] { result = QApplication::notify(aReceiver, aEvent); });
  return result;
}

bool TMorvaneApplication::event(QEvent* aEvent) {
  // An unset interceptor, or one answering false, lets Quit reach the base handler.
  if (aEvent->type() == QEvent::Quit && FQuitInterceptor && FQuitInterceptor()) return true;
  return QApplication::event(aEvent);
}
