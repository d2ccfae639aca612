// The main window's refresh tick and the overlay timer.
#include <QAction>
#include <QLabel>
#include <QTimer>

#include "common/u_Utils.h"
#include "common/u_wmadExcept.h"
#include "torrent/UProgramParams.h"
#include "ui/UPanelCollection.h"
#include "ui/UShutDown.h"
#include "ui/fm_UMain.h"

namespace {

// Share of the upload speed counted as uploaded payload.
constexpr long double kUploadFactor = 0.98L;

void SetPt(const QString& aName, const QString& aValue) {
  if (wTrace) wTrace->SetPt(aName, aValue, true);
}

void SetTotalText(QLabel* aLabel, const QString& aText) {
  if (aLabel->text() != aText) aLabel->setText(aText);
}

}  // namespace

void TFMain::TimerRefresherTimer() {
  if (isVisible() && TimerRefresherTag == 0) {
    SetPt(QStringLiteral("wLVL_HmTimer"), QStringLiteral("b_Assign_WWParams"));
    setGeometry(OnSomeScreen(StoredMainRect()));
    TimerRefresherTag = 1;
    tmrHome2->start();
    if (ProgramParams->HomeFlag()) {
      SetPt(QStringLiteral("wLVL_HmTimer"), QStringLiteral("b_home_Regime"));
      ProgramParams->SetDefaultValues(0);
    }
    if (wTrace) wTrace->DeletePt(QStringLiteral("wLVL_HmTimer"));
  }
  if (!pnl_Loading->isHidden() || !PanelCollection) {
    aDeleteAll->setEnabled(false);
    return;
  }

  PanelCollection->RefreshPanelDatas_in_Thread();

  const int count = PanelCollection->PanelsCount();
  if (count > 0 && ProgramParams->NeedShutdown()) {
    bool allComplete = true;
    for (int i = 0; i < count && allComplete; ++i) {
      const TTorrentTrackerPtr& t = PanelCollection->GetTorrentPanel(i)->TorrentTracker();
      allComplete = t && t->IsCompleted();
    }
    if (allComplete) {
      SetPt(QStringLiteral("wLVL_SD"), QStringLiteral("b_CanShutdown"));
      ProgramParams->SetNeedShutdown(false);
      if (!FShutdown) FShutdown = new TFShutdown(this);
      FShutdown->fCounter = 30;
      if (FShutdown->ShowModal() == TFShutdown::mrOk) {
        SetPt(QStringLiteral("wLVL_SD"), QStringLiteral("CanShutdown_OK"));
        ShutdownWindows(EWX_POWEROFF | EWX_FORCE);
      }
    }
  }
  // The countdown may have run a while: the window may be closing by now.
  if (!PanelCollection) return;

  SetTotalText(LTotDownload,
               QStringLiteral("Общая загрузка: ") + FormatSpeed(PanelCollection->TotalRec.DownSpeed));
  SetTotalText(LTotUpload, QStringLiteral("Общая отдача: ") + FormatSpeed(PanelCollection->TotalRec.UpSpeed));
  PanelCollection->AddUploaded(static_cast<long double>(PanelCollection->TotalRec.UpSpeed) *
                               TimerRefresher->interval() / 1000.0L * kUploadFactor);
  aDeleteAll->setEnabled(PanelCollection->PanelsCount() > 0);
}

void TFMain::tmrHome2Timer() {
  SetLoadingState(false);
  tmrHome2->stop();
}
