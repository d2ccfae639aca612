#include "components/FMX_Images.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>

QPixmap StylePixmap(const QString& aPath, qreal aRatio) {
  const QSize size = QImageReader(aPath).size();
  if (!size.isValid()) return QPixmap(aPath);
  const qreal ratio = aRatio > 0 ? aRatio : qApp ? qApp->devicePixelRatio() : 1.0;
  // QIcon finds the @2x file next to the 1x one.
  return QIcon(aPath).pixmap(size, ratio);
}
