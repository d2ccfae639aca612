#include "common/TracePoint.h"

#include "common/u_wmadExcept.h"

void SetTracePoint(const QString& aName, const QString& aValue, bool aLogFlag) {
  if (wTrace) wTrace->SetPt(aName, aValue, aLogFlag);
}
