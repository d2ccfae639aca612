#pragma once

#include <QString>
#include <QStringList>

// Opening a path with the desktop's default application and showing files in the file
// manager. The real one talks to the desktop; tests install a fake with SetShell().
class TShell {
 public:
  virtual ~TShell() = default;

  // Opens a file or folder as a double click in the file manager would.
  virtual void OpenPath(const QString& aPath) = 0;
  // Opens a file-manager window on aFolder with the given files (full paths) selected.
  virtual void ShowInFileManager(const QString& aFolder, const QStringList& aFiles) = 0;
};

// Never null. SetShell(nullptr) brings back the real shell.
TShell& Shell();
void SetShell(TShell* aShell);
