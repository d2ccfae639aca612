/*
 * Checks that TTerminationSignal turns SIGTERM, SIGINT, SIGHUP and a session end into EndRequested
 * emissions that come later, one per request, on the main thread. The fixture connects
 * EndRequested to a lambda that records each emission in FRequests, so every test raises or
 * requests first and then waits on the event loop. Other tests check that a second object does not
 * install while the first is alive, and that destroying an object puts back the handlers it
 * replaced.
 */
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include "platform/TTerminationSignal.h"

namespace {

// One EndRequested emission; onMainThread says whether the slot ran on the application's thread.
struct TRequest {
  TTerminationSignal::TReason reason;
  int signal;
  bool onMainThread;
};

class TerminationSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(&FTerm, &TTerminationSignal::EndRequested, &FTerm,
                     [this](TTerminationSignal::TReason aReason, int aSignal) {
                       FRequests.push_back({aReason, aSignal, QThread::currentThread() == qApp->thread()});
                     });
  }

  TTerminationSignal FTerm;
  std::vector<TRequest> FRequests;
};

class TerminationSignalBySignal : public TerminationSignalTest, public ::testing::WithParamInterface<int> {};

// The handler only queues: the request reaches the program on the main thread, from its
// event loop, once per signal.
TEST_P(TerminationSignalBySignal, BecomesOneQueuedRequest) {
  ASSERT_TRUE(FTerm.Installed());
  // raise returns only after the handler has run, so the empty check on the next line shows that
  // the handler did not emit directly.
  ASSERT_EQ(::raise(GetParam()), 0);
  EXPECT_TRUE(FRequests.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FRequests.empty(); }, 10000));
  // The extra wait lets a duplicate emission arrive, so the size check can catch it.
  QTest::qWait(50);
  ASSERT_EQ(FRequests.size(), 1u);
  EXPECT_EQ(FRequests[0].reason, TTerminationSignal::TReason::Signal);
  EXPECT_EQ(FRequests[0].signal, GetParam());
  EXPECT_TRUE(FRequests[0].onMainThread);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalBySignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& aInfo) { return std::string(sigabbrev_np(aInfo.param)); });

TEST_F(TerminationSignalTest, SessionEndIsQueuedToo) {
  FTerm.RequestEnd(TTerminationSignal::TReason::SessionEnd);
  EXPECT_TRUE(FRequests.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FRequests.empty(); }, 10000));
  EXPECT_EQ(FRequests[0].reason, TTerminationSignal::TReason::SessionEnd);
  // A session end carries no signal number, so it reports 0.
  EXPECT_EQ(FRequests[0].signal, 0);
}

TEST_F(TerminationSignalTest, SignalsInABurstAreAllDelivered) {
  // All three signals are raised before the event loop runs, and each must still give its own
  // request.
  for (int i = 0; i < 3; ++i) ::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FRequests.size() >= 3; }, 10000));
  QTest::qWait(50);
  EXPECT_EQ(FRequests.size(), 3u);
}

TEST_F(TerminationSignalTest, ASecondObjectLeavesTheFirstInCharge) {
  {
    // While FTerm holds the handlers this object does not install, and destroying it must not take
    // them from FTerm.
    TTerminationSignal second;
    EXPECT_FALSE(second.Installed());
  }
  ::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FRequests.empty(); }, 10000));
}

// What was there before comes back, so nothing is left pointing at a closed pipe.
extern "C" void CountingHandler(int) {}

// A handler is installed before the object exists. The check at 274 shows the object replaced it,
// and after destruction CountingHandler is back.
TEST(TerminationSignalLifetime, PutsBackTheHandlersItFound) {
  struct sigaction mine {
  }, before[3], now{};
  mine.sa_handler = CountingHandler;
  sigemptyset(&mine.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(TTerminationSignal::kSignals[i], &mine, &before[i]);
  {
    TTerminationSignal term;
    ASSERT_TRUE(term.Installed());
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_NE(now.sa_handler, &CountingHandler);
  }
  for (int i = 0; i < 3; ++i) {
    ::sigaction(TTerminationSignal::kSignals[i], &before[i], &now);
    EXPECT_EQ(now.sa_handler, &CountingHandler) << TTerminationSignal::kSignals[i];
  }
}

}  // namespace
