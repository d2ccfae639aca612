// A real crash in a child process leaves a report file with the trace points in the
// per-user folder. The child is this test program, run again with MT_CRASH_CHILD set.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "common/u_appParams.h"
#include "common/u_wmadExcept.h"
#include "platform/TCrashReport.h"
#include "support/TempHome.h"

// ---- a malloc whose lock the crashed code holds ----
//
// Outside the sanitizer builds (which bring their own allocator) this program's malloc and
// free stand in for the C library's: while gHeapLocked is set, every call waits for ever, as
// a call would when the crash came inside malloc with its lock held.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MT_HEAP_LOCK_TEST 1
#include <unistd.h>

#include <atomic>

extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<bool> gHeapLocked{false};
void WaitIfLocked() {
  while (gHeapLocked.load()) ::pause();
}
}  // namespace

extern "C" void* malloc(size_t aSize) {
  WaitIfLocked();
  return __libc_malloc(aSize);
}
extern "C" void free(void* aPtr) {
  WaitIfLocked();
  __libc_free(aPtr);
}
extern "C" void* calloc(size_t aCount, size_t aSize) {
  WaitIfLocked();
  return __libc_calloc(aCount, aSize);
}
extern "C" void* realloc(void* aPtr, size_t aSize) {
  WaitIfLocked();
  return __libc_realloc(aPtr, aSize);
}
#endif

namespace {

// ---- the child's side ----

// A real invalid write, hidden from UBSan's null check so that the crash reaches the signal
// handler in sanitizer builds too.
__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

// Endless recursion that the compiler can neither fold into a loop nor see through.
volatile int gDepthLimit = 1 << 30;
__attribute__((noinline, no_sanitize("undefined"))) int Recurse(int aDepth) {
  volatile char frame[16 * 1024];
  frame[aDepth % sizeof(frame)] = char(aDepth);
  if (aDepth > gDepthLimit) return 0;
  return Recurse(aDepth + 1) + frame[(aDepth * 7) % sizeof(frame)];
}

TEST(CrashChild, Body) {
  const QByteArray mode = qgetenv("MT_CRASH_CHILD");
  if (mode.isEmpty()) GTEST_SKIP() << "only runs as the crashing child";
  qputenv("XDG_CONFIG_HOME", qgetenv("MT_CRASH_CONFIG"));
  InstallCrashHandlers();
  AppParams = new twAppParams({"/opt/morvane/MorvaneTorrent"}, 0, 0, 3, "MorvaneTorrent", "ini", "std", true);
  wTrace->SetPt("wLVL0", "Init_1", false);
  wTrace->SetPt("wLVL_Add", "b_AddNewTorrent", false);
  wTrace->SetPt("wLVL_Gone", "x", false);
  wTrace->DeletePt("wLVL_Gone");
  wTrace->SetPt("wLVL0", "a_Init", true);
  wTrace->SetBugReportName("MorvaneTorrent|3.0.28|tester|2024-01-01 10:00:00");
  if (mode == "segv") {
    WriteThroughNull();
  } else if (mode == "heap-locked") {
#ifdef MT_HEAP_LOCK_TEST
    gHeapLocked = true;
#endif
    WriteThroughNull();
  } else if (mode == "throw") {
    std::thread([] { throw std::runtime_error("Worker failed. Nothing saved."); }).join();
  } else if (mode == "overflow") {
    // A worker thread, as the program starts them, whose stack runs out.
    std::thread([] {
      TCrashThreadGuard crashGuard;
      Recurse(0);
    }).join();
  }
  FAIL() << "the child should have died";
}

// ---- the parent's side ----

struct ChildRow {
  const char* name;
  const char* mode;
  const char* exceptionClass;
  const char* message;  // the start of the tidied message as written
};

class CrashChildTest : public ::testing::TestWithParam<ChildRow> {};

TEST_P(CrashChildTest, LeavesAReportWithTheTracePoints) {
#ifndef MT_HEAP_LOCK_TEST
  if (std::string(GetParam().mode) == "heap-locked") GTEST_SKIP() << "the sanitizer owns malloc here";
#endif
  const QString config = mttest::MakeTempDir("crash-config");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MT_CRASH_CHILD", GetParam().mode);
  env.insert("MT_CRASH_CONFIG", config);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashChild.Body"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

  const QDir folder(config + "/MorvaneTorrent");
  const QStringList reports = folder.entryList({"bugreport-*.txt"}, QDir::Files);
  ASSERT_EQ(reports.size(), 1) << child.readAllStandardError().toStdString();
  QFile file(folder.filePath(reports[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());

  EXPECT_TRUE(text.contains(QString("exception class: ") + GetParam().exceptionClass)) << text.toStdString();
  EXPECT_TRUE(text.contains("fatal: yes"));
  const qsizetype first = text.indexOf("wLVL0: a_Init");
  const qsizetype second = text.indexOf("wLVL_Add: b_AddNewTorrent");
  EXPECT_GE(first, 0) << text.toStdString();
  EXPECT_GT(second, first) << "points in the order of their creation";
  EXPECT_FALSE(text.contains("wLVL_Gone"));
  EXPECT_TRUE(text.contains(QString("\nmessage:\n") + GetParam().message)) << text.toStdString();
  EXPECT_TRUE(text.contains("subject: MorvaneTorrent|3.0.28|tester|2024-01-01 10:00:00"));
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashChildTest,
                         ::testing::Values(ChildRow{"NullPointerWrite", "segv", "EAccessViolation",
                                                    "Access violation at address 0x0 (SIGSEGV).\r\n"
                                                    "(class:EAccessViolation)"},
                                           ChildRow{"ExceptionLeavingAThread", "throw", "std::runtime_error",
                                                    "Worker failed.\r\nNothing saved.\r\n"},
                                           ChildRow{"StackOverflowOnAWorker", "overflow", "EAccessViolation",
                                                    "Access violation at address 0x"},
                                           // The crash comes while malloc's lock is held: the
                                           // report is still written, at once.
                                           ChildRow{"CrashWithTheHeapLocked", "heap-locked",
                                                    "EAccessViolation",
                                                    "Access violation at address 0x0 (SIGSEGV).\r\n"
                                                    "(class:EAccessViolation)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
