// The debugger-output channel (TDebugOutput), with a fake for tests.
#pragma once

#include <QString>

// The debugger-output channel: one line at a time, for a developer watching the program.
// The real one writes to Qt's debug log under the category "morvane.trace" (silence it
// with QT_LOGGING_RULES="morvane.trace=false"); tests install a fake with SetDebugOutput().
class TDebugOutput {
 public:
  virtual ~TDebugOutput() = default;
  virtual void Output(const QString& aLine) = 0;
};

// Never null. SetDebugOutput(nullptr) brings back the real one.
TDebugOutput& DebugOutput();
void SetDebugOutput(TDebugOutput* aOutput);
