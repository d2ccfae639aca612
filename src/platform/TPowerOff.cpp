#include "platform/TPowerOff.h"

#include <atomic>

#include <QProcess>
#include <QStringList>

namespace {

class TSystemdPowerOff final : public TPowerOff {
 public:
  bool PowerOff(bool aForce) override {
    QStringList args{QStringLiteral("poweroff")};
    if (aForce) args << QStringLiteral("--ignore-inhibitors");
    return QProcess::execute(QStringLiteral("systemctl"), args) == 0;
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
