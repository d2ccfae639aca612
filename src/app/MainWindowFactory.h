// The making of the program's real main window (TFMain) for the program main.
#pragma once

#include "app/ProgramMain.h"

// The program's real main window (TFMain) with its style module, for ProgramMain. main.cpp
// takes it once the window hides, closes and answers a second start as the program's main
// window must; until then the stand-in window runs.
TMainWindowSeam CreateMainWindow();
