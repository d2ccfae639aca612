/*
 * Keeps a process-wide map, guarded by one mutex, from class name to window object, and wraps
 * numbered messages in a single registered Qt event type; a sender looks a window up by name and
 * posts the event to that window's queue.
 */
#include "platform/TWinMessages.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>

namespace {

QMutex gMutex;
QHash<QString, QPointer<QObject>>& Registry() {
  static QHash<QString, QPointer<QObject>> registry;
  return registry;
}

}  // namespace

TWinMessageEvent::TWinMessageEvent(quint32 aMsg, quintptr aWParam, qintptr aLParam)
    : QEvent(EventType()), msg(aMsg), wParam(aWParam), lParam(aLParam) {}

QEvent::Type TWinMessageEvent::EventType() {
  // Registered on the first call only, so every message event shares one type id.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void RegisterWindowClass(const QString& aClassName, QObject* aWindow) {
  QMutexLocker lock(&gMutex);
  Registry().insert(aClassName, QPointer<QObject>(aWindow));
}

QObject* FindWindowByClass(const QString& aClassName) {
  QMutexLocker lock(&gMutex);
  const auto it = Registry().constFind(aClassName);
  return it == Registry().constEnd() ? nullptr : it->data();
}

bool PostWinMessage(QObject* aTarget, quint32 aMsg, quintptr aWParam, qintptr aLParam) {
  if (!aTarget) return false;
  QCoreApplication::postEvent(aTarget, new TWinMessageEvent(aMsg, aWParam, aLParam));
  return true;
}
