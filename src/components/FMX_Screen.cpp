/*
 * Answers screen sizes and work areas from the primary screen, or from the screen a window shows
 * on, and moves a rectangle into an area. Test overrides are kept in file-level values, and an
 * invalid size or rectangle switches each one off. The main window is held in a QPointer, which
 * becomes null on its own when that window is destroyed.
 */
#include "components/FMX_Screen.h"

#include <cmath>

#include <algorithm>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

QSize gFullOverride;
QSize gWorkOverride;
QRect gWorkAreaOverride;
QPointer<QWidget> gMainWindow;

// The screen showing the owner window of aWindow, or aWindow, or the main window.
QScreen* ScreenOf(const QWidget* aWindow) {
  // The owner's window comes first; the window's own screen counts only while it is visible, then
  // the main window's, then the primary screen.
  if (aWindow) {
    if (const QWidget* owner = aWindow->parentWidget()) {
      if (QScreen* screen = owner->window()->screen()) return screen;
    }
    if (aWindow->isVisible()) {
      if (QScreen* screen = aWindow->screen()) return screen;
    }
  }
  if (gMainWindow) {
    if (QScreen* screen = gMainWindow->window()->screen()) return screen;
  }
  return QGuiApplication::primaryScreen();
}

}  // namespace

namespace fmxscreen {

QSize FullScreenSize() {
  if (gFullOverride.isValid()) return gFullOverride;
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the answer is 1024 by 768.
  return screen ? screen->geometry().size() : QSize(1024, 768);
}

QSize WorkAreaSize() {
  if (gWorkOverride.isValid()) return gWorkOverride;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

void SetMainWindow(QWidget* aWindow) {
  gMainWindow = aWindow;
}

QRect WorkArea(const QWidget* aWindow) {
  if (gWorkAreaOverride.isValid()) return gWorkAreaOverride;
  if (gWorkOverride.isValid()) return QRect(QPoint(0, 0), gWorkOverride);
  const QScreen* screen = ScreenOf(aWindow);
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QRect KeptInside(const QRect& aFrame, const QRect& aArea) {
  QRect kept = aFrame;
  // Right and bottom first: a frame larger than the area then ends at its left and top.
  if (kept.right() > aArea.right()) kept.moveRight(aArea.right());
  if (kept.bottom() > aArea.bottom()) kept.moveBottom(aArea.bottom());
  // Example: (1500, 10, 2000, 50) in (0, 0, 1366, 728) first gets right 1365 and so left -634,
  // then left is moved to 0.
  if (kept.left() < aArea.left()) kept.moveLeft(aArea.left());
  if (kept.top() < aArea.top()) kept.moveTop(aArea.top());
  return kept;
}

void SetWorkAreaOverride(const QRect& aWorkArea) {
  gWorkAreaOverride = aWorkArea;
}

void SetScreenOverride(const QSize& aFull, const QSize& aWorkArea) {
  gFullOverride = aFull;
  gWorkOverride = aWorkArea;
}

void ClearScreenOverride() {
  gFullOverride = QSize();
  gWorkOverride = QSize();
  gWorkAreaOverride = QRect();
}

}  // namespace fmxscreen

int RoundEven(double aValue) {
  // Only exact halves go to the even neighbour, by halving: 3.5 -> 2 * round(1.75) = 4; other
  // fractions round normally, 7.49 -> 7.
  const double r = aValue - std::floor(aValue) == 0.5 ? 2.0 * std::round(aValue / 2.0) : std::round(aValue);
  return static_cast<int>(r);
}
