// The real folder chooser (TDialogFolderBrowser) over the desktop's file dialog.
#pragma once

#include "platform/TFolderBrowser.h"

// The folder chooser as the desktop shows it (QFileDialog), modal over the active window.
// The program registers it at start with SetFolderBrowser.
class TDialogFolderBrowser final : public TFolderBrowser {
 public:
  bool Browse(const QString& aTitle, QString& aFolder) override;
};
