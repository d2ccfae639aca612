// The tool-bar commands and the panels' delete and start/stop events. Until they are in,
// a panel's delete question keeps the torrent and nothing vetoes a pause or resume.
#include "ui/UPanelCollection.h"
#include "ui/fm_UMain.h"

void TFMain::aDeleteAllExecute() {}

void TFMain::aStartAllExecute() {}

void TFMain::aStopAllExecute() {}

void TFMain::BeforePanelDelete(QObject*, int&) {}

void TFMain::AfterPanelDelete(QObject*) {}

void TFMain::StartStopPanelEvent(QObject*, TTorrentPanel*, int, bool&) {}
