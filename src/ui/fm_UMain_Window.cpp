// Hiding, closing and the hand-over of the main window. Until those rules are in, the
// window closes like a plain window and the hand-over messages pass on untouched.
#include <QEvent>

#include "components/FMX_MessagesHook.h"
#include "torrent/UProgramParams.h"
#include "ui/UPanelCollection.h"
#include "ui/fm_UMain.h"

void TFMain::DoExt_Show(TMessage&, bool&) {}

void TFMain::DoExt_AppRestore(QObject*, QEvent*, bool&) {}

bool TFMain::FormCloseQuery() {
  return true;
}

// Closing ends the refresh before the engine closes and keeps the run's totals.
void TFMain::FormClose() {
  StopRefreshing();
  if (!PanelCollection || !ProgramParams || !FRestoreDone) return;
  const TTotalCollectionRec& total = PanelCollection->TotalRec;
  ProgramParams->setTotalParam(1, static_cast<double>(total.DownSize));
  ProgramParams->setTotalParam(2, static_cast<double>(total.UpSize));
  ProgramParams->setTotalParam(5, total.torCount);
  ProgramParams->setTotalParam(11, static_cast<double>(total.maxDownSpeed));
  ProgramParams->setTotalParam(12, static_cast<double>(total.maxUpSpeed));
}

void TFMain::FormDestroy() {}

void TFMain::miOpenClick() {}

void TFMain::miUpdatesClick() {}

void TFMain::miServiceClick() {}

void TFMain::miHelpClick() {}

void TFMain::miCloseClick() {
  NeedToClose = true;
  close();
}

void TFMain::nTrayIcon1Click(QObject*) {}

void TFMain::nTrayIcon1BeforeShowPopup(QObject*, int&, int&) {}

void TFMain::imgLogoClick() {}

void TFMain::imgLogoDblClick() {}

void TFMain::btn_MinimizeClick() {
  TTorrRForm::btn_MinimizeClick();
}

void TFMain::btn_CloseClick() {
  TTorrRForm::btn_CloseClick();
}
