// The frame counter of a checking panel's spinner (TBitmapListAnimation).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// A looping frame counter that repaints one widget per frame: the checking spinner of a
// torrent panel. The template (the main window's TempBLA) only carries the settings that
// each panel copies. A running animation stops by itself when its widget is not on
// screen, so a panel scrolled out of view costs no timer and no painting; the panel
// starts it again from its next paint.
class TBitmapListAnimation : public QObject {
  Q_OBJECT

 public:
  explicit TBitmapListAnimation(QObject* aParent = nullptr);

  int AnimationCount = 8;  // frames per turn
  double Duration = 1.0;   // seconds per turn
  bool Loop = true;

  // The widget repainted at every frame; it paints Frame().
  void SetTarget(QWidget* aTarget) { FTarget = aTarget; }
  // Copies the frame settings of another animation.
  void AssignFrom(const TBitmapListAnimation& aOther);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue);
  bool Running() const { return FTimer.isActive(); }
  void Start();
  void Stop();
  int Frame() const { return FFrame; }

 private:
  void Step();

  QPointer<QWidget> FTarget;
  QTimer FTimer;
  bool FEnabled = false;
  int FFrame = 0;
};
