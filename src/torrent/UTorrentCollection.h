// The program's list of torrents (TTorrentCollection): the owner of the engine binding, the
// add of a preview and of a real torrent, the delete with its retries, the counts of states.
// The restore of the stored torrents at start lives in UTorrentRestore.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "torrent/URimeflow.h"
#include "torrent/UTorrentTracker.h"

class QThreadPool;
class TTorrentData;

struct TTorCollectState {
  std::int32_t allCount = 0;
  std::int32_t activeCount = 0;    // neither paused nor completed
  std::int32_t CompleteCount = 0;  // completed, paused or not
  std::int32_t PauseCount = 0;     // paused and not completed

  // Counts one more torrent.
  void Count(bool aPaused, bool aCompleted) {
    ++allCount;
    if (aCompleted)
      ++CompleteCount;
    else if (aPaused)
      ++PauseCount;
    else
      ++activeCount;
  }
};

enum class TTorrentDeleteMode {
  tdmTorrent,          // the row and the engine torrent go; downloaded files stay
  tdmTorrentAndFiles,  // also the downloaded files and the folders they leave empty
};

// Pauses around deleting a torrent's files. Tests set them to 0.
struct TDeleteTimings {
  int FirstPauseMs = 700;        // before the first attempt: lets the engine let go of the files
  int AskedRetryPauseMs = 1200;  // after the user answered "Да"
  int SilentRetries = 5;         // further attempts during a delete-all, without asking
  int SilentRetryPauseMs = 500;
};

// The program's list of torrents and the owner of the engine binding (ports 80 and 6881).
// Creating it starts the engine and restores every stored torrent, oldest first;
// destroying it closes the engine with every stored torrent still in it (so their resume data
// is written and the next start checks nothing again), removes only the previews, and then
// ends the process through the binding's terminator.
//
// The list may be read from any thread; it changes only on the main thread, and a tracker
// joins it only when it is completely set up.
class TTorrentCollection : public TTrackerHome {
 public:
  // The real engine and the program's torrent database (TorrentData).
  TTorrentCollection();
  explicit TTorrentCollection(TTorrentData& aData);
  // Any engine table (a fake in tests) and terminator.
  TTorrentCollection(TTorrentData& aData, const TRimeflowTable& aTable,
                     TTorrentClient::TTerminator aTerminator);
  virtual ~TTorrentCollection();

  TTorrentCollection(const TTorrentCollection&) = delete;
  TTorrentCollection& operator=(const TTorrentCollection&) = delete;

  // A paused preview of the torrent in a scratch folder of its own, without a database row,
  // so its files can be listed. Null after showing the error when the engine refuses it
  // (a torrent the engine already runs included: that one is never touched).
  TTorrentTrackerPtr AddFakeTorrent(const QString& PathToTorrent);
  // Adds the torrent for download into DestPath and stores it (row with the whole .torrent
  // file). Null when DestPath is blank or the file is missing (nothing shown), or after
  // showing the error; a refused add leaves no row and no engine torrent.
  // aChosen is the user's choice of files, by file index: file i gets engine priority 1 when
  // aChosen[i], else 0, and its row in Files goes into the same transaction as the torrent's
  // row (files past the end of aChosen keep the engine's choice and get no row). aProgress,
  // when given, hears each file's index once the engine has its choice, before anything is
  // written.
  TTorrentTrackerPtr AddTorrent(const QString& PathToTorrent, const QString& DestPath,
                                const std::vector<bool>& aChosen = {},
                                const std::function<void(int aFile)>& aProgress = {});
  // Removes a preview together with its scratch folder.
  bool DeleteFakeTorrent(const TTorrentTrackerPtr& Torrent);
  // Row (with its file choices), engine torrent and, in tdmTorrentAndFiles, the files.
  // False (and DeleteErrFlag) when it failed; nothing is shown then. A torrent's files are
  // waited for (FirstPauseMs, then retries with their question): the window never calls it
  // with them but StartDeleteTorrent; a preview's scratch folder goes at once, unwaited.
  bool DeleteTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode);
  // The same without holding the caller, on the main thread: the list at once; the row and the
  // engine torrent at once too, or in tdmTorrentAndFiles off this thread (a torrent of many
  // files costs a long transaction and a long list of names), and then its files, tried at once
  // and again every few milliseconds until they are gone or FirstPauseMs has passed. Files
  // that stay are the question "files cannot be deleted", asked without waiting: "Да" tries
  // again for AskedRetryPauseMs, "Нет" gives them up. aDone(ok) comes once, on the main
  // thread, when the deletion is over (at once when no files are to go); never after the
  // collection is gone.
  void StartDeleteTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode,
                          std::function<void(bool aOk)> aDone);
  // The deletion of a torrent whose row is gone already (a deletion of many stores them in one
  // transaction first): the engine torrent and, in tdmTorrentAndFiles, the files, without a
  // question and without touching the list; may run on any thread. Files that stay locked are
  // tried again SilentRetries times, SilentRetryPauseMs apart, unless aCancel is set meanwhile;
  // they raise DeleteErrFlag. False when they stayed (or the engine failed).
  bool ReleaseTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode,
                      const std::atomic<bool>* aCancel = nullptr);
  // Tries once more the files of torrents released with their files: the engine lets go of a
  // torrent's files a moment after its removal and may still have written one back.
  void SweepReleasedFiles();
  // Takes the torrents out of the list, all at once.
  void RemoveMany(const std::vector<TTorrentTrackerPtr>& aTorrents);
  // Engine priority 1 or 0 for one file, and with WriteToDB its row in table Files.
  void SetFileStasus(TTorrentTracker& Torrent, std::int32_t FileIndex, bool IsEnabled,
                     bool WriteToDB) override;
  // After a file's choice (aRunChanged false), a pause or a resume (true) of a torrent has
  // reached the engine (on the thread that made it): the list hears it at once, whether or not
  // a panel shows the torrent.
  void TorrentTouched(TTorrentTracker& Torrent) override;
  void SetTouchListener(std::function<void(const TTorrentTracker&, bool aRunChanged)> aListener) {
    fTouched = std::move(aListener);
  }
  // Recounts CurrentState; returns allCount. Safe on the refresh thread.
  std::int32_t calc_Counts();
  // CurrentState as a refresh counted it from its own readings.
  void SetCounts(const TTorCollectState& aCounts);

  TTorCollectState CurrentState() const;
  bool DeleteErrFlag() const;
  bool AllDeleteFlag() const;
  // Setting it to true also clears DeleteErrFlag.
  void SetAllDeleteFlag(bool aValue);

  // The trackers in list order (oldest first), as they are now.
  std::vector<TTorrentTrackerPtr> Items() const;
  int Count() const;
  TTorrentTrackerPtr Item(int aIndex) const;

  TTorrentClient& Client() override { return *fTorrentClient; }
  TTorrentData& Data() override { return fData; }

  void SetDeleteTimings(const TDeleteTimings& aTimings) { fTimings = aTimings; }

  // Where stored torrents are written one at a time to be handed to the engine at start.
  static QString ScratchFilePath();
  // The folder under which every preview gets a fresh folder of its own.
  static QString PreviewRootPath();

 private:
  void LoadFromBase();
  void Append(const TTorrentTrackerPtr& aTracker);
  void Remove(const TTorrentTracker* aTracker);
  // The engine gave aId for a new add: true when it is a usable id of a new torrent.
  bool IsNewEngineId(std::uint32_t aId) const;
  bool DeleteTorrentFiles(const QString& aFolder, const QStringList& aFiles);
  // The row and the engine torrent of a deletion, and its files by name (none for a preview).
  void DetachTorrent(TTorrentTracker& t, QStringList& aFiles, QString& aFolder);
  // Off the main thread: the files tried at once and then every few milliseconds for aWindowMs;
  // what came of it goes to FilesTried on the main thread. With aDetach, that torrent's row and
  // engine torrent go first (DetachTorrent) and its files are the ones tried.
  void DeleteFilesSoon(const QString& aFolder, const QStringList& aFiles, int aWindowMs,
                       std::function<void(bool)> aDone, TTorrentTrackerPtr aDetach = nullptr);
  void FilesTried(const QString& aFolder, const QStringList& aFiles, bool aGone,
                  std::function<void(bool)> aDone);

  TTorrentData& fData;
  TDeleteTimings fTimings;

  mutable std::mutex fMutex;  // guards the list, the flags and the counts
  std::vector<TTorrentTrackerPtr> fList;
  std::vector<std::uint32_t> fEngineIds;  // the engine ids of fList, sorted
  bool f_DeleteErrFlag = false;
  bool FAllDeleteFlag = false;
  TTorCollectState FCurrentState;
  // The folders and files of torrents released with their files, for the last sweep.
  std::vector<std::pair<QString, QStringList>> fReleasedFiles;

  // The file deletions of single deletes: their threads, the object their outcomes are handed
  // to on the main thread, and the flag that ends them when the collection goes.
  std::unique_ptr<QThreadPool> fFilesPool;
  std::unique_ptr<QObject> fFilesContext;
  std::atomic<bool> fClosing{false};

  std::unique_ptr<TTorrentClient> fTorrentClient;
  std::function<void(const TTorrentTracker&, bool)> fTouched;
};
