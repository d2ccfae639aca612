// The torrent panels' mouse handler and pop-up menu.
#include "ui/fm_UMain.h"

void TFMain::PanelMouseDown(TTorrentPanel*, QMouseEvent*) {}
