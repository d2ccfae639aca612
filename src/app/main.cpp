#include "app/ProgramMain.h"
#include "ui/dmt_morvane.h"
#include "ui/fm_UMain.h"

namespace {

// The main window, then the style module that the window takes its look from.
TMainWindowSeam CreateMainWindow() {
  auto* window = new TFMain();
  new TTorrStyle_DM(window);
  return {window, [window] { window->miCloseClick(); }};
}

}  // namespace

int main(int argc, char** argv) {
  return ProgramMain(argc, argv, CreateMainWindow);
}
