#include "components/FMX_Screen.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

namespace {

QSize gFullOverride;
QSize gWorkOverride;

}  // namespace

namespace fmxscreen {

QSize FullScreenSize() {
  if (gFullOverride.isValid()) return gFullOverride;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(1024, 768);
}

QSize WorkAreaSize() {
  if (gWorkOverride.isValid()) return gWorkOverride;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

void SetScreenOverride(const QSize& aFull, const QSize& aWorkArea) {
  gFullOverride = aFull;
  gWorkOverride = aWorkArea;
}

void ClearScreenOverride() {
  gFullOverride = QSize();
  gWorkOverride = QSize();
}

}  // namespace fmxscreen

int RoundEven(double aValue) {
  const double r = aValue - std::floor(aValue) == 0.5 ? 2.0 * std::round(aValue / 2.0) : std::round(aValue);
  return static_cast<int>(r);
}
