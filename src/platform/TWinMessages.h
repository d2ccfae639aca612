// The program's numbered window messages carried as Qt events, and posting them.
#pragma once

#include <QEvent>
#include <QString>

class QObject;

// The program's numbered window messages, carried as Qt events. A message is posted to a
// window object, the application-wide message hook sees it first and hands it on.
//
//   PostWinMessage(FindWindowByClass("FMTFMain"), WM_USER + 86, 0, 0);   // message 1110
inline constexpr quint32 WM_USER = 0x0400;
inline constexpr quint32 WM_APP = 0x8000;

class TWinMessageEvent final : public QEvent {
 public:
  TWinMessageEvent(quint32 aMsg, quintptr aWParam, qintptr aLParam);
  static QEvent::Type EventType();

  quint32 msg;
  quintptr wParam;
  qintptr lParam;
};

// Windows register under a class name (the main window as "FMTFMain") so that messages
// can find them. Safe from any thread; a destroyed window unregisters itself.
void RegisterWindowClass(const QString& aClassName, QObject* aWindow);
QObject* FindWindowByClass(const QString& aClassName);

// Posts the message to the target's event queue. False when there is no target.
bool PostWinMessage(QObject* aTarget, quint32 aMsg, quintptr aWParam = 0, qintptr aLParam = 0);
