// The making of the program's core, torrent list model and real main window for the program main.
#pragma once

#include "app/ProgramMain.h"

// The program's core (TProgramCore), the torrent list model and the real main window (TFMain)
// over them with its style module, for ProgramMain; no window when the core's start ended
// the program. main.cpp takes it once the window hides, closes and answers a second start as
// the program's main window must; until then the stand-in window runs.
TMainWindowSeam CreateMainWindow();
