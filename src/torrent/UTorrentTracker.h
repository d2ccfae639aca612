// One torrent on the program's side (TTorrentTracker: a torrent, not an announce tracker):
// its engine handle and database row, the figures of its last refresh, pause and resume,
// its files' choices and priority.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <QString>
#include <QStringList>

#include "engine/rimeflow.h"
#include "torrent/URimeflow.h"
#include "torrent/UTorrentTexts.h"

class TTorrentCollection;
class TTorrentData;
class TTorrentTracker;

// What a tracker needs of the collection that made it: the engine binding, the torrent
// database and the one way a file's choice is changed (so the sums and the stored choice
// follow). TTorrentCollection is the one implementation; the tracker never sees more of it.
class TTrackerHome {
 public:
  virtual TTorrentClient& Client() = 0;
  virtual TTorrentData& Data() = 0;
  virtual void SetFileStasus(TTorrentTracker& Torrent, std::int32_t FileIndex, bool IsEnabled,
                             bool WriteToDB) = 0;
  // A pause or a resume of the torrent has reached the engine.
  virtual void TorrentTouched(TTorrentTracker& /*Torrent*/) {}

 protected:
  ~TTrackerHome() = default;
};

// The figures of one refresh of a torrent without the engine's record and the error's text:
// what the background refresh needs of each reading (TTorrentTracker::Refresh).
struct TTrackerFigures {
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
};

// The engine's record of a torrent (TMyTorrent) without its name, laid out as the record's
// first 44 bytes (rimeflow.h): what a refresh copies. The tracker keeps the name apart, at its
// own length.
using TTorrentRecordHead = TMyTorrentHead;

// The figures of one refresh of a torrent, published together: a reader on any thread
// gets them all from the same refresh (TTorrentTracker::Values).
struct TTrackerValues : TTrackerFigures {
  QString ErrorText;
  // The engine's record at the last refresh (or at adding), without its name; the whole
  // record, name included, is TTorrentTracker::TorrentInfo().
  TTorrentRecordHead TorrentInfo{};
};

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
  // RefreshInfo, handing back the figures it published, taken under the same lock (for a
  // torrent that has left the collection: the figures it last had). *aErrorText, when given,
  // gets the error's text when the figures have HasError and is left alone otherwise.
  TTrackerFigures Refresh(QString* aErrorText = nullptr);
  // Asks the processor to bring in what a refresh of this tracker touches first, ahead of
  // that refresh: a list reads thousands of trackers one after the other, and each one's
  // memory is far from the last one's.
  void PrefetchForRefresh() const {
    const char* at = reinterpret_cast<const char*>(this);
    for (std::size_t line = 0; line < kRefreshedBytes; line += 64) __builtin_prefetch(at + line);
  }
  // Pause or resume in the engine and store the outcome; a refusal asks "Повторить"/"Отмена".
  // A resume also clears the error that stopped the torrent, if any.
  void PauseTorrent();
  void ResumeTorrent();
  // The pause (or resume) in the engine alone, for a command over many torrents that stores
  // their rows together and asks about a refusal itself: true when the engine took it (or
  // the torrent has left the collection).
  bool ApplyPause(bool aPause);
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

  // The engine's record at the last refresh, its name included.
  TMyTorrent TorrentInfo() const;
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
  template <class T, class TOwner>
  T Field(T TOwner::*aField) const {
    return Locked([&] { return fValues.*aField; });
  }

  TTorrentClient& Client() const;
  TTorrentData& Data() const;
  void StorePaused(bool aPaused);
  // One pause or resume call with its retry question; aPause chooses which.
  void PauseOrResume(bool aPause);

  // What a refresh of a quiet torrent touches comes first and together: the fixed handle,
  // the two locks, the file sums, the figures and the head of the engine's record; the rest
  // of the tracker follows.
  //
  // Set up by the collection before the tracker is shared; fixed afterwards.
  // The record as the engine gave it at adding, and the torrent's name from it (before the
  // tracker is shared).
  void SetRecord(const TMyTorrent& aInfo);

  TTrackerHome* fCollection = nullptr;
  std::uint32_t fHandle = 0;
  std::int32_t fBaseID = 0;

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
  // The fingerprint of the record's name at the last reading (fRefreshMutex).
  std::uint64_t fNamePrint = 0;

  mutable std::mutex fMutex;  // guards the fields below, up to fListOfFiles
  // What a refresh touches reaches this far into the tracker (PrefetchForRefresh).
  static constexpr std::size_t kRefreshedBytes = 320;
  bool fRemoved = false;
  // Resumes that cleared the error: a refresh that read the engine before one of them
  // leaves the error cleared.
  std::uint32_t fErrorResumes = 0;
  TTrackerValues fValues;
  // The record's name once the engine gave another than at adding; none until then.
  std::unique_ptr<QString> fRenamed;
  QString fPathToTorrent;
  QString fPathToFile;
  std::unique_ptr<const QStringList> fListOfFiles;  // none until first asked for

  // Fixed after the collection has set them up.
  std::uint64_t fDownSizeAtStart = 0;
  // The record's name as it was at adding; TorrentInfo() puts it back into the record.
  QString fName;
  // The preview's own folder, removed with it; none for any other torrent.
  std::unique_ptr<const QString> fScratchFolder;
  bool IsPreview() const { return fScratchFolder != nullptr; }
};

using TTorrentTrackerPtr = std::shared_ptr<TTorrentTracker>;
