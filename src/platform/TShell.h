// Opening paths and showing files in the file manager (TShell), with a fake for tests.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// Opening a path with the desktop's default application and showing files in the file
// manager. The real one talks to the desktop; tests install a fake (TFakeShell) with
// SetShell().
class TShell {
 public:
  // How a "show in file manager" request ended.
  enum class TShowOutcome {
    Shown,         // the file manager shows the folder with the files selected
    FolderOpened,  // no file manager answered: the folder was opened instead
  };
  using TShowDone = std::function<void(TShowOutcome)>;

  virtual ~TShell() = default;

  // Opens a file or folder as a double click in the file manager would.
  virtual void OpenPath(const QString& aPath) = 0;
  // Opens a file-manager window on aFolder with the given files (full paths) selected.
  // Returns at once; aDone (may be empty) gets the outcome later, on the calling thread's
  // event loop, never from inside this call. A caller that may be gone by then guards
  // its own state (a QPointer in the lambda).
  virtual void ShowInFileManager(const QString& aFolder, const QStringList& aFiles, TShowDone aDone = {}) = 0;
};

// Never null. SetShell(nullptr) brings back the real shell.
TShell& Shell();
void SetShell(TShell* aShell);
