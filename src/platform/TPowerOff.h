// Switching the computer off (TPowerOff), with a fake for tests.
#pragma once

#include <functional>

// Switching the computer off. The real one asks the system; tests install a fake
// (TFakePowerOff) with SetPowerOff() and never reach the real one.
class TPowerOff {
 public:
  using TPowerOffDone = std::function<void(bool aAccepted)>;

  virtual ~TPowerOff() = default;

  // aForce: do not wait for other programs that hold the shutdown back. Returns at once;
  // aDone (may be empty) learns later, on the calling thread's event loop and never from
  // inside this call, whether the system accepted the request.
  virtual void PowerOff(bool aForce, TPowerOffDone aDone = {}) = 0;
};

// Never null. SetPowerOff(nullptr) brings back the real one.
TPowerOff& PowerOffSystem();
void SetPowerOff(TPowerOff* aPowerOff);
