#pragma once

#include <QString>

// Points HOME, the XDG folders and the Qt platform at a fresh temporary tree for the
// life of the test program, so no test ever reads or writes the machine's own folders,
// and gives its single-instance hand-over a scope of its own (MORVANE_HANDOVER_SCOPE).
// test_main.cpp calls Install() before anything else runs.
namespace mttest {

void InstallTempHome();
void RemoveTempHome();
// The temporary HOME, e.g. /tmp/mt-test-XXXXXX/home.
QString TempHome();
// A new empty folder inside the temporary tree.
QString MakeTempDir(const QString& hint = QStringLiteral("dir"));

}  // namespace mttest
