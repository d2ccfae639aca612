#pragma once

// What a screen reader learns of the program's own windows: a window of a given role (a
// window or a dialog) named by its caption or title, and the one registration of each
// factory of the program's own interfaces with Qt's accessibility.

#include <QAccessible>
#include <QAccessibleWidget>

// A window of the program: the role it was given, named by its accessible name (the
// caption the window shows) or else its title.
class TWindowAccessible : public QAccessibleWidget {
 public:
  TWindowAccessible(QWidget* aWindow, QAccessible::Role aRole);
  QString text(QAccessible::Text aText) const override;
};

// Registers a factory with Qt's accessibility once per process, whoever asks first.
void InstallAccessibleFactoryOnce(QAccessible::InterfaceFactory aFactory);
