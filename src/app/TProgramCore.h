// The program's core at start (TProgramCore): the SQLite check, the two stores and the restore
// of the torrent collection, which it hands to the torrent list model. Made by the program
// beside the model and the main window; the window only starts the restore and shows what the
// model then holds.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "ui/fm_UMain.h"

class TTorrentCollection;
class TTorrentListModel;

// The start, in order, with the window's steps between:
//   Start()           the SQLite check (unusable: "Не найдена вспомогательная библиотека
//                     libsqlite3.so.0 ..." and the process ends with exit code 12), the data
//                     folder, the settings store (MainCfg.vxdb) — before the window, whose
//                     settings read it
//   the window        made over the model and Restore(model); shown with the loading overlay
//   Restore(model)    from the window's first showing, off the main thread: the torrent store
//                     (TorrentDatas.vxdb, whose check reads the whole file) and the collection;
//                     back on the main thread the model gets the collection (a failed one is
//                     told: "Не удалось запустить загрузку торрентов ...") and the window is told
//                     what the stores' opening found
// A store that cannot be opened is replaced by one in memory; the user is told once.
class TProgramCore {
 public:
  // What the core is built on; the defaults are the real ones. Tests replace them before
  // the start.
  struct TDeps {
    // The SQLite library the program is linked with is usable.
    std::function<bool()> SqliteUsable;
    // Ends the process (exit code 12 when SQLite is unusable).
    std::function<void(int aExitCode)> Terminate;
    // The torrent collection: the real engine over TorrentData. Called off the main thread.
    std::function<std::unique_ptr<TTorrentCollection>()> MakeCollection;
  };
  static TDeps& Deps();

  // The data folder: "<roaming app data>/Vexa/MorvaneTorrent/".
  static QString DataFolder();

  // The check, the data folder and the settings store (ProgramData). False when SQLite is
  // unusable: the user has been told and Terminate(12) has been called.
  bool Start();

  // The window's restore over aModel (TFMain::TRestore): the torrent store (TorrentData) and
  // the collection off the main thread, handed to aModel on the main thread; the collection
  // is dropped (ending the engine) when the model is gone by then.
  TFMain::TRestore Restore(TTorrentListModel& aModel) const;

 private:
  QString fDataFolder;  // the data folder as the start found it, and whether it exists
  bool fDataFolderMade = false;
  QString fSettingsTrouble;  // what the settings store's opening is to tell the user
};
