#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <QString>
#include <QStringList>

#include "engine/rimeflow.h"
#include "torrent/URimeflow.h"

class TTorrentCollection;
class TTorrentData;

// The figures of one refresh of a torrent, published together: a reader on any thread
// gets them all from the same refresh (TTorrentTracker::Values).
struct TTrackerValues {
  TMyTorrent TorrentInfo{};     // the engine's record at the last refresh (or at adding)
  std::uint64_t TotalSize = 0;  // sum of the sizes of the chosen files
  std::uint64_t DownSize = 0;   // bytes downloaded of the chosen files
  std::uint64_t DownSpeed = 0;  // payload rates, bytes per second
  std::uint64_t UpSpeed = 0;
  std::uint64_t UpSize = 0;  // the engine reports no upload total: always 0
  std::uint32_t SeedsCount = 0;
  std::int32_t Priority = 0;  // lowest engine priority over all files; -1 without files
  bool IsPaused = false;
  bool IsCompleted = false;  // every chosen file complete at the last refresh
  // The engine stopped the torrent on an error (a full disk, a file it may not write) and
  // waits for ResumeTorrent; ErrorText says so in the user's words, naming the save folder.
  bool HasError = false;
  QString ErrorText;
};

// The message for a torrent stopped by an error in aFolder; aError is the system's error
// number the engine gave (0 when it gave none).
//   "/d", 28 (ENOSPC)  -> Ошибка записи в папку "/d": нет места на диске
QString TorrentErrorText(const QString& aFolder, std::uint32_t aError);

// One torrent on the program's side. Made only by TTorrentCollection and shared with the
// windows through TTorrentTrackerPtr: a tracker the collection has let go of stays valid for
// whoever still holds it, it just no longer talks to the engine or the database.
//
// Threads: RefreshInfo runs on the background refresh and on the main thread; everything
// else on the main thread. Every getter may be called from any thread. A caller that needs
// more than one figure of a refresh reads them together through Values(), so they all come
// from the same refresh; the one-figure getters are for a caller that needs just that one.
class TTorrentTracker {
 public:
  TTorrentTracker();
  virtual ~TTorrentTracker();

  TTorrentTracker(const TTorrentTracker&) = delete;
  TTorrentTracker& operator=(const TTorrentTracker&) = delete;

  // A new engine record and the sums over the chosen files (priority above 0). A change of
  // completion is stored in the torrent database; when that write fails the user is told
  // once (TellStoreWriteFailed), the completion holds all the same and later refreshes write
  // it again. Engine failures pass to the caller. Does nothing once the torrent has left the
  // collection.
  void RefreshInfo();
  // Pause or resume in the engine and store the outcome; a refusal asks "Повторить"/"Отмена".
  // A resume also clears the error that stopped the torrent, if any.
  void PauseTorrent();
  void ResumeTorrent();
  // Speeds and sizes read 0 until the next refresh.
  void ReinitSpeedometers();

  // The engine's record of file Num.
  TMyFile GetFileInfo(std::uint32_t Num);
  // The engine priority of file Index is above 0.
  bool GetFileLaunched(std::int32_t Index);
  // Chooses or drops one file and records the choice in the database.
  void SetFileLaunch(std::int32_t Index, bool Value);

  // Every figure of the last refresh at once.
  TTrackerValues Values() const {
    return Locked([this] { return fValues; });
  }

  TMyTorrent TorrentInfo() const { return Field(&TTrackerValues::TorrentInfo); }
  std::uint32_t TorrentID() const { return fHandle; }
  std::int32_t BaseID() const { return fBaseID; }
  // Bytes of the chosen files the torrent had when it joined the collection: the progress
  // kept from earlier runs for a restored torrent, 0 for a new add.
  std::uint64_t DownSizeAtStart() const { return fDownSizeAtStart; }
  QString Name() const;
  // The paths of the torrent's files inside PathToFile, with "/" separators, in the engine's
  // order. Built on the first read (which refreshes once); later reads give the same list.
  QStringList ListOfFiles();
  QString PathToTorrent() const {
    return Locked([this] { return fPathToTorrent; });
  }
  QString PathToFile() const {
    return Locked([this] { return fPathToFile; });
  }
  bool IsPaused() const { return Field(&TTrackerValues::IsPaused); }
  bool IsCompleted() const { return Field(&TTrackerValues::IsCompleted); }
  // Reads the lowest file priority of the last refresh. Writing sets every chosen file to
  // the new priority (1 normal, 2 raised); files switched off (0) stay off, -1 changes nothing.
  std::int32_t Priority() const { return Field(&TTrackerValues::Priority); }
  void SetPriority(std::int32_t aValue);

  // The torrent has been deleted from the collection and the engine.
  bool IsRemoved() const {
    return Locked([this] { return fRemoved; });
  }

 private:
  friend class TTorrentCollection;

  // The one way a getter reads what fMutex guards: aRead runs under the lock.
  template <class TRead>
  std::invoke_result_t<TRead&> Locked(TRead aRead) const {
    std::lock_guard<std::mutex> lock(fMutex);
    return aRead();
  }
  // One figure of the last refresh: Field(&TTrackerValues::IsPaused).
  template <class T>
  T Field(T TTrackerValues::*aField) const {
    return Locked([&] { return fValues.*aField; });
  }

  TTorrentClient& Client() const;
  TTorrentData& Data() const;
  void StorePaused(bool aPaused);
  // One pause or resume call with its retry question; aPause chooses which.
  void PauseOrResume(bool aPause);

  // Set up by the collection before the tracker is shared; fixed afterwards.
  TTorrentCollection* fCollection = nullptr;
  std::uint32_t fHandle = 0;
  std::int32_t fBaseID = 0;
  std::uint64_t fDownSizeAtStart = 0;
  QString fName;
  QString fScratchFolder;  // the preview's own folder, removed with it; empty otherwise

  mutable std::mutex fMutex;  // guards the fields below
  TTrackerValues fValues;
  QString fPathToTorrent;
  QString fPathToFile;
  std::optional<QStringList> fListOfFiles;
  bool fRemoved = false;
  // Resumes that cleared the error: a refresh that read the engine before one of them
  // leaves the error cleared.
  std::uint64_t fErrorResumes = 0;

  // One refresh at a time, and none while the torrent leaves the engine.
  std::mutex fRefreshMutex;
  // The sums over the files at the last reading of them, with the record they were read
  // against (guarded by fRefreshMutex).
  struct TFileSums {
    std::uint64_t totalSize = 0, downSize = 0;  // the record's
    std::uint32_t numFiles = 0;
    std::uint64_t chosenTotal = 0, chosenDown = 0;
    std::int32_t priority = -1;
    bool completed = true;
    bool agreed = false;  // the files' bytes add up to the record's
  } fFileSums;
  std::atomic<bool> fFilesStale{false};  // a priority was set since the last reading
  // The row's completed flag differs from the torrent's: its write failed (fRefreshMutex).
  bool fCompletedUnsaved = false;
};

using TTorrentTrackerPtr = std::shared_ptr<TTorrentTracker>;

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
class TTorrentCollection {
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
  // False (and DeleteErrFlag) when it failed; nothing is shown then.
  bool DeleteTorrent(const TTorrentTrackerPtr& Torrent, TTorrentDeleteMode DeleteMode);
  // Engine priority 1 or 0 for one file, and with WriteToDB its row in table Files.
  void SetFileStasus(TTorrentTracker& Torrent, std::int32_t FileIndex, bool IsEnabled, bool WriteToDB);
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

  TTorrentClient& Client() { return *fTorrentClient; }
  TTorrentData& Data() { return fData; }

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

  TTorrentData& fData;
  TDeleteTimings fTimings;

  mutable std::mutex fMutex;  // guards the list, the flags and the counts
  std::vector<TTorrentTrackerPtr> fList;
  std::unordered_set<std::uint32_t> fEngineIds;  // the engine ids of fList
  bool f_DeleteErrFlag = false;
  bool FAllDeleteFlag = false;
  TTorCollectState FCurrentState;

  std::unique_ptr<TTorrentClient> fTorrentClient;
};
