#pragma once

// The keyboard rules every window of the program shares: a focused push button runs on
// Return and Enter (Space is Qt's own), and a control shows that it has the keyboard only
// when the keyboard brought it there (Tab, Shift+Tab, a shortcut): the dynamic property
// "keyboardFocus" is true then, and the style sheet draws the ring from it. A control that
// got the focus by a click or by its window's opening looks as it always does.

#include <QObject>

class QWidget;

class TKeyboardFocus : public QObject {
  Q_OBJECT

 public:
  // Watches the whole application from now on; a second call does nothing.
  static void Install();
  // aControl shows the keyboard's ring now.
  static bool Shown(const QWidget* aControl);
  // Gives aControl the keyboard as a key would (the ring shows).
  static void FocusByKeyboard(QWidget* aControl);

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  using QObject::QObject;
};
