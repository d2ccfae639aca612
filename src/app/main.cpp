/*
 * Calls UseOneMemoryPool, then hands argv and the window factory to ProgramMain.
 */
#include "app/MainWindowFactory.h"
#include "app/ProgramMain.h"
#include "platform/TFreeMemory.h"

int main(int argc, char** argv) {
  UseOneMemoryPool();
  return ProgramMain(argc, argv, CreateMainWindow);
}
