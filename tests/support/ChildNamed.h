#pragma once

// How a test reaches a window's parts: by object name, as the window names each widget,
// action, menu and timer after its field. A name that is missing or found twice fails the
// running test at once with both the name and the type in the message.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <QList>
#include <QObject>
#include <QString>

namespace mttest {

// The one descendant of aOwner of type T named aName. Look it up in the test's own code, not
// inside a slot the event loop runs: a failure ends the test with an exception.
template <typename T>
T* ChildNamed(const QObject& aOwner, const QString& aName) {
  const QList<T*> found = aOwner.findChildren<T*>(aName);
  if (found.size() == 1) return found.first();
  const std::string what =
      "\"" + aName.toStdString() + "\" (" + T::staticMetaObject.className() + ") in \"" +
      aOwner.objectName().toStdString() +
      "\": " + (found.isEmpty() ? std::string("not found") : std::to_string(found.size()) + " found");
  ADD_FAILURE() << what;
  throw std::logic_error(what);
}

}  // namespace mttest
