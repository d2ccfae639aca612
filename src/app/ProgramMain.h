// The program main: what it needs of the main window (TMainWindowSeam) and the run from the
// launch rules to the event loop and the end.
#pragma once

#include <functional>

class QString;
class QWidget;

// What the program needs of its main window: the window itself (the program takes it
// over) and its own way to end the program, the menu's "Закрыть": save what must be kept,
// then really close. The program frees the window when it closes and ends with it.
struct TMainWindowSeam {
  QWidget* window = nullptr;
  std::function<void()> closeProgram;
};
// Called once, on the main thread, when the message loop is about to run.
using TMainWindowFactory = std::function<TMainWindowSeam()>;

// The program's entry. Start-up in order:
//   1  crash handlers; trace point LVL_REGIME = HOME, then every change is echoed
//   2  AppParams from the command line, with the program's own absolute path (not argv[0]);
//      captions, product number 49, autorun flag ("a"), LVL_REGIME = appRegime=<n>
//   3  InitAppInstance, before any application object, so that nothing so far needs a
//      display: false ends here, quietly, with exit code 0; a later start whose request the
//      running instance did not take ends with exit code 3 after its reason went to standard
//      error, and where a display is (not offscreen) shows it too (ShowHandOverNotTaken)
//   4  the application object; without a display the program says so on standard error
//      and ends with exit code 2 (no crash, no report); the hand-over begins to answer;
//      the end-request hook (SIGTERM, SIGINT, SIGHUP, session end)
//   5  the automatic update check on its own thread
//   6  the two database modules (not connected), the message hook, the main window from
//      the factory (the real one makes the core first, app/TProgramCore: the SQLite check,
//      exit code 12, and the settings store; then the model and the window), registered as
//      "FMTFMain", shown; the message loop runs until the window is gone
// Every other end this routine decides on returns 0.
int ProgramMain(int& argc, char** argv, const TMainWindowFactory& aCreateMainWindow);

// The program's warning with aText (InitAppInstance's HandOverNotTakenText); returns when the
// user has closed it. Needs the application object.
void ShowHandOverNotTaken(const QString& aText);
