// Putting a torrent's data on disk before anything says it is there (TDataSync, SyncFiles).
#pragma once

// libtorrent 2.0 writes pieces through memory maps: asking it to flush its cache (flush_cache)
// only waits until every write asked before is in the page cache, and a power cut loses what
// the kernel has not written back yet. Resume data and a file shown complete must claim only
// data on disk, so the engine syncs a torrent's files (fdatasync) after such a flush and
// before it writes resume data or shows a file complete.
//
// The syncs run on the engine's own sync thread, one job after another: never on libtorrent's
// network thread, nor on the alert thread (a sync of a large file can take a second on a slow
// disk), nor on the caller's.
//
// RIMEFLOW_DISK_IMAGE=<folder> is for tests that cut the power: before the engine syncs a data
// file it copies the file to "<folder>/<its absolute path>", and after it has written a resume
// file it copies that there too. The folder then holds at most what the disk had (a copy taken
// before a sync holds only data that the sync wrote), which a test reads as the disk after a
// power cut.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rimeflow {

// Writes each file's data to disk. Files that cannot be opened (not created yet, gone) are
// skipped; false when a file could not be synced.
bool SyncFiles(const std::vector<std::string>& paths);

// Copies a file that is on disk into the test's disk image (see above); nothing without one.
void KeepInDiskImage(const std::string& path);

class TDataSync {
 public:
  TDataSync();
  ~TDataSync();

  TDataSync(const TDataSync&) = delete;
  TDataSync& operator=(const TDataSync&) = delete;

  // Runs `job` on the sync thread after the jobs posted before it. Dropped once stopped.
  void Post(std::function<void()> job);
  // Waits until every job posted has run or `deadline` has come; true when none is left.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // Drops the jobs not started and waits for the one running.
  void Stop();

 private:
  void Loop();

  std::mutex fLock;
  std::condition_variable fWake;
  std::condition_variable fIdle;
  std::deque<std::function<void()>> fJobs;
  bool fRunning = false;  // a job is running
  bool fStopping = false;
  std::thread fThread;
};

}  // namespace rimeflow
