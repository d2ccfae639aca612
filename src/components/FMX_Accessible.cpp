#include "components/FMX_Accessible.h"

#include <vector>

#include <QWidget>

TWindowAccessible::TWindowAccessible(QWidget* aWindow, QAccessible::Role aRole)
    : QAccessibleWidget(aWindow, aRole) {}

QString TWindowAccessible::text(QAccessible::Text aText) const {
  if (aText == QAccessible::Name) {
    const QWidget* w = widget();
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    return w->windowTitle();
  }
  return QAccessibleWidget::text(aText);
}

void InstallAccessibleFactoryOnce(QAccessible::InterfaceFactory aFactory) {
  static std::vector<QAccessible::InterfaceFactory> installed;
  for (QAccessible::InterfaceFactory f : installed)
    if (f == aFactory) return;
  installed.push_back(aFactory);
  QAccessible::installFactory(aFactory);
}
