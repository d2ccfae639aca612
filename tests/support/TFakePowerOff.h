#pragma once

#include "platform/TPowerOff.h"

// The power-off for tests: counts the requests and answers FAccept later, through the
// event loop (as the real one does). The machine stays on.
//   TFakePowerOff power;  SetPowerOff(&power);  ...  SetPowerOff(nullptr);
class TFakePowerOff final : public TPowerOff {
 public:
  void PowerOff(bool aForce, TPowerOffDone aDone = {}) override;

  bool FAccept = true;
  int FCalls = 0;
  bool FLastForce = false;
};
