#include "app/ProgramMain.h"
#include "app/TPlaceholderMainWindow.h"

int main(int argc, char** argv) {
  // The main window: swap the factory for the real window's.
  return ProgramMain(argc, argv, CreatePlaceholderMainWindow);
}
