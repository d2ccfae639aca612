/*
 * Turns termination signals and the session manager's commit-data request into queued EndRequested
 * emissions. The signal handler writes the signal number as one byte into a non-blocking
 * self-pipe; a socket notifier on its read end wakes ReadPipe on the event loop, which emits once
 * per byte. A global flag lets one living object at a time own the pipe and handlers, and the
 * destructor restores the saved handlers and clears the flag.
 */
#include "platform/TTerminationSignal.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QSessionManager>
#include <QSocketNotifier>

namespace {

constexpr int kSignalCount = int(std::size(TTerminationSignal::kSignals));

// The self-pipe: the handler only writes the signal's number into it; the event loop reads.
int gPipe[2] = {-1, -1};
std::atomic<bool> gInUse{false};
struct sigaction gPrevious[kSignalCount];

// Touches only write() and errno; errno is put back so the interrupted code sees its own value.
extern "C" void OnTerminationSignal(int aSignal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(aSignal);
  // A full pipe already holds enough requests; the byte may be dropped.
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TTerminationSignal::TTerminationSignal(QObject* aParent) : QObject(aParent) {
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // The session manager waits for this call to return: the end runs on the next turn.
    connect(gui, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { RequestEnd(TReason::SessionEnd); });
  }

  // A second object returns here with FInstalled false, yet keeps the session-end connection made
  // above.
  if (gInUse.exchange(true)) return;
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gPipe[0] = gPipe[1] = -1;
    gInUse = false;
    return;
  }
  FNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TTerminationSignal::ReadPipe);

  // gPrevious[i] keeps the earlier handler of kSignals[i], so the destructor can put each back.
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kSignals[i], &sa, &gPrevious[i]);
  }
  FInstalled = true;
}

TTerminationSignal::~TTerminationSignal() {
  if (!FInstalled) return;
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  delete FNotifier;
  FNotifier = nullptr;
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gInUse = false;
}

void TTerminationSignal::RequestEnd(TReason aReason, int aSignal) {
  QMetaObject::invokeMethod(
      this, [this, aReason, aSignal] { emit EndRequested(aReason, aSignal); }, Qt::QueuedConnection);
}

void TTerminationSignal::ReadPipe() {
  unsigned char bytes[32];
  ssize_t count;
  // The loop drains every pending byte and stops once read finds the pipe empty or fails; two
  // queued SIGTERMs give two emissions.
  while ((count = ::read(gPipe[0], bytes, sizeof bytes)) > 0)
    for (ssize_t i = 0; i < count; ++i) emit EndRequested(TReason::Signal, int(bytes[i]));
}
