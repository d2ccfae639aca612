/*
 * Prepares the stores at start. Start checks SQLite through the replaceable dependencies, makes
 * the data folder and opens the settings store, keeping the folder and the user's trouble text in
 * fields. Restore returns a callable that copies those fields and, when invoked, opens the torrent
 * store and makes the collection on a detached thread. It posts the results back to the main
 * thread for the model and the done callback.
 */
#include "app/TProgramCore.h"

#include <cstdlib>
#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStringList>

#include "common/TPrompt.h"
#include "common/TQueuedHandBack.h"
#include "common/TracePoint.h"
#include "platform/TCrashReport.h"
#include "torrent/TSqlite.h"
#include "torrent/UProgramData.h"
#include "torrent/UStorageTrouble.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentData.h"
#include "torrent/UTorrentListModel.h"

namespace {

const QString kNoSqlite = QStringLiteral(
    "Не найдена вспомогательная библиотека libsqlite3.so.0\r\n\r\nРекомендуется переустановить программу!");
const QString kFillCaption1 = QStringLiteral("Загрузка списка торрентов");
const QString kNoCollection = QStringLiteral(
    "Не удалось запустить загрузку торрентов: список торрентов не загружен.\r\nПерезапустите программу; "
    "при повторении ошибки переустановите её.");
constexpr int kNoSqliteExitCode = 12;

// Opens one store in aFolder (made or not, aFolderMade). What cannot be opened is replaced by
// a database in memory, so the program works with defaults; gives what the user is to be told.
template <typename TData>
QString ConnectStore(TStore aStore, TData* aData, const QString& aFolder, bool aFolderMade,
                     const QString& aFile) {
  // A missing data object opens nothing and has nothing to tell.
  if (!aData) return QString();
  const QString path = aFolder + aFile;
  // When the folder was not made, ConnectToBase is not tried; the in-memory store is used
  // directly.
  if (!aFolderMade || !aData->ConnectToBase(path)) {
    // The outcome from the failed connect is kept across ConnectInMemory and put back with
    // InMemory set.
    TConnectOutcome failed = aData->Outcome;
    aData->ConnectInMemory();
    failed.InMemory = true;
    aData->Outcome = failed;
  }
  if (aData->Outcome.InMemory || aData->Outcome.ReadOnly || aData->Outcome.Damaged)
    MarkStoreTroubleTold(aStore);
  // No text when the folder is missing, since Start already adds the missing-folder text.
  return aFolderMade ? ConnectOutcomeText(aStore, aData->Outcome, QDir::toNativeSeparators(path)) : QString();
}

void AppendTrouble(QString& aAll, const QString& aText) {
  if (aText.isEmpty()) return;
  // A blank line separates troubles: "A" then "B" gives "A\r\n\r\nB", and an empty text adds
  // nothing.
  if (!aAll.isEmpty()) aAll += QStringLiteral("\r\n\r\n");
  aAll += aText;
}

}  // namespace

TProgramCore::TDeps& TProgramCore::Deps() {
  // Made on the first call; the Terminate default uses std::_Exit, which ends without destructors
  // or atexit handlers.
  static TDeps deps{
      [] { return SqliteLibraryUsable(); },
      [](int aCode) { std::_Exit(aCode); },
      [] { return std::make_unique<TTorrentCollection>(); },
  };
  return deps;
}

QString TProgramCore::DataFolder() {
  return ProgramDataFolder();
}

bool TProgramCore::Start() {
  SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("FMain.Create_beforeDirs"));
  if (!Deps().SqliteUsable()) {
    SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("FMain.Create_NOT_SQLite3.dll"));
    Prompt().ShowTorrMessage(TMessageKind::Error, QString(), kNoSqlite);
    SetTracePoint(QStringLiteral("wLVL_ERR"), QStringLiteral("FMain.Create_NOT_SQLite3.dll_ERROR_A"));
    Deps().Terminate(kNoSqliteExitCode);
    // Reached only if Terminate returns, as a replaced one may.
    return false;
  }

  // The settings store in the data folder; the torrent store is opened by the restore, off
  // the main thread, as its check reads the whole file.
  fDataFolder.clear();
  fDataFolderMade = false;
  // Any std::exception here leaves fDataFolderMade false, so the settings store goes to memory.
  try {
    fDataFolder = DataFolder();
    fDataFolderMade = QDir().mkpath(fDataFolder);
  } catch (const std::exception&) {
  }
  fSettingsTrouble.clear();
  if (!fDataFolderMade) {
    SetTracePoint(QStringLiteral("wLVL_ERR"), QStringLiteral("FMain.Create_NoDataFolder"));
    AppendTrouble(fSettingsTrouble, NoDataFolderText(QDir::toNativeSeparators(fDataFolder)));
  }
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.Create_b_ConnectToProgramBase"));
  AppendTrouble(fSettingsTrouble, ConnectStore(TStore::Settings, ProgramData, fDataFolder, fDataFolderMade,
                                               QStringLiteral("MainCfg.vxdb")));
  return true;
}

TFMain::TRestore TProgramCore::Restore(TTorrentListModel& aModel) const {
  QPointer<TTorrentListModel> model(&aModel);
  // Captures copies of the fields plus a QPointer to the model, which becomes null if the model is
  // destroyed.
  return [model, folder = fDataFolder, folderMade = fDataFolderMade,
          settingsTrouble = fSettingsTrouble](TFMain::TRestoreDone aDone) {
    // Read on the calling thread, so the worker uses the dependency as it was at this call.
    auto make = Deps().MakeCollection;
    SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.Create_b_ConnectToTorrentBase"));
    std::thread([model, make, folder, folderMade, settingsTrouble, done = std::move(aDone)] {
      TCrashThreadGuard crashGuard;
      QString trouble = settingsTrouble;
      // Each step is caught on its own, so a throwing store open still lets the collection be
      // made.
      CatchAndReport([&] {
        AppendTrouble(trouble, ConnectStore(TStore::Torrents, TorrentData, folder, folderMade,
                                            QStringLiteral("TorrentDatas.vxdb")));
      });
      std::unique_ptr<TTorrentCollection> made;
      CatchAndReport([&] { made = make(); });
      // Ownership passes as a raw pointer to the posted call, which wraps it again first, so its
      // early return still frees it.
      auto* raw = made.release();
      // Handed to the main thread; dropped there (ending the engine) if the model is gone.
      PostHandBack(qApp, [model, raw, trouble, done] {
        std::unique_ptr<TTorrentCollection> collection(raw);
        if (!model) return;
        const bool madeOne = collection != nullptr;
        model->SetTorrentCollection(std::move(collection));
        // The failure itself has been reported; the window still comes up and can be closed.
        if (!madeOne)
          CatchAndReport(
              [] { Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, kFillCaption1, kNoCollection); });
        // done runs whenever the model still exists, with false when no collection was made.
        done(madeOne, trouble);
      });
    }).detach();
  };
}
