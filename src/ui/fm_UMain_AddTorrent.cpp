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
  aAddTorrent->setEnabled(true);
}

void TFMain::AddNewTorrent(const QString& TorrentFile, const QString& DestDir) {
  // The list and its collection come with the first showing.
  if (!PanelCollection || !PanelCollection->TorrentCollection() || !ProgramParams) return;
  // The command ends with the add, which may go on from the end of a running refresh.
  if (!EnterCommand()) return;
  if (!FAddFlow) {
    TAddTorrentHost host;
    host.MainWindow = this;
    host.Wait = Wait;
    host.StopRefreshTimer = [this] { TimerRefresher->stop(); };
    host.StartRefreshTimer = [this] { TimerRefresher->start(); };
    host.AfterInnerRefresh = [this](int aLimitMs, std::function<void()> aThen) {
      // Without a running refresh the add goes on in the same call.
      if (PanelCollection && PanelCollection->InnerRefreshDataFlag())
        PanelCollection->WhenRefreshEnded(aLimitMs, std::move(aThen));
      else
        aThen();
    };
    host.HideTrayIcon = [this] { nTrayIcon1->Hide(); };
    host.ShowTrayIcon = [this] { nTrayIcon1->Show(); };
    host.AddPanel = [this](const TTorrentTrackerPtr& aTracker) {
      if (PanelCollection) PanelCollection->AddPanel(aTracker);
    };
    host.SelectTorrentFile = [this](const QString& aInitialDir) {
      if (!OpenDialog) return TAddTorrentFlow::RunOpenDialog(this, aInitialDir);
      OpenDialog->setDirectory(aInitialDir);
      OpenDialog->selectFile(QString());
      if (OpenDialog->exec() != QDialog::Accepted) return QString();
      const QStringList chosen = OpenDialog->selectedFiles();
      return chosen.isEmpty() ? QString() : chosen.first();
    };
    FAddFlow = std::make_shared<TAddTorrentFlow>(std::move(host));
  }
  FAddFlow->Host().Collection = PanelCollection->TorrentCollection();
  FAddFlow->Host().Params = ProgramParams.get();
  FAddFlow->AddNewTorrent(TorrentFile, DestDir, [this] {
    aDeleteAll->setEnabled(PanelCollection && PanelCollection->PanelsCount() > 0);
    LeaveCommand();
  });
}
