// The application-wide hook that sees the program's numbered window messages first.
#pragma once

#include <functional>

#include <QtGlobal>

class QEvent;
class QObject;

// The record a window message handler gets: a copy of the message, Result 0 on entry.
struct TMessage {
  quint32 Msg = 0;
  quint32 WParam = 0;
  qint32 LParam = 0;
  qint32 Result = 0;
};

// The application-wide message hook on the main thread. Every event the main thread
// delivers is first offered to OnAnyMessage; the program's numbered messages
// (TWinMessageEvent) from WM_USER to WM_APP, both included, aimed at a window of the program
// then go to OnUserMessage and to that window (its event() receives the message exactly
// once, from the hook). Messages outside the range or aimed at an object that is no window
// are left to Qt's normal delivery.
//
//   OnAnyMessage clears its flag  -> nothing more: no OnUserMessage, no window delivery,
//                                     no NextHook (other events still reach their target)
//   OnUserMessage clears its flag -> the window still gets the message; NextHook is skipped
//   both flags kept               -> NextHook, the rest of the chain, is called
class TFmxMessageHook {
 public:
  using TUserMessageEvent = std::function<void(TMessage& aMessage, bool& aPassOn)>;
  using TAnyMessageEvent = std::function<void(QObject* aReceiver, QEvent* aEvent, bool& aPassOn)>;
  using TNextHook = std::function<void(QObject* aReceiver, QEvent* aEvent)>;

  TFmxMessageHook() = delete;

  // Installs the hook on the application object (once; a second call changes nothing).
  static void InitMsgHook();
  // Removes it.
  static void Clear();
  static bool Installed();

  static inline TUserMessageEvent OnUserMessage;
  static inline TAnyMessageEvent OnAnyMessage;
  // What follows this hook in the chain; empty by default.
  static inline TNextHook NextHook;
};
