/*
 * Forwards setting and clearing of trace points to the process-wide trace store, but only once it
 * exists, and formats exception text.
 */
#include "common/TracePoint.h"

#include "common/u_wmadExcept.h"

void SetTracePoint(const QString& aName, const QString& aValue, bool aLogFlag) {
  if (wTrace) wTrace->SetPt(aName, aValue, aLogFlag);
}

void DeletePt(const QString& aName) {
  if (wTrace) wTrace->DeletePt(aName);
}

QString ExceptionText(const std::exception& e) {
  return QStringLiteral("Exception(%1)").arg(QString::fromLocal8Bit(e.what()));
}
