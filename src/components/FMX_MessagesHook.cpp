/*
 * Installs one event filter on the application object that offers every event to OnAnyMessage. It
 * then takes TWinMessageEvent messages in the WM_USER..WM_APP range that are aimed at a top-level
 * widget, hands a copy to OnUserMessage, delivers the event to that window itself and finally
 * calls NextHook. Because sendEvent runs the application filters again, gDelivering marks the
 * event being handed on so the filter lets it pass. Returning true for routed messages stops Qt's
 * own delivery.
 */
#include "components/FMX_MessagesHook.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "platform/TWinMessages.h"

namespace {

// The event the hook is handing to its window right now; it passes the filter untouched.
thread_local QEvent* gDelivering = nullptr;

bool IsProgramWindow(const QObject* aReceiver) {
  return aReceiver && aReceiver->isWidgetType() && static_cast<const QWidget*>(aReceiver)->isWindow();
}

class THookFilter final : public QObject {
 public:
  bool eventFilter(QObject* aReceiver, QEvent* aEvent) override {
    if (aEvent == gDelivering) return false;
    auto* message =
        aEvent->type() == TWinMessageEvent::EventType() ? static_cast<TWinMessageEvent*>(aEvent) : nullptr;
    const bool routed =
        message && message->msg >= WM_USER && message->msg <= WM_APP && IsProgramWindow(aReceiver);

    // Handlers' exceptions never cross the event loop: they are dropped here.
    if (TFmxMessageHook::OnAnyMessage) {
      bool anyPassOn = true;
      try {
        TFmxMessageHook::OnAnyMessage(aReceiver, aEvent, anyPassOn);
      } catch (...) {
      }
      // A cleared flag still swallows a routed message, so its window never receives it; other
      // events return false and reach their target.
      if (!anyPassOn) return routed;
    }

    bool passOn = true;
    if (routed) {
      TMessage record{message->msg, static_cast<quint32>(message->wParam),
                      static_cast<qint32>(message->lParam), 0};
      if (TFmxMessageHook::OnUserMessage) {
        try {
          TFmxMessageHook::OnUserMessage(record, passOn);
        } catch (...) {
        }
      }
      // The previous mark is restored afterwards, so a nested delivery started from the window's
      // handler leaves the outer one intact.
      QEvent* const outer = gDelivering;
      gDelivering = aEvent;
      try {
        QCoreApplication::sendEvent(aReceiver, aEvent);
      } catch (...) {
        // A window's failure while handling the message counts as handled.
      }
      gDelivering = outer;
    }
    if (passOn && TFmxMessageHook::NextHook) {
      try {
        TFmxMessageHook::NextHook(aReceiver, aEvent);
      } catch (...) {
      }
    }
    return routed;
  }
};

THookFilter* gFilter = nullptr;

}  // namespace

void TFmxMessageHook::InitMsgHook() {
  if (gFilter || !QCoreApplication::instance()) return;
  gFilter = new THookFilter;
  QCoreApplication::instance()->installEventFilter(gFilter);
}

void TFmxMessageHook::Clear() {
  if (!gFilter) return;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(gFilter);
  delete gFilter;
  gFilter = nullptr;
}

bool TFmxMessageHook::Installed() {
  return gFilter != nullptr;
}
