// One libtorrent session and the snapshot that the exports read (TRimeflowEngine).
#pragma once

// One libtorrent session and the snapshot that the exports read.
//
// One class over several files, one job each:
//   TRimeflowEngine.cpp           the session's life (start, close) and the commands
//   TRimeflowEngine_Adds.cpp      the add queue, its check gate and the binding of handles
//   TRimeflowEngine_Alerts.cpp    the alert thread: statuses into the snapshot, flushes, folders
//   TRimeflowEngine_Snapshot.cpp  the readers the exports copy from, changes, payload totals
//   TRimeflowEngine_Resume.cpp    the resume-save policy and the writing of resume data
//   TRimeflowEngine_Slot.h        a torrent's slot and what the files share (engine only)
//
// Threads: the exports may come from any thread. Readers (TorrentInfo, FileInfo, SlotCount,
// IsLive) only copy from the snapshot under a shared lock and never wait for the session.
// The engine's own alert thread refreshes the snapshot a few times a second (once a second
// when nothing has happened for a while) from posted
// torrent updates (state_update_alert: only the torrents whose status changed) plus the file
// progress of the torrents that verified pieces, and writes resume data as it arrives. A
// torrent whose status does not change costs no call at all. libtorrent posts a torrent's
// status from its once-a-second tick only while bytes flow, so a peer that comes and goes
// between two ticks would leave none: the torrents a peer came to or left are read at the next
// tick in one call (refresh_torrent_status) and named as changed. The payload totals are the
// session's own counters (net.recv_payload_bytes, net.sent_payload_bytes, asked for at each
// tick), which count every byte as it goes, whatever any status says.
//
// A file (and so the torrent) is shown complete only once its data is on disk: one found
// complete by its verified pieces is held one byte short until a flush of the torrent's cache
// (flush_cache, answered by cache_flushed_alert) asked after that has put it into the files
// and the sync thread has synced them (EngineSync.h).
//
// Resume data claims only pieces on disk: the data libtorrent hands over waits in its slot for
// a flush asked after it, then the sync thread syncs the torrent's files and writes it. Each
// flush_cache of the engine is numbered, and libtorrent answers a torrent's flushes in order
// (they are fences of its disk jobs); the alert mask leaves out the storage category, so the
// only cache_flushed_alerts are the answers to the engine's own flushes.
//
// Resume data is written only when it would say something new (TSlot's saved figures):
//   - pieces verified since the last save: at completion at once, otherwise once the torrent's
//     last save is a resume interval old (30 s, RIMEFLOW_RESUME_INTERVAL_MS) or 64 MiB ago,
//     so a crash costs at most that much;
//   - a file priority changed, a pause with unsaved progress: at the next tick;
//   - at Close: the torrents with anything unsaved (blocks of unfinished pieces included).
// A torrent re-added complete from its resume data, checked back and finished, writes nothing.
//
// Adding: AddTorrent reads the .torrent file, checks for a duplicate and fills the records at
// once; handing the torrent to the session (with its stored resume data) is left to the engine's
// add thread, in the order of the calls. Until then the torrent is "pending": pause, resume and
// priority changes are kept in its slot and go into the add, a delete drops the add altogether.
// The add thread does not wait for each add: it hands the torrent over with async_add_torrent
// (at most kAddsInFlight at a time) and the alert thread binds the session's handle when the
// add_torrent_alert comes. A command that meets a torrent still "adding" asks the session for
// its handle (the session takes the add before the question) and binds it first, so it reaches
// the torrent at once; a delete removes it the same way.
// The add thread, the binding and every command hold fCommandLock, so they never overlap and
// a command after the binding reaches the session's torrent.
//
// The check gate: a torrent handed over is "being checked" until libtorrent has checked its
// resume data (its state leaves checking_resume_data: state_changed_alert, or a status that
// says so), its add is refused, it is deleted, or kCheckLimit has passed since it was handed
// over; the add thread hands over a new torrent only while fewer than kChecksAtOnce are. Each
// check is a job for libtorrent's disk threads, and when they fall behind the adds (a busy
// machine) a restart of tens of thousands of torrents would queue them all: libtorrent 2.0.8
// frees each finished disk job by walking its pool's free list, which grows as long as the
// queue was. A torrent whose check turns into a full one (checking_files) is counted out as it
// starts it; a paused one checks its resume data as any other. RIMEFLOW_CHECKS_AT_ONCE and
// RIMEFLOW_CHECK_LIMIT_MS (milliseconds) replace the two figures: the tests make the gate
// narrow and its time limit long.
//
// A torrent whose save folder or top file entry is gone, or is another one under the same name
// (EngineWatch.h), is stopped with the error "no such file or directory" naming that path, as
// a disk error stops it; TorrentResume lets it go on once its save folder is there again, and
// it then checks what is on disk and fetches what was lost. Running torrents are looked at
// about a second after they verified pieces, and at a slow round every kWatchInterval (every
// save folder, and the top entries of at most kLooksPerRound torrents), on the alert thread.
//
// Ids: slot 0 is never used, so the first torrent is 1; an id is never handed out twice in
// one engine's life, so a stale id can never reach a newer torrent.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "EngineNetwork.h"
#include "EngineSync.h"
#include "EngineWatch.h"
#include "TResumeStore.h"
#include "rimeflow.h"

namespace rimeflow {

// The program's file priorities.
enum class TFilePriority : std::uint32_t { Skip = 0, Normal = 1, Raised = 2 };

class TRimeflowEngine {
 public:
  // Nullptr when the engine cannot start (a malformed RIMEFLOW_LISTEN, a session failure).
  static std::unique_ptr<TRimeflowEngine> Start(std::uint32_t port);
  ~TRimeflowEngine();

  TRimeflowEngine(const TRimeflowEngine&) = delete;
  TRimeflowEngine& operator=(const TRimeflowEngine&) = delete;

  // Saves resume data of every torrent (waiting at most a few seconds) and ends the session.
  void Close();

  // 0 when refused; *refusal (when given) then holds a kRimeflowRefused* reason.
  std::uint32_t Add(const std::string& savePath, const std::string& torrentFile,
                    std::uint32_t* refusal = nullptr);
  bool Delete(std::uint32_t id);
  std::uint32_t SlotCount() const;
  bool IsLive(std::uint32_t id) const;
  bool TorrentInfo(std::uint32_t id, TMyTorrent* info) const;
  bool FileInfo(std::uint32_t id, std::uint32_t file, TMyFile* info) const;
  bool SetFilePriority(std::uint32_t id, std::uint32_t file, std::uint32_t priority);
  bool Pause(std::uint32_t id);
  bool Resume(std::uint32_t id);
  bool SaveResumeData(std::uint32_t id);
  // The error that stopped the torrent (a file that cannot be written, a full disk), if any.
  bool TorrentError(std::uint32_t id, TMyAlert* alert) const;
  // Up to `room` ids of live torrents whose record, file records or error changed since they
  // were last taken, oldest change first; each is handed out once per change. Returns how
  // many were written (`room` when more may wait).
  std::uint32_t TakeChanged(std::uint32_t* ids, std::uint32_t room);
  // Payload bytes received from and sent to peers by every torrent since the engine started
  // (the session's payload counters as of the last tick; data found by a check is not
  // received).
  void PayloadTotals(std::uint64_t* down, std::uint64_t* up) const;

 private:
  struct TSlot;

  TRimeflowEngine(TNetworkConfig config, std::unique_ptr<lt::session> session);

  using Clock = std::chrono::steady_clock;

  void AddLoop();
  // True when the torrent was handed to the session.
  bool CompleteAdd(std::uint32_t id);
  // Takes the session's answers to async adds: binds each handle to its slot.
  void BindAdded(const std::vector<lt::add_torrent_alert*>& added);
  // A command's torrent still "adding": asks the session for its handle and binds it, so the
  // command reaches the torrent at once (fCommandLock held).
  void BindEarly(std::uint32_t id);
  void Bind(std::uint32_t id, const lt::torrent_handle& handle);
  void StopAdding();
  // Counts the torrents out of the check gate (fQueueLock is taken after any other lock).
  void CheckEnded(const std::vector<std::uint32_t>& ids);
  void AlertLoop();
  // Asks for the changed statuses and writes the resume data due; the next tick comes sooner
  // unless everything has been quiet.
  void Tick(Clock::time_point& nextTick, bool quiet);
  void HandleAlerts(const std::vector<lt::alert*>& alerts);
  void HandleAlert(lt::alert* alert);
  void ApplyStatus(const std::vector<lt::torrent_status>& statuses);
  // Takes one status into the slot (fLock held); true when its file progress is to be read.
  bool ApplyOne(std::uint32_t id, TSlot& slot, const lt::torrent_status& st, Clock::time_point now);
  void ApplyFileProgress(const lt::torrent_handle& handle, const std::vector<std::int64_t>& progress,
                         int pieces);
  // The downloaded bytes the torrent's record shows: no more than its wanted files show.
  static std::uint64_t ShownDownSize(const TSlot& slot);
  // Notes the held files for a flush unless one is in flight (fLock held); true when the
  // caller is to call flush_cache.
  static bool AskFlush(TSlot& slot);
  // The answer to a flush: the files it was asked for are complete on disk.
  void CacheFlushed(const lt::torrent_handle& handle);
  void NoteError(const lt::torrent_handle& handle, const lt::error_code& error, const std::string& path);
  // Asks libtorrent for the slot's resume data (fLock held exclusively).
  void AskSave(TSlot& slot, Clock::time_point now, bool flush);
  void SaveDue(Clock::time_point now);
  void SaveAnswered(const lt::torrent_handle& handle, const lt::add_torrent_params* params);
  void WriteResume(const lt::torrent_handle& handle, const lt::add_torrent_params& params);
  // Resume data from libtorrent: kept in its slot until a flush asked now is answered. True
  // when it answers the last question asked for the torrent.
  bool ResumeArrived(const lt::torrent_handle& handle, lt::add_torrent_params&& params);
  // libtorrent could not give the resume data; true as for ResumeArrived.
  bool SaveFailed(const lt::torrent_handle& handle);
  // Asks for a flush of the slot's cache (fLock held); the number of that flush.
  static std::uint32_t FlushNow(TSlot& slot);
  // The sync thread has synced the files after the held files' flush `flush`.
  void FilesOnDisk(const lt::torrent_handle& handle, std::uint32_t flush);
  // The files libtorrent writes for the torrent, its part file included.
  static std::vector<std::string> DataFiles(const TSlot& slot);
  // Whether the slot of `handle` still waits for a flush before its resume data is written.
  bool ResumeWaits(const lt::torrent_handle& handle) const;
  // Looks at the folders and files of the running torrents (of `only` when given); stops
  // those whose data is gone.
  void WatchPlaces(const std::unordered_set<std::uint32_t>* only);
  lt::torrent_handle HandleOf(std::uint32_t id) const;
  // The slot's record, files or error changed: its id waits for TakeChanged (fLock held
  // exclusively).
  void NoteChanged(std::uint32_t id, TSlot& slot);
  // Takes the session's payload counters from its statistics (session_stats_alert).
  void CountPayload(const lt::session_stats_alert& stats);
  // Reads the statuses of the torrents a peer came to or left since the last tick, in one
  // call to the session, and names each as changed.
  void ReadPeersMoved();

  TNetworkConfig fNetwork;
  TResumeStore fResume;
  std::unique_ptr<lt::session> fSession;

  mutable std::shared_mutex fLock;  // guards everything below
  std::vector<std::unique_ptr<TSlot>> fSlots;
  // Ordered by owner, which stays stable after libtorrent drops a torrent (its hash does not).
  std::map<lt::torrent_handle, std::uint32_t> fIds;
  std::unordered_map<lt::sha1_hash, std::uint32_t> fKeys;  // by best info-hash
  std::set<std::string> fFolders;                          // the save folders of the torrents, each once
  // Ids with something unsaved that waits for its time (or for a check to end).
  std::set<std::uint32_t> fUnsaved;
  // Statuses of torrents the session reported before the add thread noted their handle.
  std::map<lt::torrent_handle, std::pair<lt::torrent_status, Clock::time_point>> fStray;
  Clock::duration fResumeInterval;
  // Ids noted by NoteChanged, not taken yet (each slot at most once: TSlot::listedChanged).
  std::vector<std::uint32_t> fChanged;
  // The session's payload counters as its last statistics gave them: they count every byte
  // a torrent sent or received, when it went, whatever its status says.
  std::atomic<std::uint64_t> fPayloadDown{0};
  std::atomic<std::uint64_t> fPayloadUp{0};
  int fReceivedMetric = -1;  // the counters' places in session_stats_alert
  int fSentMetric = -1;

  std::mutex fCommandLock;  // one command or one add at a time; taken before fLock
  std::mutex fResumeLock;   // orders resume writes against deletes of the same torrent

  std::mutex fQueueLock;  // guards the two below
  std::condition_variable fQueueWake;
  std::deque<std::uint32_t> fAddQueue;  // ids whose add is still to be done, oldest first
  int fAddsInFlight = 0;                // handed to the session, its answer not taken yet
  // The check gate: the torrents being checked, and every torrent handed over with the time,
  // oldest first (an entry whose torrent has been counted out is dropped when it comes first).
  std::unordered_set<std::uint32_t> fChecking;
  std::deque<std::pair<Clock::time_point, std::uint32_t>> fCheckingSince;
  std::size_t fChecksAtOnce;
  Clock::duration fCheckLimit;
  bool fAddsStopping = false;
  bool fAddThreadAsleep = false;  // waiting until woken, not for a time
  std::thread fAddThread;

  TDataSync fSync;  // syncs the torrents' files before anything claims their data

  // Alert thread only: when all running torrents are looked at next, and the torrents that
  // verified pieces since the last look (looked at a second after it).
  Clock::time_point fNextWatch{};
  Clock::time_point fLastWatch{};
  std::unordered_set<std::uint32_t> fWatchSoon;
  std::size_t fWatchTurn = 0;  // which share of the torrents the next slow round looks at
  // Alert thread only: torrents a peer came to or left since the last tick.
  std::set<lt::torrent_handle> fPeersMoved;

  std::atomic<bool> fStopping{false};
  std::thread fAlertThread;
  bool fClosed = false;
};

}  // namespace rimeflow
