// The main window's refresh tick and the overlay timer.
#include <QAction>
#include <QLabel>
#include <QTimer>

#include "common/TracePoint.h"
#include "common/u_Utils.h"
#include "common/u_wmadExcept.h"
#include "torrent/UProgramParams.h"
#include "torrent/UStorageTrouble.h"
#include "ui/UPanelCollection.h"
#include "ui/UShutDown.h"
#include "ui/fm_UMain.h"

namespace {

// The power-off choice is cleared as the countdown starts. A write the settings store refuses
// (its disk full, the likeliest moment) stops neither: the choice is cleared in memory, and the
// user reads of the failed write once.
void ClearNeedShutdown(TProgramParams& aParams) {
  try {
    aParams.SetNeedShutdown(false);
  } catch (const EProgramParamsError& e) {
    OpenStoreWriteFailed(TStore::Settings, e.Message());
  }
}

void SetTotalText(QLabel* aLabel, const QString& aText) {
  if (aLabel->text() != aText) aLabel->setText(aText);
}

}  // namespace

void TFMain::TimerRefresherTimer() {
  if (isVisible() && TimerRefresherTag == 0) {
    SetTracePoint(QStringLiteral("wLVL_HmTimer"), QStringLiteral("b_Assign_WWParams"));
    setGeometry(OnSomeScreen(StoredMainRect()));
    TimerRefresherTag = 1;
    FUi.tmrHome2->start();
    if (ProgramParams->HomeFlag()) {
      SetTracePoint(QStringLiteral("wLVL_HmTimer"), QStringLiteral("b_home_Regime"));
      ProgramParams->SetDefaultValues(0);
    }
    DeletePt(QStringLiteral("wLVL_HmTimer"));
  }
  if (!FUi.pnl_Loading->isHidden() || !FUi.PanelCollection) {
    FUi.aDeleteAll->setEnabled(false);
    return;
  }

  // The model estimates the bytes sent since the last start as it starts (CountUpload).
  TorrentModel->StartRefresh();

  // The countdown shows beside the refresh: the ticks go on meanwhile, and a tick while it
  // counts starts no second one.
  const int count = TorrentModel->Count();
  const bool counting = FShutdown && FShutdown->Counting();
  // The counts the model keeps: a file switched on, a pause or a resume is in them at once.
  if (count > 0 && !counting && ProgramParams->NeedShutdown()) {
    if (TorrentModel->AllComplete()) {
      SetTracePoint(QStringLiteral("wLVL_SD"), QStringLiteral("b_CanShutdown"));
      ClearNeedShutdown(*ProgramParams);
      if (!FShutdown) {
        FShutdown = new TFShutdown(this);
        connect(FShutdown, &TFShutdown::finished, this, &TFMain::ShutdownAnswered);
      }
      FShutdown->fCounter = 30;
      FShutdown->Open();
    }
  }

  FUi.aDeleteAll->setEnabled(TorrentModel->Count() > 0);
}

void TFMain::ShowTotals(const TTotalCollectionRec& aTotals) {
  SetTotalText(FUi.LTotDownload, QStringLiteral("Общая загрузка: ") + FormatSpeed(aTotals.DownSpeed));
  SetTotalText(FUi.LTotUpload, QStringLiteral("Общая отдача: ") + FormatSpeed(aTotals.UpSpeed));
}

void TFMain::ShutdownAnswered(int aResult) {
  if (static_cast<TModalResult>(aResult) != TModalResult::Ok) return;
  SetTracePoint(QStringLiteral("wLVL_SD"), QStringLiteral("CanShutdown_OK"));
  ShutdownWindows(EWX_POWEROFF | EWX_FORCE);
}

void TFMain::tmrHome2Timer() {
  SetLoadingState(false);
  FUi.tmrHome2->stop();
}
