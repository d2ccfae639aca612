// One memory pool for all threads: threads that allocate after UseOneMemoryPool share the
// main thread's pool, where without it each one gets a pool of its own. Each case runs in a
// fresh process (a death-test child started anew), where no other test has made pools yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/TFreeMemory.h"

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// The pools the C library has made so far ("<heap nr=" entries of malloc_info).
int PoolCount() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// Four threads, all running at once, that each keep a few small blocks, as the program's
// threads keep a torrent's records (a thread that has ended hands its pool to the next one);
// exits 0 when the pools then number aExpected (or more, for aAtLeast).
void AllocateOnThreadsAndExit(bool aOnePool, int aExpected, bool aAtLeast) {
  if (aOnePool) UseOneMemoryPool();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> kept(kThreads);
  std::latch allAllocated(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&kept, &allAllocated, t] {
      for (int i = 0; i < 100; ++i) kept[static_cast<std::size_t>(t)].emplace_back(100, 'x');
      allAllocated.arrive_and_wait();
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int pools = PoolCount();
  std::fprintf(stderr, "pools: %d\n", pools);
  std::exit(aAtLeast ? (pools >= aExpected ? 0 : 1) : (pools == aExpected ? 0 : 1));
}

class OneMemoryPool : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A pool count chosen through the environment is the user's, and the case would not
    // say anything about ours.
    if (std::getenv("MALLOC_ARENA_MAX") || std::getenv("GLIBC_TUNABLES"))
      GTEST_SKIP() << "the environment chooses the pool count";
  }
};

TEST_F(OneMemoryPool, ThreadsShareTheMainThreadsPool) {
  EXPECT_EXIT(AllocateOnThreadsAndExit(true, 1, false), testing::ExitedWithCode(0), "");
}

TEST_F(OneMemoryPool, WithoutItEachThreadHasItsOwn) {
  // What the case above would see had the call no effect.
  EXPECT_EXIT(AllocateOnThreadsAndExit(false, 5, true), testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
