#pragma once

#include <QString>

// Sets a trace point in the process-wide trace store, when there is one yet (there is none
// before the launch routine makes it, nor in most tests).
void SetTracePoint(const QString& aName, const QString& aValue, bool aLogFlag = true);
