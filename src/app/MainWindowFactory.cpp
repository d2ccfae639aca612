#include "app/MainWindowFactory.h"

#include "ui/dmt_morvane.h"
#include "ui/fm_UMain.h"

TMainWindowSeam CreateMainWindow() {
  auto* window = new TFMain();
  new TTorrStyle_DM(window);
  return {window, [window] { window->miCloseClick(); }};
}
