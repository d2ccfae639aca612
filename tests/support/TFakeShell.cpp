/*
 * Records requests; the show outcome, fixed at the call, arrives through the event loop,
 * FolderOpened first recording the folder, so the fake must outlive that queued call.
 */
#include "support/TFakeShell.h"

#include <QCoreApplication>

void TFakeShell::OpenPath(const QString& aPath) {
  FOpened << aPath;
}

void TFakeShell::ShowInFileManager(const QString& aFolder, const QStringList& aFiles, TShowDone aDone) {
  FShown.emplace_back(aFolder, aFiles);
  const TShowOutcome outcome = FShowOutcome;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, aFolder, outcome, done = std::move(aDone)] {
        if (outcome == TShowOutcome::FolderOpened) OpenPath(aFolder);
        if (done) done(outcome);
      },
      Qt::QueuedConnection);
}
