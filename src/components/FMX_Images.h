#pragma once

// Images of the style at the screen's density: "name.png" with its "name@2x.png" beside it
// is drawn from the 2x form on a screen of device pixel ratio above 1.

#include <QPixmap>
#include <QString>

// The image at aPath for a screen of ratio aRatio (the application's own when 0): above 1,
// the @2x file where there is one (its ratio 2, so it keeps the 1x size in logical pixels).
QPixmap StylePixmap(const QString& aPath, qreal aRatio = 0);
