// Setting and clearing trace points from anywhere (SetTracePoint, DeletePt), and the trace
// text of an exception (ExceptionText).
#pragma once

#include <exception>

#include <QString>

// The one way the program sets and clears its trace points (the trace store lives in
// u_wmadExcept), and the trace text of an exception.

// Sets a trace point in the process-wide trace store, when there is one yet (there is none
// before the launch routine makes it, nor in most tests).
void SetTracePoint(const QString& aName, const QString& aValue, bool aLogFlag = true);
// Clears a trace point, when there is a trace store.
void DeletePt(const QString& aName);
// The trace text of an exception: "Exception(<what>)".
QString ExceptionText(const std::exception& e);
