/*
 * Holds the process-wide prompt in an atomic pointer that falls back to a silent implementation.
 * It gives the non-waiting Open calls a default that asks through the waiting Show calls and
 * answers before returning.
 */
#include "common/TPrompt.h"

#include <atomic>

namespace {

class TSilentPrompt final : public TPrompt {
 public:
  // Silent answers: OK pressed, retry declined, no, and the third-button 0.
  bool ShowTorrMessage(TMessageKind, const QString&, const QString&) override { return true; }
  bool ShowTorrRetryMessage(TMessageKind, const QString&, const QString&) override { return false; }
  bool ShowTorrYesNoMessage(TMessageKind, const QString&, const QString&) override { return false; }
  int ShowTorrExt1Message(const QString&, const QString&, const QString&, const QString&,
                          const QString&) override {
    return 0;
  }
};

TSilentPrompt gSilent;
// Release on set and acquire on get, so a prompt set on one thread is seen fully built by another.
std::atomic<TPrompt*> gPrompt{&gSilent};

}  // namespace

void TPrompt::OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                              std::function<void(bool)> aDone) {
  const bool ok = ShowTorrMessage(aKind, aCaption, aMess);
  if (aDone) aDone(ok);
}

void TPrompt::OpenTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                                   std::function<void(bool)> aDone) {
  const bool yes = ShowTorrYesNoMessage(aKind, aCaption, aMess);
  if (aDone) aDone(yes);
}

void TPrompt::OpenTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                  const QString& aBtn2, const QString& aBtn3,
                                  std::function<void(int)> aDone) {
  const int answer = ShowTorrExt1Message(aCaption, aMess, aBtn1, aBtn2, aBtn3);
  if (aDone) aDone(answer);
}

TPrompt& Prompt() {
  return *gPrompt.load(std::memory_order_acquire);
}

void SetPrompt(TPrompt* aPrompt) {
  // Null puts the silent prompt back, so Prompt() never dereferences a null pointer.
  gPrompt.store(aPrompt ? aPrompt : &gSilent, std::memory_order_release);
}
