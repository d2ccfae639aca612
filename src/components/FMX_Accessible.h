#pragma once

// What a screen reader learns of the program's own windows: each window is a window or a
// dialog (TConstrainedForm::SetAccessibleRole) named by its title, and the factories of the
// program's own interfaces are registered with Qt's accessibility once.

#include <QAccessible>
#include <QAccessibleWidget>

class TConstrainedForm;

// A window of the program: the role it was given, named by its accessible name (the
// caption the window shows) or else its title.
class TWindowAccessible : public QAccessibleWidget {
 public:
  explicit TWindowAccessible(TConstrainedForm* aForm);
  QString text(QAccessible::Text aText) const override;
};

// Registers a factory with Qt's accessibility once per process, whoever asks first.
void InstallAccessibleFactoryOnce(QAccessible::InterfaceFactory aFactory);
// The factory of the windows' interface (installed by every TConstrainedForm).
void InstallWindowAccessibility();
