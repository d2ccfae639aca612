#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/TShell.h"

// The shell for tests: records what was asked and answers "show in file manager" with
// FShowOutcome, later, through the event loop (as the real one does). Nothing is opened.
//   TFakeShell shell;  SetShell(&shell);  ...  SetShell(nullptr);
class TFakeShell final : public TShell {
 public:
  void OpenPath(const QString& aPath) override;
  void ShowInFileManager(const QString& aFolder, const QStringList& aFiles, TShowDone aDone = {}) override;

  TShowOutcome FShowOutcome = TShowOutcome::Shown;
  QStringList FOpened;                                  // OpenPath calls, and folders opened as the fallback
  std::vector<std::pair<QString, QStringList>> FShown;  // ShowInFileManager requests: folder, files
};
