/*
 * Runs file syncs away from the caller's thread. TDataSync owns one worker thread that takes
 * posted jobs from a queue strictly in order. SyncFiles opens each path, copies it into the test
 * disk image when one is set, then fdatasyncs it. fLock guards the queue and the fRunning and
 * fStopping flags. fWake wakes the worker on a post or a stop, and fIdle wakes WaitIdle callers
 * when the queue drains.
 */
#include "EngineSync.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace rimeflow {

namespace {

const std::string& DiskImage() {
  // Read once on first use. A value that is not an absolute path counts as no image.
  static const std::string folder = [] {
    const char* text = std::getenv("RIMEFLOW_DISK_IMAGE");
    return std::string(text && *text == '/' ? text : "");
  }();
  return folder;
}

}  // namespace

void KeepInDiskImage(const std::string& path) {
  const std::string& image = DiskImage();
  if (image.empty() || path.empty() || path.front() != '/') return;
  // The counter gives each copy its own temp name, so two threads copying the same path never
  // share a temp file.
  static std::atomic<unsigned> counter{0};
  // substr(1) drops the leading slash so the absolute path nests under the image: "/data/a.bin"
  // with image "/img" becomes "/img/data/a.bin".
  const std::filesystem::path target = std::filesystem::path(image) / path.substr(1);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // Replaced whole, so a reader of the image never meets half a copy.
  std::filesystem::path temp = target;
  temp += ".copy" + std::to_string(counter++);
  if (std::filesystem::copy_file(path, temp, std::filesystem::copy_options::overwrite_existing, ec))
    std::filesystem::rename(temp, target, ec);
  // After a failed copy or rename, the partial temp file is removed so no stray copy stays in the
  // image.
  if (ec) std::filesystem::remove(temp, ec);
}

bool SyncFiles(const std::vector<std::string>& paths) {
  bool ok = true;
  for (const std::string& path : paths) {
    // O_NOFOLLOW refuses a symlink at the path, and O_NONBLOCK keeps a FIFO from blocking the
    // open. A path that cannot be opened does not count as a failure.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    KeepInDiskImage(path);
    int rc = 0;
    do {
      rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    // One failed sync makes the result false, but the remaining files are still synced.
    ok = ok && rc == 0;
    ::close(fd);
  }
  return ok;
}

// The thread starts here and runs Loop at once. fThread is the last member declared, so the mutex,
// conditions and queue already exist when Loop touches them.
TDataSync::TDataSync() : fThread([this] { Loop(); }) {}

TDataSync::~TDataSync() {
  Stop();
}

void TDataSync::Post(std::function<void()> job) {
  {
    std::lock_guard lock(fLock);
    // After Stop the job is dropped silently, without running.
    if (fStopping) return;
    fJobs.push_back(std::move(job));
  }
  fWake.notify_one();
}

bool TDataSync::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(fLock);
  return fIdle.wait_until(lock, deadline, [this] { return fJobs.empty() && !fRunning; });
}

void TDataSync::Stop() {
  {
    std::lock_guard lock(fLock);
    fStopping = true;
    // Queued jobs are discarded unrun; a job already running finishes before join returns.
    fJobs.clear();
  }
  fWake.notify_one();
  if (fThread.joinable()) fThread.join();
}

void TDataSync::Loop() {
  ::pthread_setname_np(::pthread_self(), "rimeflow-sync");
  std::unique_lock lock(fLock);
  for (;;) {
    fWake.wait(lock, [this] { return fStopping || !fJobs.empty(); });
    if (fStopping) break;
    std::function<void()> job = std::move(fJobs.front());
    fJobs.pop_front();
    fRunning = true;
    // The lock is released while the job runs, so Post and WaitIdle are not held up by a slow
    // sync.
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    lock.lock();
    fRunning = false;
    if (fJobs.empty()) fIdle.notify_all();
  }
  // Reset on exit so a WaitIdle after Stop returns true at once.
  fRunning = false;
  fIdle.notify_all();
}

}  // namespace rimeflow
