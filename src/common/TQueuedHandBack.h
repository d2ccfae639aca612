// A result handed from a worker thread to an object's thread through Qt's event queue, told
// to the thread sanitizer as ordered.
//
// The queue orders the two sides by its own lock, a futex inside Qt that the sanitizer does
// not see (Qt is not built with it): without a word, everything the worker wrote before the
// hand-back and everything the receiver then reads would look like a race. So the call
// carries its own mark: moving it into Qt's queued call (the worker's last write into that
// call) releases, running it on the receiving thread first acquires, both on the address of
// the call's own copy; the end of the run releases again for whoever frees the call.
// Outside a thread-sanitizer build the marks are empty.
//
//   PostHandBack(this, [self, r = std::move(r)] { ... });   // instead of
//   QMetaObject::invokeMethod(this, [...] { ... }, Qt::QueuedConnection);
//   RunHandBackAndWait(this, [...] { ... });                // Qt::BlockingQueuedConnection
#pragma once

#include <type_traits>
#include <utility>

#include <QMetaObject>
#include <QObject>

#if defined(__SANITIZE_THREAD__)
#define MT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MT_TSAN 1
#endif
#endif

#if defined(MT_TSAN)
extern "C" void __tsan_acquire(void* aAddr);
extern "C" void __tsan_release(void* aAddr);
#define MT_TSAN_ACQUIRE(aAddr) __tsan_acquire(const_cast<void*>(static_cast<const void*>(aAddr)))
#define MT_TSAN_RELEASE(aAddr) __tsan_release(const_cast<void*>(static_cast<const void*>(aAddr)))
#else
#define MT_TSAN_ACQUIRE(aAddr) static_cast<void>(aAddr)
#define MT_TSAN_RELEASE(aAddr) static_cast<void>(aAddr)
#endif

template <typename F>
class TQueuedHandBack {
 public:
  explicit TQueuedHandBack(F aWork) : fWork(std::move(aWork)) {}
  TQueuedHandBack(TQueuedHandBack&& aOther) noexcept(std::is_nothrow_move_constructible_v<F>)
      : fWork(std::move(aOther.fWork)) {
    MT_TSAN_RELEASE(this);
  }
  // Qt may free the call on the calling thread once the receiving one has run it (a
  // blocking call does): that freeing comes after the run.
  ~TQueuedHandBack() { MT_TSAN_ACQUIRE(this); }
  TQueuedHandBack(const TQueuedHandBack&) = delete;
  TQueuedHandBack& operator=(const TQueuedHandBack&) = delete;
  TQueuedHandBack& operator=(TQueuedHandBack&&) = delete;

  void operator()() {
    MT_TSAN_ACQUIRE(this);
    fWork();
    MT_TSAN_RELEASE(this);
  }

 private:
  F fWork;
};

// Runs aWork on aContext's thread from its event loop (a queued call); dropped when aContext
// is gone by then. False when it could not be posted.
template <typename F>
bool PostHandBack(QObject* aContext, F aWork) {
  return QMetaObject::invokeMethod(aContext, TQueuedHandBack<F>(std::move(aWork)), Qt::QueuedConnection);
}

// The same, waiting until aWork has run there (a blocking queued call): what aWork wrote is
// then ordered before the caller goes on. Never call it from aContext's own thread.
template <typename F>
bool RunHandBackAndWait(QObject* aContext, F aWork) {
  char ran = 0;
  auto step = [&aWork, &ran] {
    aWork();
    MT_TSAN_RELEASE(&ran);
  };
  const bool posted = QMetaObject::invokeMethod(aContext, TQueuedHandBack<decltype(step)>(std::move(step)),
                                                Qt::BlockingQueuedConnection);
  MT_TSAN_ACQUIRE(&ran);
  return posted;
}
