// Screen facts the window classes use (full screen, work area), with an override for tests.
#pragma once

#include <QRect>
#include <QSize>

// Screen facts the window classes use, with an override for tests.
//
//   FullScreenSize()  the whole primary display (AlignFromOwner, dialog placement)
//   WorkAreaSize()    the primary display less task bars (message dialog sizes)
namespace fmxscreen {

QSize FullScreenSize();
QSize WorkAreaSize();

// Replaces both answers until ClearScreenOverride(); an empty size keeps the real answer.
void SetScreenOverride(const QSize& aFull, const QSize& aWorkArea);
void ClearScreenOverride();

}  // namespace fmxscreen

// Rounds to the nearest integer, halves to the even neighbour: 400.5 -> 400, 401.5 -> 402,
// -0.5 -> 0, 2.5 -> 2.
int RoundEven(double aValue);
