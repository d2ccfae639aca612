#include "ui/UAddTorrentFlow.h"

#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>

#include "common/TPrompt.h"
#include "common/TracePoint.h"
#include "common/u_appParams.h"
#include "common/u_appParamsFuncs.h"
#include "common/u_wmadExcept.h"
#include "common/w_iniSettings.h"
#include "components/Wait_Control.h"
#include "torrent/UProgramParams.h"
#include "ui/ULimitTexts.h"
#include "ui/dlg_AddTorrent.h"

namespace {

const QString kPoint = QStringLiteral("wLVL_Add");
const QString kPoint2 = QStringLiteral("wLVL_Add2");

const QString kLimitCaption = QStringLiteral("Добавление торрента");
const QString kFolderUnavailable = QStringLiteral("Папка для закачки недоступна\r\n'%1'");
const QString kOpenTitle = QStringLiteral("Укажите путь к торрент-файлу");
const QString kOpenFilter = QStringLiteral("\"Торрент-файлы (*.torrent)\" (*.torrent)");
const QString kFilesFolder = QStringLiteral("Files");
const QString kProgramFolder = QStringLiteral("MorvaneTorrent");

constexpr int kRefreshWaitMs = 2000;
// Reading file records and recording choices let events through from this file on.
constexpr int kFirstBusyRow = 6;

void ProcessEvents() {
  QCoreApplication::processEvents();
}

QString WithoutTrailingDelimiter(QString aPath) {
  while (aPath.size() > 1 && (aPath.endsWith(QLatin1Char('/')) || aPath.endsWith(QLatin1Char('\\'))))
    aPath.chop(1);
  return aPath;
}

void Call(const std::function<void()>& aCallback) {
  if (aCallback) aCallback();
}

}  // namespace

const QString TAddTorrentFlow::kWaitDefaultText = QStringLiteral("Подождите пожалуйста...");
const QString TAddTorrentFlow::kAnalyseText = QStringLiteral("Анализируем торрент, подождите...");

TAddTorrentFlow::TAddTorrentFlow(TAddTorrentHost aHost) : fHost(std::move(aHost)) {}

TAddTorrentFlow::~TAddTorrentFlow() {
  // A dialog with the main window as owner goes with that window.
  if (FAddTorrent && !FAddTorrent->Owner()) delete FAddTorrent.data();
}

QString TAddTorrentFlow::ProgressText(int aRow, int aCount) {
  if (aRow < kFirstBusyRow || aCount <= 0) return QString();
  if (aRow >= 10 && aRow % 5 != 0) return QString();
  const int percent = static_cast<int>(static_cast<long long>(aRow) * 100 / aCount);
  return QStringLiteral("Добавляем файлы торрента в закачки (") + QString::number(percent) +
         QStringLiteral("%)");
}

QString TAddTorrentFlow::OpenDialogFolder(const QString& aStored) {
  if (!aStored.isEmpty() && QFileInfo(aStored).isDir()) return aStored;
  return QDir::homePath();
}

void TAddTorrentFlow::SetUpOpenDialog(QFileDialog* aDialog) {
  aDialog->setObjectName(QStringLiteral("OpenDialog"));
  aDialog->setWindowTitle(kOpenTitle);
  aDialog->setNameFilter(kOpenFilter);
  aDialog->setFileMode(QFileDialog::ExistingFile);
  aDialog->setAcceptMode(QFileDialog::AcceptOpen);
  aDialog->setOption(QFileDialog::ReadOnly, false);
  aDialog->setDefaultSuffix(QStringLiteral("torrent"));
  aDialog->setSizeGripEnabled(true);
}

QString TAddTorrentFlow::RunOpenDialog(QWidget* aParent, const QString& aInitialDir) {
  QFileDialog dialog(aParent);
  SetUpOpenDialog(&dialog);
  dialog.setDirectory(aInitialDir);
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

// The end of one add, however and whenever it comes: the finishing steps (once the add got
// that far), then the running flag, then the caller's own end.
struct TAddTorrentFlow::TRunEnd {
  TAddTorrentFlow* flow = nullptr;
  std::function<void()> ended;
  bool finish = false;
  TRunEnd() = default;
  TRunEnd(const TRunEnd&) = delete;
  TRunEnd& operator=(const TRunEnd&) = delete;
  ~TRunEnd() {
    if (finish) flow->Finish();
    flow->fRunning = false;
    try {
      if (ended) ended();
    } catch (...) {
    }
  }
};

void TAddTorrentFlow::AddNewTorrent(const QString& TorrentFile, const QString& DestDir,
                                    std::function<void()> aEnded) {
  // The flow lets events through while it runs; a second add started from one of them
  // would share the dialog and the preview.
  if (fRunning) {
    Call(aEnded);
    return;
  }
  fRunning = true;
  // Made in place: the end runs once, when the last holder lets go of it.
  auto end = std::make_shared<TRunEnd>();
  end->flow = this;
  end->ended = std::move(aEnded);
  Run(TorrentFile, DestDir, end);
}

void TAddTorrentFlow::Run(const QString& TorrentFile, const QString& DestDir,
                          const std::shared_ptr<TRunEnd>& aEnd) {
  SetTracePoint(kPoint, QStringLiteral("b_AddNewTorrent"));
  TTorrentCollection* collection = fHost.Collection;
  TProgramParams* params = fHost.Params;
  if (!collection || !params) return;

  if (params->MaxActiveTorrents() <= collection->CurrentState().activeCount) {
    SetTracePoint(kPoint, QStringLiteral("b_MaxActive=true"));
    Prompt().ShowTorrMessage(TMessageKind::Warning, kLimitCaption, ActiveLimitText());
    return;
  }

  QString base;
  GetSpecialFolderSubPath(AppParams ? AppParams->appSubDirectory : kProgramFolder, CSIDL_LOCAL_APPDATA, true,
                          base);
  const QString baseFolder = WithoutTrailingDelimiter(base);

  // A new account may lack every level of the path (~/.local/share included).
  QString proposed = WithoutTrailingDelimiter(DestDir);
  if (proposed.isEmpty() && !base.isEmpty()) {
    proposed = base + kFilesFolder;
    if (!QDir().mkpath(proposed)) proposed = baseFolder;
  }

  QString torrentFile;
  if (!TorrentFile.isEmpty() && QFileInfo(TorrentFile).isFile()) {
    torrentFile = TorrentFile;
  } else {
    SetTracePoint(kPoint, QStringLiteral("b_OpenSelectFile"));
    const QString initial = OpenDialogFolder(params->PathForTorrents());
    torrentFile =
        fHost.SelectTorrentFile ? fHost.SelectTorrentFile(initial) : RunOpenDialog(fHost.MainWindow, initial);
    if (torrentFile.isEmpty()) return;
  }

  params->SetPathForTorrents(WithoutTrailingDelimiter(QFileInfo(torrentFile).absolutePath()));
  if (proposed.isEmpty() || !QFileInfo(proposed).isDir()) proposed = params->DownloadPath();

  if (!FAddTorrent) FAddTorrent = new TFAddTorrent(fHost.MainWindow);
  SetTracePoint(kPoint, QStringLiteral("b_AT1"));

  // From here on the finishing steps run however the add ends.
  aEnd->finish = true;

  Call(fHost.StopRefreshTimer);
  if (fHost.Wait) fHost.Wait->SetwText(kAnalyseText);
  ShowOverlay(true);
  Call(fHost.HideTrayIcon);
  ProcessEvents();

  SetTracePoint(kPoint, QStringLiteral("b_AT2"));
  // The add holds its end until it has gone on and finished.
  auto goOn = [this, aEnd, torrentFile, proposed] {
    GoOn(torrentFile, proposed);
    (void)aEnd;
  };
  if (fHost.AfterInnerRefresh)
    fHost.AfterInnerRefresh(kRefreshWaitMs, std::move(goOn));
  else
    goOn();
}

void TAddTorrentFlow::GoOn(const QString& torrentFile, const QString& proposed) {
  SetTracePoint(kPoint, QStringLiteral("b_AT3"));
  TProgramParams* params = fHost.Params;

  if (!ReadPreview(torrentFile)) return;

  SetTracePoint(kPoint, QStringLiteral("M_Style1"));
  // A style sheet set again restyles every widget of the dialog: only a new one is set.
  if (fHost.MainWindow && !fHost.MainWindow->styleSheet().isEmpty() &&
      FAddTorrent->styleSheet() != fHost.MainWindow->styleSheet())
    FAddTorrent->setStyleSheet(fHost.MainWindow->styleSheet());
  FAddTorrent->SetFolder(proposed);
  ShowOverlay(false);
  ProcessEvents();
  SetTracePoint(kPoint, QStringLiteral("bDlg_Show"));
  if (FAddTorrent->ShowModal() != TModalResult::Ok) return;

  const QString destination = FAddTorrent->Folder();
  const TTorrentTrackerPtr tracker = AddWithChoice(torrentFile, destination);
  SetTracePoint(kPoint, QStringLiteral("ADlg_Show1"));
  if (!tracker) {
    SetTracePoint(kPoint, QStringLiteral("ADlg_Show_Err1"));
    ShowOverlay(false);
    ProcessEvents();
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), kFolderUnavailable.arg(destination));
    return;
  }
  SetTracePoint(kPoint, QStringLiteral("ADlg_Show_NewT"));
  if (fHost.AddPanel) fHost.AddPanel(tracker);
  if (params->DownFolderStyle() == TFolderUsingStyle::fusDynamic) params->SetDownloadPath(destination);

  // One pixel up and back makes the main window lay out its panel list again.
  if (auto* form = qobject_cast<TConstrainedForm*>(fHost.MainWindow)) {
    const int height = form->Height();
    form->SetHeight(height + 1);
    form->SetHeight(height);
  }
}

bool TAddTorrentFlow::ReadPreview(const QString& aTorrentFile) {
  const TTorrentTrackerPtr preview = fHost.Collection->AddFakeTorrent(aTorrentFile);
  auto removePreview = [&] {
    SetTracePoint(kPoint2, QStringLiteral("F_Torrent_Fin1"));
    if (preview) fHost.Collection->DeleteFakeTorrent(preview);
    SetTracePoint(kPoint2, QStringLiteral("F_Torrent_FDelete"));
  };
  try {
    if (preview) {
      SetTracePoint(kPoint2, QStringLiteral("Assigned_T"));
      FAddTorrent->OpenTorrent(preview.get(), kFirstBusyRow);
    } else {
      // The collection has shown why.
      SetTracePoint(kPoint2, QStringLiteral("A_waitD1"));
      ShowOverlay(false);
      ProcessEvents();
    }
  } catch (...) {
    removePreview();
    throw;
  }
  removePreview();
  return preview != nullptr;
}

TTorrentTrackerPtr TAddTorrentFlow::AddWithChoice(const QString& aTorrentFile, const QString& aDestination) {
  const int count = FAddTorrent->FilesCount();
  std::vector<bool> chosen(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) chosen[static_cast<std::size_t>(i)] = FAddTorrent->IsFileChecked(i);
  // Events go through only when the progress text changes: a hundred times at most, however
  // many files the torrent has.
  QString shown;
  return fHost.Collection->AddTorrent(aTorrentFile, aDestination, chosen, [&](int aFile) {
    if (aFile < kFirstBusyRow) return;
    const QString text = ProgressText(aFile, count);
    if (text.isEmpty() || text == shown) return;
    shown = text;
    ShowOverlay(true);
    if (fHost.Wait) fHost.Wait->SetwText(text);
    ProcessEvents();
  });
}

void TAddTorrentFlow::Finish() {
  // Runs from a destructor, possibly while an exception passes: nothing may escape.
  try {
    SetTracePoint(kPoint, QStringLiteral("a_SetMenu1"));
    if (!fHost.MainWindow || !fHost.MainWindow->isVisible()) Call(fHost.ShowTrayIcon);
    ShowOverlay(false);
    if (fHost.Wait) fHost.Wait->SetwText(kWaitDefaultText);
    Call(fHost.StartRefreshTimer);
    // The rows served this add only.
    if (FAddTorrent) FAddTorrent->ClearFiles();
    ProcessEvents();
  } catch (...) {
  }
}

void TAddTorrentFlow::ShowOverlay(bool aShow) {
  if (!fHost.Wait) return;
  fHost.Wait->setVisible(aShow);
  if (aShow) fHost.Wait->raise();
}
