// Screen facts the window classes use (full screen, work area), with an override for tests.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Screen facts the window classes use, with an override for tests, and the one rule that
// keeps a window on the screen.
//
//   FullScreenSize()  the whole primary display (AlignFromOwner, dialog placement)
//   WorkAreaSize()    the primary display less task bars (message dialog sizes)
//   WorkArea(w)       the screen that shows w (or the main window) less task bars, placed
//   KeptInside(r, a)  r moved the least so that it lies wholly inside a
namespace fmxscreen {

QSize FullScreenSize();
QSize WorkAreaSize();

// The program's main window, whose screen places the windows that have no owner; null
// forgets it.
void SetMainWindow(QWidget* aWindow);

// The work area (the screen less task bars and panels) of the screen that shows aWindow's
// owner window, or aWindow itself; for a window without either on a screen, that of the
// screen showing the main window, else the primary screen's. An override answers instead:
// the work-area rectangle if set, else the work-area size at (0, 0).
QRect WorkArea(const QWidget* aWindow);

// aFrame kept where it lies wholly inside aArea, otherwise moved in across the edges it
// would cross; a frame wider (higher) than the area starts at its left (top) edge:
//   (-20, 100, 640, 334) in (0, 0, 1366, 728)   -> (0, 100, 640, 334)
//   (900, 600, 640, 334) in (0, 0, 1366, 728)   -> (726, 394, 640, 334)
//   (10, 10, 2000, 50)   in (0, 0, 1366, 728)   -> (0, 10, 2000, 50)
QRect KeptInside(const QRect& aFrame, const QRect& aArea);

// Replaces both answers until ClearScreenOverride(); an empty size keeps the real answer.
void SetScreenOverride(const QSize& aFull, const QSize& aWorkArea);
// Replaces the work area WorkArea() gives until ClearScreenOverride().
void SetWorkAreaOverride(const QRect& aWorkArea);
void ClearScreenOverride();

}  // namespace fmxscreen

// Rounds to the nearest integer, halves to the even neighbour: 400.5 -> 400, 401.5 -> 402,
// -0.5 -> 0, 2.5 -> 2.
int RoundEven(double aValue);
