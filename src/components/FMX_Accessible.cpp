#include "components/FMX_Accessible.h"

#include <vector>

#include "components/FMX_ConstrainedForm.h"

TWindowAccessible::TWindowAccessible(TConstrainedForm* aForm)
    : QAccessibleWidget(aForm, aForm->AccessibleRole()) {}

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

namespace {

QAccessibleInterface* WindowFactory(const QString& aClassName, QObject* aObject) {
  // Asked once per class of the object's chain: answered for its own class only.
  if (!aObject || aClassName != QLatin1StringView(aObject->metaObject()->className())) return nullptr;
  auto* form = qobject_cast<TConstrainedForm*>(aObject);
  return form ? new TWindowAccessible(form) : nullptr;
}

}  // namespace

void InstallWindowAccessibility() {
  InstallAccessibleFactoryOnce(WindowFactory);
}
