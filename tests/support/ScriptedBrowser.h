#pragma once

#include <QString>

#include "platform/TFolderBrowser.h"

namespace mttest {

// Answers the folder chooser with a fixed folder, or cancels when there is none; remembers
// what it was asked.
class ScriptedBrowser : public TFolderBrowser {
 public:
  bool Browse(const QString& aTitle, QString& aFolder) override {
    title = aTitle;
    start = aFolder;
    if (answer.isEmpty()) return false;
    aFolder = answer;
    return true;
  }
  QString title, start;
  QString answer;  // empty: the user cancels
};

}  // namespace mttest
