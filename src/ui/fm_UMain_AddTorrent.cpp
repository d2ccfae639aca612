// Adding a torrent from the tool bar: the add flow over this window's collection, overlay,
// refresh timer, tray icon and panel list.
#include <QAction>
#include <QFileDialog>
#include <QTimer>

#include "components/Wait_Control.h"
#include "components/nFMX_Trayicon.h"
#include "ui/UAddTorrentFlow.h"
#include "ui/UPanelCollection.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/fm_UMain.h"

void TFMain::aAddTorrentExecute() {
  AddNewTorrent(QString(), QString());
}

void TFMain::aAddTorrentUpdate() {
  FUi.aAddTorrent->setEnabled(true);
}

void TFMain::AddNewTorrent(const QString& TorrentFile, const QString& DestDir) {
  // The list and its collection come with the first showing.
  if (!FUi.PanelCollection || !TorrentModel->TorrentCollection() || !ProgramParams) return;
  // The command ends with the add, which may go on from the end of a running refresh.
  if (!EnterCommand()) return;
  if (!FAddFlow) {
    TAddTorrentHost host;
    host.MainWindow = this;
    host.Wait = FUi.Wait;
    host.StopRefreshTimer = [this] { FUi.TimerRefresher->stop(); };
    host.StartRefreshTimer = [this] { FUi.TimerRefresher->start(); };
    host.AfterInnerRefresh = [this](int aLimitMs, std::function<void()> aThen) {
      // Without a running refresh the add goes on in the same call.
      if (TorrentModel->Refreshing())
        TorrentModel->WhenRefreshEnded(aLimitMs, std::move(aThen));
      else
        aThen();
    };
    host.HideTrayIcon = [this] { FUi.nTrayIcon1->Hide(); };
    host.ShowTrayIcon = [this] { FUi.nTrayIcon1->Show(); };
    host.AddPanel = [this](const TTorrentTrackerPtr& aTracker) {
      // The list shows it on top as the model's new row.
      TorrentModel->Add(aTracker);
    };
    host.SelectTorrentFile = [this](const QString& aInitialDir) {
      if (!FUi.OpenDialog) return TAddTorrentFlow::RunOpenDialog(this, aInitialDir);
      FUi.OpenDialog->setDirectory(aInitialDir);
      FUi.OpenDialog->selectFile(QString());
      // Enabled only while on screen (CreateOpenDialog says why).
      FUi.OpenDialog->setEnabled(true);
      const int answer = FUi.OpenDialog->exec();
      FUi.OpenDialog->setEnabled(false);
      if (answer != QDialog::Accepted) return QString();
      const QStringList chosen = FUi.OpenDialog->selectedFiles();
      return chosen.isEmpty() ? QString() : chosen.first();
    };
    FAddFlow = std::make_shared<TAddTorrentFlow>(std::move(host));
  }
  FAddFlow->Host().Collection = TorrentModel->TorrentCollection();
  FAddFlow->Host().Params = ProgramParams.get();
  FAddFlow->AddNewTorrent(TorrentFile, DestDir, [this] {
    FUi.aDeleteAll->setEnabled(FUi.PanelCollection && TorrentModel->Count() > 0);
    LeaveCommand();
  });
}
