// Running a helper program without waiting for it (RunProcessAsync).
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// Starts a helper program and returns at once; aDone(true) arrives later, on the calling
// thread's event loop, when it ended normally with exit code 0, aDone(false) when it could
// not start, failed, or was still running after aKillAfterMs (it is then killed). Needs a
// running event loop on the calling thread and the application object.
//   RunProcessAsync("systemctl", {"poweroff"}, 30000, [](bool ok) { ... });
void RunProcessAsync(const QString& aProgram, const QStringList& aArgs, int aKillAfterMs,
                     std::function<void(bool aSucceeded)> aDone);
