/*
 * Keeps the current line sink in an atomic pointer; it starts at, and null restores, the Qt-log
 * writer.
 */
#include "platform/TDebugOutput.h"

#include <atomic>

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcTrace, "morvane.trace")

class TLogOutput final : public TDebugOutput {
 public:
  void Output(const QString& aLine) override { qCDebug(lcTrace).noquote() << aLine; }
};

TLogOutput gLog;
std::atomic<TDebugOutput*> gOutput{&gLog};

}  // namespace

TDebugOutput& DebugOutput() {
  return *gOutput.load(std::memory_order_acquire);
}

void SetDebugOutput(TDebugOutput* aOutput) {
  // Release pairs with the acquire load in DebugOutput, so any thread that reads the new pointer
  // sees the sink fully built.
  gOutput.store(aOutput ? aOutput : &gLog, std::memory_order_release);
}
