// The modal folder chooser as an interface (TFolderBrowser); the windows register the real one.
#pragma once

#include <QString>

// The modal folder chooser. The window layer registers the real one (it needs widgets);
// until then, and after SetFolderBrowser(nullptr), every request answers "cancelled".
class TFolderBrowser {
 public:
  virtual ~TFolderBrowser() = default;

  // Shows the chooser with aTitle, starting at aFolder. True when the user chose a folder;
  // aFolder then holds it. False leaves aFolder as it was.
  virtual bool Browse(const QString& aTitle, QString& aFolder) = 0;
};

TFolderBrowser& FolderBrowser();
void SetFolderBrowser(TFolderBrowser* aBrowser);
