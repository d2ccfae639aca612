// Adding a torrent from the tool bar.
#include "ui/fm_UMain.h"

void TFMain::aAddTorrentExecute() {}

void TFMain::aAddTorrentUpdate() {}
