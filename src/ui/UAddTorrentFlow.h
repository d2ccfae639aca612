// The road of adding one .torrent file from the main window (TAddTorrentFlow) and what it
// takes from the window (TAddTorrentHost).
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "torrent/UTorrent.h"

class QFileDialog;
class QWidget;
class TFAddTorrent;
class TProgramParams;
class TWaitControl;

// What the add flow takes from the main window. Pointers may be null where noted; every
// callback may be left empty (it is then skipped), except that a missing SelectTorrentFile
// means the standard open-file dialog.
struct TAddTorrentHost {
  QWidget* MainWindow = nullptr;             // owner of the add dialog; may be null
  TTorrentCollection* Collection = nullptr;  // null: the add does nothing
  TProgramParams* Params = nullptr;          // null: the add does nothing
  TWaitControl* Wait = nullptr;              // the main window's overlay; may be null
  std::function<void()> StopRefreshTimer;
  std::function<void()> StartRefreshTimer;
  // Runs aThen once no background refresh runs: at once when none does, otherwise when the
  // running one has ended or after aLimitMs, from the event loop. Empty: the add goes on at once.
  std::function<void(int aLimitMs, std::function<void()> aThen)> AfterInnerRefresh;
  std::function<void()> HideTrayIcon;
  std::function<void()> ShowTrayIcon;
  // Hands a newly added torrent to the list model, which puts it on top of the list.
  std::function<void(const TTorrentTrackerPtr&)> AddPanel;
  // Asks for a .torrent file, starting in aInitialDir; "" when the user cancels.
  std::function<QString(const QString& aInitialDir)> SelectTorrentFile;
};

// The road of adding one .torrent file: the limit of active downloads, the file choice, a
// paused preview that lists the torrent's files, the add dialog, then the real add with the
// choice for every file and the new panel on top.
//
// While it runs the refresh timer is stopped and the tray icon is absent; the overlay shows
// "Анализируем торрент, подождите..." while the torrent is read and, from the seventh file
// on, the progress of recording the choices:
//   20 files: rows 6..9 -> 30, 35, 40, 45 %; row 10 -> 50 %; row 15 -> 75 %
//    7 files: row 6 -> 85 %;  6 files or fewer: no progress text
// However it ends (a refusal, a cancel, an exception), the preview is gone, the overlay is
// hidden with its text reset, and the timer runs again.
class TAddTorrentFlow {
 public:
  explicit TAddTorrentFlow(TAddTorrentHost aHost);
  ~TAddTorrentFlow();

  TAddTorrentFlow(const TAddTorrentFlow&) = delete;
  TAddTorrentFlow& operator=(const TAddTorrentFlow&) = delete;

  TAddTorrentHost& Host() { return fHost; }

  // TorrentFile naming an existing file skips the open-file dialog; a non-empty DestDir is
  // proposed instead of the default folder. An add asked for while one runs is refused.
  // The add goes on from the end of a running refresh, so it may end after this returns;
  // aEnded (may be empty) runs once when it has ended, however it ended (a refusal included).
  void AddNewTorrent(const QString& TorrentFile, const QString& DestDir, std::function<void()> aEnded = {});

  bool Running() const { return fRunning; }
  // The dialog, made on the first add that gets past the file choice and kept.
  TFAddTorrent* Dialog() const { return FAddTorrent.data(); }

  // The overlay text while the choice of row aRow of aCount is recorded; "" when that row
  // shows no new text.
  static QString ProgressText(int aRow, int aCount);

  // Where the open-file dialog starts: the stored folder of the last .torrent file while it
  // exists, otherwise the user's home; never the folder the program was started from.
  static QString OpenDialogFolder(const QString& aStored);

  // Gives a file dialog the program's settings for opening a .torrent: title, filter,
  // default extension, an existing file only.
  static void SetUpOpenDialog(QFileDialog* aDialog);
  // The standard open-file dialog for .torrent files, modal over aParent.
  static QString RunOpenDialog(QWidget* aParent, const QString& aInitialDir);

  static const QString kWaitDefaultText;  // "Подождите пожалуйста..."
  static const QString kAnalyseText;      // "Анализируем торрент, подождите..."

 private:
  struct TRunEnd;
  void Run(const QString& TorrentFile, const QString& DestDir, const std::shared_ptr<TRunEnd>& aEnd);
  // The add after the wait for a running refresh: the preview, the dialog and the real add.
  void GoOn(const QString& aTorrentFile, const QString& aProposed);
  bool ReadPreview(const QString& aTorrentFile);
  // The real add with the dialog's choice of files, recorded together with the torrent.
  TTorrentTrackerPtr AddWithChoice(const QString& aTorrentFile, const QString& aDestination);
  void Finish();
  void ShowOverlay(bool aShow);

  TAddTorrentHost fHost;
  QPointer<TFAddTorrent> FAddTorrent;
  bool fRunning = false;
};
