/*
 * Starts a helper program without blocking and reports its outcome once, through a callback run on
 * the event loop. The process object is parented to the application object. A shared flag lets
 * only the first of normal finish, failure to start, or the finish after a kill reach the
 * callback. A single-shot timer kills a helper still running at the deadline; that kill then ends
 * in the finished path with a crash status.
 */
#include "platform/TAsyncProcess.h"

#include <memory>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

void RunProcessAsync(const QString& aProgram, const QStringList& aArgs, int aKillAfterMs,
                     std::function<void(bool aSucceeded)> aDone) {
  // Owned by the application object, so a helper still running at exit goes with it.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Shared by both handlers, so aDone runs once even when errorOccurred and finished both fire for
  // the same run, as they do after a kill.
  auto reported = std::make_shared<bool>(false);
  const auto report = [process, reported, done = std::move(aDone)](bool aSucceeded) {
    if (*reported) return;
    *reported = true;
    process->deleteLater();
    if (done) done(aSucceeded);
  };
  QObject::connect(process, &QProcess::finished, process, [report](int aCode, QProcess::ExitStatus aStatus) {
    report(aStatus == QProcess::NormalExit && aCode == 0);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError aError) {
    if (aError == QProcess::FailedToStart) report(false);
  });
  // The timer's context is the process, so the timer is dropped if the process is deleted first; a
  // helper that ended earlier is left alone.
  QTimer::singleShot(aKillAfterMs, process, [process] {
    if (process->state() != QProcess::NotRunning) process->kill();
  });
  process->start(aProgram, aArgs);
}
