// Whether a compositing window manager runs (TCompositor), with a fake for tests.
#pragma once

#include <QObject>

// Whether the screen blends translucent windows, that is whether a compositing window manager
// runs. Without one the see-through pixels of a window show as black, so a borderless window
// draws its soft shadow only where this says yes. The real one asks the X server who owns the
// compositor's selection (_NET_WM_CM_S<screen>) and looks again every few seconds, since a
// compositor may start or stop while the program runs; other platforms always compose. Tests
// install a fake with SetCompositor().
class TCompositor {
 public:
  virtual ~TCompositor() = default;
  virtual bool Composited() = 0;
};

// Never null. SetCompositor(nullptr) brings back the real one.
TCompositor& Compositor();
void SetCompositor(TCompositor* aCompositor);

// Tells the windows that the answer of Compositor() may have changed: a compositor started or
// stopped, or another one was installed.
class TCompositionNotifier : public QObject {
  Q_OBJECT

 public:
  static TCompositionNotifier& Instance();

 signals:
  void Changed();
};
