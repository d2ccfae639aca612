/*
 * Counts calls, then answers FAccept as it was at the call, queued on the application's event
 * loop.
 */
#include "support/TFakePowerOff.h"

#include <QCoreApplication>

void TFakePowerOff::PowerOff(bool aForce, TPowerOffDone aDone) {
  ++FCalls;
  FLastForce = aForce;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [accept = FAccept, done = std::move(aDone)] {
        if (done) done(accept);
      },
      Qt::QueuedConnection);
}
