#include "platform/TPowerOff.h"

#include <atomic>

#include <QStringList>

#include "platform/TAsyncProcess.h"

namespace {

// systemctl answers at once when the request is taken; one that hangs counts as refused.
constexpr int kKillAfterMs = 30000;

class TSystemdPowerOff final : public TPowerOff {
 public:
  void PowerOff(bool aForce, TPowerOffDone aDone) override {
    QStringList args{QStringLiteral("poweroff")};
    if (aForce) args << QStringLiteral("--ignore-inhibitors");
    RunProcessAsync(QStringLiteral("systemctl"), args, kKillAfterMs, std::move(aDone));
  }
};

TSystemdPowerOff gSystemd;
std::atomic<TPowerOff*> gPowerOff{&gSystemd};

}  // namespace

TPowerOff& PowerOffSystem() {
  return *gPowerOff.load(std::memory_order_acquire);
}

void SetPowerOff(TPowerOff* aPowerOff) {
  gPowerOff.store(aPowerOff ? aPowerOff : &gSystemd, std::memory_order_release);
}
