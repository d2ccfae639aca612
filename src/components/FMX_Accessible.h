#pragma once

// What a screen reader learns of the program's own windows: a window of a given role (a
// window or a dialog) named by its caption or title, and the one registration of each
// factory of the program's own interfaces with Qt's accessibility.

#include <QAccessible>
#include <QAccessibleWidget>

class QLabel;

// A window of the program: the role it was given, named by its reader's name (the dynamic
// property kReaderNameProperty, for a window whose caption shows only the program's name),
// else its accessible name (the caption the window shows), else its title.
inline constexpr const char* kReaderNameProperty = "readerName";
class TWindowAccessible : public QAccessibleWidget {
 public:
  TWindowAccessible(QWidget* aWindow, QAccessible::Role aRole);
  QString text(QAccessible::Text aText) const override;
};

// Makes aLabel a link for a screen reader: role Link, named by its text, with the press
// action, which gives the label a press of Return (the label's owner opens the link then).
void MarkAccessibleLink(QLabel* aLabel);

// Tells a screen reader of aEvent (what the program itself tells; Qt tells of its own). A
// tap, when set, hears every such event first, whether a reader listens or not: tests read
// what the program tells through it on platforms without an accessibility bridge.
void TellReader(QAccessibleEvent& aEvent);
// Whether anything listens: a reader through the platform, or a tap.
bool ReaderListens();
using TReaderTap = void (*)(QAccessibleEvent* aEvent);
void SetReaderTap(TReaderTap aTap);

// Registers a factory with Qt's accessibility once per process, whoever asks first.
void InstallAccessibleFactoryOnce(QAccessible::InterfaceFactory aFactory);
