/*
 * Shows a focus ring only when the keyboard brought the focus, and makes Return or Enter click a
 * focused push button. An application-wide event filter does both. Key and mouse presses record
 * which input came last. A window's Show event stores that on the window, and the window's first
 * focus-in uses it up. Every other focus change sets the widget's "keyboardFocus" property, which
 * the style sheet reads.
 */
#include "components/FMX_Keyboard.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>

namespace {

const char* const kProperty = "keyboardFocus";
// Set on a window that came up while the user worked with the keyboard: its first focus
// shows the ring, however it was given.
const char* const kOpenedByKey = "openedByKeyboard";
// The last press was a key's, not a mouse button's.
bool lastInputKey = false;

// An unpolished widget matches the sheet against the new value when it is first polished, so only
// a polished one is repolished. An unchanged value returns early.
void SetShown(QWidget* aControl, bool aShown) {
  if (aControl->property(kProperty).toBool() == aShown) return;
  aControl->setProperty(kProperty, aShown);
  if (aControl->testAttribute(Qt::WA_WState_Polished)) {
    aControl->style()->unpolish(aControl);
    aControl->style()->polish(aControl);
  }
  aControl->update();
}

bool FromKeyboard(Qt::FocusReason aReason) {
  return aReason == Qt::TabFocusReason || aReason == Qt::BacktabFocusReason ||
         aReason == Qt::ShortcutFocusReason;
}

}  // namespace

void TKeyboardFocus::Install() {
  // One filter serves the whole process; qApp is its parent and owner.
  static TKeyboardFocus* installed = nullptr;
  if (installed || !qApp) return;
  installed = new TKeyboardFocus(qApp);
  qApp->installEventFilter(installed);
}

bool TKeyboardFocus::Shown(const QWidget* aControl) {
  return aControl && aControl->property(kProperty).toBool();
}

void TKeyboardFocus::FocusByKeyboard(QWidget* aControl) {
  if (aControl) aControl->setFocus(Qt::ShortcutFocusReason);
}

bool TKeyboardFocus::eventFilter(QObject* aWatched, QEvent* aEvent) {
  switch (aEvent->type()) {
    case QEvent::FocusIn: {
      if (!aWatched->isWidgetType()) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(aEvent)->reason();
      auto* control = static_cast<QWidget*>(aWatched);
      // The mark is cleared on the window's first focus-in whatever its reason, so only that first
      // focus can show the ring without Tab.
      if (QWidget* window = control->window(); window && window->property(kOpenedByKey).toBool()) {
        window->setProperty(kOpenedByKey, false);
        if (reason != Qt::MouseFocusReason) {
          SetShown(control, true);
          break;
        }
      }
      // A closing menu or a window coming back gives the keyboard back as it was.
      if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) break;
      SetShown(static_cast<QWidget*>(aWatched), FromKeyboard(reason));
      break;
    }
    case QEvent::FocusOut: {
      if (!aWatched->isWidgetType()) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(aEvent)->reason();
      if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) break;
      SetShown(static_cast<QWidget*>(aWatched), false);
      break;
    }
    case QEvent::Show: {
      if (!aWatched->isWidgetType()) break;
      auto* window = static_cast<QWidget*>(aWatched);
      const Qt::WindowType type = window->windowType();
      // Popups and tool tips carry no mark.
      if (window->isWindow() && type != Qt::Popup && type != Qt::ToolTip)
        window->setProperty(kOpenedByKey, lastInputKey);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      lastInputKey = false;
      break;
    case QEvent::KeyPress: {
      lastInputKey = true;
      auto* key = static_cast<QKeyEvent*>(aEvent);
      if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) break;
      // Any modifier besides the keypad one, as in Ctrl+Return, leaves the key to other handlers.
      if (key->modifiers() & ~Qt::KeypadModifier) break;
      auto* button = qobject_cast<QPushButton*>(aWatched);
      if (!button || !button->hasFocus() || !button->isVisible() || !button->isEnabled()) break;
      // A repeated key is swallowed, so holding Return clicks once.
      if (key->isAutoRepeat()) return true;
      button->click();
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(aWatched, aEvent);
}
