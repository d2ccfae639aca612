#include "common/TPrompt.h"

#include <atomic>

namespace {

class TSilentPrompt final : public TPrompt {
 public:
  bool ShowTorrMessage(TMessageKind, const QString&, const QString&) override { return true; }
  bool ShowTorrRetryMessage(TMessageKind, const QString&, const QString&) override { return false; }
  bool ShowTorrYesNoMessage(TMessageKind, const QString&, const QString&) override { return false; }
  int ShowTorrExt1Message(const QString&, const QString&, const QString&, const QString&,
                          const QString&) override {
    return 0;
  }
};

TSilentPrompt gSilent;
std::atomic<TPrompt*> gPrompt{&gSilent};

}  // namespace

TPrompt& Prompt() {
  return *gPrompt.load(std::memory_order_acquire);
}

void SetPrompt(TPrompt* aPrompt) {
  gPrompt.store(aPrompt ? aPrompt : &gSilent, std::memory_order_release);
}
