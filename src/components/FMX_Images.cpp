/*
 * Loads a style image, choosing the sibling "@2x.png" file on a dense screen.
 */
#include "components/FMX_Images.h"

#include <QFileInfo>
#include <QGuiApplication>

QPixmap StylePixmap(const QString& aPath, qreal aRatio) {
  const qreal ratio = aRatio > 0 ? aRatio : qApp ? qApp->devicePixelRatio() : 1.0;
  if (ratio > 1.0) {
    const QString twice = aPath.chopped(4) + QStringLiteral("@2x.png");
    if (aPath.endsWith(QStringLiteral(".png")) && QFileInfo::exists(twice)) {
      QPixmap pixmap(twice);
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  return QPixmap(aPath);
}
