// The statistics, settings and about entries of the main menu. Each brings a hidden main
// window up before its dialog, so that the dialog has a window to stand over.
#include "common/TracePoint.h"
#include "common/u_wmadExcept.h"
#include "torrent/UProgramParams.h"
#include "ui/UAbout.h"
#include "ui/UPanelCollection.h"
#include "ui/USettings.h"
#include "ui/dlg_TorrStatistic.h"
#include "ui/fm_UMain.h"

void TFMain::miSettingsClick() {
  if (!ProgramParams) return;
  TFSettings::Execute(this, *ProgramParams, [this] { ShowUpWindow(); });
}

void TFMain::miDownloadsInfoClick() {
  SetTracePoint(QStringLiteral("wLVL_Stat"), QStringLiteral("b_Statistic"), true);
  if (!isVisible()) ShowUpWindow();
  SetTracePoint(QStringLiteral("wLVL_Stat"), QStringLiteral("b22_Statistic"), true);
  ShowTorrStatistic(this, FUi.PanelCollection ? TorrentModel->TotalRec() : TTotalCollectionRec{});
  DeletePt(QStringLiteral("wLVL_Stat"));
}

void TFMain::miAboutClick() {
  TFAbout::Execute(this, [this] { ShowUpWindow(); });
}
