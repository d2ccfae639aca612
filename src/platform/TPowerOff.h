#pragma once

// Switching the computer off. The real one asks the system; tests install a fake with
// SetPowerOff() and never reach the real one.
class TPowerOff {
 public:
  virtual ~TPowerOff() = default;

  // aForce: do not wait for other programs that hold the shutdown back.
  // True when the system accepted the request.
  virtual bool PowerOff(bool aForce) = 0;
};

// Never null. SetPowerOff(nullptr) brings back the real one.
TPowerOff& PowerOffSystem();
void SetPowerOff(TPowerOff* aPowerOff);
