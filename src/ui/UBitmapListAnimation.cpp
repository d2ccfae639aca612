/*
 * A QTimer drives Step, which advances the frame and repaints the target, stopping when the target
 * is hidden or off screen.
 */
#include "ui/UBitmapListAnimation.h"

#include <algorithm>

#include <QWidget>

TBitmapListAnimation::TBitmapListAnimation(QObject* aParent) : QObject(aParent) {
  connect(&FTimer, &QTimer::timeout, this, &TBitmapListAnimation::Step);
}

void TBitmapListAnimation::AssignFrom(const TBitmapListAnimation& aOther) {
  AnimationCount = aOther.AnimationCount;
  Duration = aOther.Duration;
  Loop = aOther.Loop;
}

void TBitmapListAnimation::SetEnabled(bool aValue) {
  FEnabled = aValue;
  if (!aValue) Stop();
}

void TBitmapListAnimation::Start() {
  if (!FEnabled || FTimer.isActive()) return;
  const int frames = std::max(1, AnimationCount);
  // One tick per frame, never under 16 ms: 8 frames in 1.0 s give 125 ms.
  FTimer.start(std::max(16, static_cast<int>(Duration * 1000.0 / frames)));
}

void TBitmapListAnimation::Stop() {
  FTimer.stop();
}

void TBitmapListAnimation::Step() {
  if (!FTarget || !FTarget->isVisible() || FTarget->visibleRegion().isEmpty()) {
    Stop();
    return;
  }
  FFrame = (FFrame + 1) % std::max(1, AnimationCount);
  // Without Loop, it stops on wrapping back to frame 0.
  if (FFrame == 0 && !Loop) Stop();
  FTarget->update();
}
