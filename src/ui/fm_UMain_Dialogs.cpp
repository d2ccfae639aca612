// The statistics, settings and about entries of the main menu.
#include "ui/fm_UMain.h"

void TFMain::miSettingsClick() {}

void TFMain::miDownloadsInfoClick() {}

void TFMain::miAboutClick() {}
