// Trace points, their debugger echo, the tidied message, the repeat rule and the guard
// that keeps the crash handler from waiting on a store held by the crashing thread.
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <thread>

#include <QLocale>

#include "common/u_appParams.h"
#include "common/u_wmadExcept.h"
#include "platform/TCrashReport.h"
#include "platform/TDebugOutput.h"
#include "support/TempHome.h"

// Readable QString values in failure messages.
void PrintTo(const QString& aText, std::ostream* aOs) {
  *aOs << '"' << aText.toStdString() << '"';
}

namespace {

class RecordingOutput : public TDebugOutput {
 public:
  void Output(const QString& aLine) override { lines << aLine; }
  QStringList lines;
};

QStringList Names(const twTrace& aTrace) {
  QStringList names;
  for (const auto& pt : aTrace.Points()) names << pt.trName + "=" + pt.trValue;
  return names;
}

// Names are case-sensitive, so "wlvl0" is a separate point from "wLVL0". A later SetPt on an
// existing name changes its value in place and leaves it in its slot, while a new name is appended
// after all the others.
TEST(TraceStore, NewNamesGoBehindAndUpdatesKeepTheirPlace) {
  twTrace trace;
  trace.SetPt("wLVL0", "Init_1", false);
  trace.SetPt("wLVL_Add", "b_AddNewTorrent", false);
  trace.SetPt("wlvl0", "other case", false);
  trace.SetPt("wLVL0", "a_Init", true);
  EXPECT_EQ(Names(trace), (QStringList{"wLVL0=a_Init", "wLVL_Add=b_AddNewTorrent", "wlvl0=other case"}));
  const twTracePoint p = trace.GetPtFromName("wLVL0");
  // Situation counts how often the name was set: "Init_1" and then "a_Init" make 2. The log regime
  // follows the flag of the most recent call, which was true.
  EXPECT_EQ(p.trSituation, 2);
  EXPECT_EQ(p.trLogRegime, 1);
  EXPECT_EQ(trace.GetPtFromName("wlvl0").trLogRegime, 0);
  // Looking up an absent name does not fail; it returns a default point with situation 0 and an
  // empty name.
  EXPECT_EQ(trace.GetPtFromName("missing").trSituation, 0);
  EXPECT_TRUE(trace.GetPtFromName("missing").trName.isEmpty());

  trace.DeletePt("wLVL0");
  // Deleting a name that is not stored leaves the store as it was.
  trace.DeletePt("not there");
  EXPECT_EQ(Names(trace), (QStringList{"wLVL_Add=b_AddNewTorrent", "wlvl0=other case"}));
}

// Only changes made while DebugRegime is 1 are echoed. Each echo shows the point's situation count
// (1, 2, 3), and a deletion shows "X" with the last value. The second deletion finds nothing and
// adds no line, which is why exactly four lines are expected.
TEST(TraceStore, EchoesEveryChangeOnlyInDebugRegime) {
  const QLocale saved;
  // The default locale is pinned so the expected text, including the time, does not depend on the
  // machine running the test; the saved locale is restored afterwards.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  RecordingOutput out;
  // The recorder must be detached again (set to nullptr) before it goes out of scope, since the
  // echo keeps a pointer to it.
  SetDebugOutput(&out);
  twTrace trace;
  trace.SetPt("LVL_REGIME", "HOME", false);
  EXPECT_TRUE(out.lines.isEmpty());
  trace.DebugRegime = 1;
  trace.SetPt("wLVL_Add", "b_AddNewTorrent", false);
  trace.SetPt("wLVL_Add", "b_Step", false);
  trace.SetPt("wLVL_Add", "a_Step", true);
  trace.DeletePt("wLVL_Add");
  trace.DeletePt("wLVL_Add");
  SetDebugOutput(nullptr);
  QLocale::setDefault(saved);
  // ASSERT stops the test before the lines are indexed if the count is wrong.
  ASSERT_EQ(out.lines.size(), 4);
  EXPECT_EQ(out.lines[0], "wTrace> Pt(1): wLVL_Add=b_AddNewTorrent(0:00:00)");
  EXPECT_EQ(out.lines[1], "wTrace> Pt(2): wLVL_Add=b_Step(0:00:00)");
  EXPECT_EQ(out.lines[2], "wTrace> Pt(3): wLVL_Add=a_Step(0:00:00)");
  EXPECT_EQ(out.lines[3], "wTrace> Pt(X): wLVL_Add=a_Step(0:00:00)");
}

TEST(TraceStore, LogTextOfAPoint) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  twTrace trace;
  // The third field is the time in milliseconds: 5000 ms prints as 0:00:05. A situation of 0
  // prints as "_".
  twTracePoint pt{"wLVL1", "b_Exit", 5000, 0, 0};
  EXPECT_EQ(trace.TracePointToLogStr(1, pt), "wTrace> Pt(_): wLVL1=b_Exit(0:00:05)");
  // 25 h plus 61 s is 90,061,000 ms. It prints as 1:01:01, so the hours are taken modulo 24.
  pt.trTime = 25LL * 3600 * 1000 + 61000;  // hours wrap after a day
  pt.trSituation = 7;
  EXPECT_EQ(trace.TracePointToLogStr(1, pt), "wTrace> Pt(7): wLVL1=b_Exit(1:01:01)");
  // Regime 0 yields an empty string whatever the point holds.
  EXPECT_EQ(trace.TracePointToLogStr(0, pt), "");
  QLocale::setDefault(saved);
}

// One tidying case. The name becomes the test suffix; message and class are the inputs, and tidied
// is the exact expected result.
struct TidyRow {
  const char* name;
  const char* message;
  const char* cls;
  const char* tidied;
};

class TidyTest : public ::testing::TestWithParam<TidyRow> {};

// Each ". " boundary ends a line with "\r\n", and a missing final full stop is added. Trailing
// blanks are dropped, and a "\n" inside a piece stays. Only EAccessViolation gets "(class:...)"
// appended, with no line break after it. An empty message yields just that class note, or nothing
// for other classes.
TEST_P(TidyTest, SentencesOnePerLine) {
  EXPECT_EQ(TidyExceptMessage(QString::fromUtf8(GetParam().message), GetParam().cls),
            QString::fromUtf8(GetParam().tidied));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TidyTest,
    ::testing::Values(
        TidyRow{"TwoSentencesAccessViolation", "A. B.", "EAccessViolation",
                "A.\r\nB.\r\n(class:EAccessViolation)"},
        TidyRow{"TwoSentencesOtherClass", "A. B.", "EConvertError", "A.\r\nB.\r\n"},
        TidyRow{"NoSentenceEnd", "List index out of bounds (5)", "EListError",
                "List index out of bounds (5).\r\n"},
        TidyRow{"NoSentenceEndAccessViolation", "List index out of bounds (5)", "EAccessViolation",
                "List index out of bounds (5).\r\n(class:EAccessViolation)"},
        TidyRow{"EmptyAccessViolation", "", "EAccessViolation", "(class:EAccessViolation)"},
        TidyRow{"EmptyOtherClass", "", "std::runtime_error", ""},
        TidyRow{"TrailingBlanksAndFullStop", "Disk full. Try again.\t\n", "", "Disk full.\r\nTry again.\r\n"},
        TidyRow{"LineBreaksInsidePiecesStay", "one\ntwo. three", "", "one\ntwo.\r\nthree.\r\n"},
        TidyRow{"RussianText", "Ошибка чтения. Повторите", "", "Ошибка чтения.\r\nПовторите.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The repeat rule with a clock the test moves.
qint64 gNow = 0;
// Gives HandleException a seconds clock that the test sets through the global gNow.
qint64 TestClock() {
  return gNow;
}

// Repeats are timed against the previous exception, not the first, with an interval of 5 s. At 100
// the report is sent. At 103 (3 s later) it is not, and at 107 (4 s after 103) it is not either,
// although that is 7 s after the first. At 117 (10 s later) it is sent again, and a second
// exception at 117 (0 s) is not.
TEST(CrashHandler, QuickRepeatsAreNotSentOnTheirOwn) {
  twTrace trace;
  trace.SetSecondsClock(&TestClock);
  struct Step {
    qint64 at;
    bool autoSend;
  };
  // First on; 3 s later off; 4 s after that off (the stamp moves every time); 10 s later on.
  const Step steps[] = {{100, true}, {103, false}, {107, false}, {117, true}, {117, false}};
  for (const Step& s : steps) {
    gNow = s.at;
    TCrashException e;
    // Cleared before each call so that the check sees only what the handler decided.
    e.AutoSend = false;
    trace.HandleException(e);
    EXPECT_EQ(e.AutoSend, s.autoSend) << "at " << s.at;
  }
  EXPECT_EQ(trace.RepeatInterval(), 5);
  EXPECT_FALSE(trace.SendRepeated());
}

// A header field that already exists keeps its slot and takes the point's current value, so the
// stale "wLVL_Add" becomes "b_AddNewTorrent". Points not yet in the header are appended. The first
// exception handled by a fresh store is sent automatically.
TEST(CrashHandler, PutsThePointsIntoTheHeaderInCreationOrderAndTidiesTheMessage) {
  twTrace trace;
  trace.SetPt("wLVL0", "Init_1", false);
  trace.SetPt("wLVL_Add", "b_AddNewTorrent", false);
  trace.SetPt("wLVL0", "a_Init", false);
  TCrashException e;
  e.SetHeaderField("exception class", "EAccessViolation");
  e.SetHeaderField("wLVL_Add", "stale");
  e.ExceptClass = "EAccessViolation";
  e.ExceptMessage = "Access violation. Read of address 0.";
  trace.HandleException(e);
  // Three entries: the preset class field, the overwritten "wLVL_Add" and the appended "wLVL0".
  ASSERT_EQ(e.BugReportHeader.size(), 3);
  EXPECT_EQ(e.BugReportHeader[1], (QPair<QString, QString>{"wLVL_Add", "b_AddNewTorrent"}));
  EXPECT_EQ(e.BugReportHeader[2], (QPair<QString, QString>{"wLVL0", "a_Init"}));
  EXPECT_EQ(e.ExceptMsg, "Access violation.\r\nRead of address 0.\r\n(class:EAccessViolation)");
  EXPECT_TRUE(e.AutoSend);
}

// An echo that "crashes": the handler runs on the thread that holds the store.
class CrashingOutput : public TDebugOutput {
 public:
  // Runs from inside SetPt's echo, so HandleException is called on the thread that is holding the
  // store. It keeps the "trace points" header field for the test to check.
  explicit CrashingOutput(twTrace& aTrace) : trace(aTrace) {}
  void Output(const QString&) override {
    TCrashException e;
    trace.HandleException(e);
    header = e.HeaderField("trace points");
  }
  twTrace& trace;
  QString header;
};

// SetPt runs on its own thread and the wait is bounded at 30 s, so a handler that blocks on its
// own thread's lock shows up as a failure rather than a hung run. The handler must give up and
// mark the points as unavailable.
TEST(CrashHandler, ACrashInsideSetPtDoesNotWaitForTheStore) {
  twTrace trace;
  trace.DebugRegime = 1;
  CrashingOutput out(trace);
  SetDebugOutput(&out);
  auto done = std::async(std::launch::async, [&] { trace.SetPt("wLVL_Add", "b_AddNewTorrent", false); });
  const bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  SetDebugOutput(nullptr);
  ASSERT_TRUE(finished) << "the handler waited on its own thread's lock";
  EXPECT_EQ(out.header, "unavailable (store busy)");
}

// An echo that stalls on the main thread while another thread crashes.
class StallingOutput : public TDebugOutput {
 public:
  // Signals that the holder thread is inside SetPt's echo, with the store held, and then blocks
  // until the test releases it.
  void Output(const QString&) override {
    entered.set_value();
    release.get_future().wait();
  }
  std::promise<void> entered, release;
};

// The main thread waits until the holder is stalled inside SetPt, then handles an exception while
// the store is still held. The handler's wait must be short enough that HandleException returns
// before the release.
TEST(CrashHandler, AStoreHeldByAnotherThreadIsWaitedForOnlyBriefly) {
  twTrace trace;
  trace.DebugRegime = 1;
  StallingOutput out;
  SetDebugOutput(&out);
  std::thread holder([&] { trace.SetPt("wLVL0", "busy", false); });
  out.entered.get_future().wait();
  TCrashException e;
  trace.HandleException(e);  // returns although the store stays held
  // Release only after the handler has returned; otherwise the holder never leaves SetPt and join
  // would block.
  out.release.set_value();
  holder.join();
  SetDebugOutput(nullptr);
  EXPECT_EQ(e.HeaderField("trace points"), "unavailable (store busy)");
}

// The registered handler on the real report path, with a writer that keeps the report.
class KeepingWriter : public TCrashReportWriter {
 public:
  // Keeps a copy of every report that reaches the writer, and returns "kept" as the write result.
  QString Write(const TCrashException& aException) override {
    kept.push_back(aException);
    return "kept";
  }
  std::vector<TCrashException> kept;
};

// Runs on the program's global wTrace and the real CatchAndReport path. A thrown exception makes
// CatchAndReport return false and produce one report. That report holds the class name, the
// current points, the tidied message, the subject set with SetBugReportName, the folder from
// AppParams->userPath, and Fatal false.
TEST(CrashHandler, ReportsFromCaughtExceptionsCarryPointsSubjectAndFolder) {
  ASSERT_NE(wTrace, nullptr);
  KeepingWriter writer;
  SetCrashReportWriter(&writer);
  // AppParams is set because the report folder is read from it; it is deleted at the end.
  AppParams = new twAppParams({"/x/MorvaneTorrent"}, 0, 0, 3, "MorvaneTorrent", "ini", "std", true);
  wTrace->SetPt("wLVL_Sett", "b_Open", false);
  wTrace->SetBugReportName("MorvaneTorrent|3.0.28|user|2024-01-01 10:00:00");
  const bool ok = CatchAndReport([] { throw std::runtime_error("Bad value. Check settings."); });
  // The global point and the writer are removed before the checks, so later tests see neither of
  // them.
  wTrace->DeletePt("wLVL_Sett");
  SetCrashReportWriter(nullptr);

  EXPECT_FALSE(ok);
  ASSERT_EQ(writer.kept.size(), 1u);
  const TCrashException& e = writer.kept[0];
  EXPECT_EQ(e.ExceptClass, "std::runtime_error");
  EXPECT_EQ(e.HeaderField("wLVL_Sett"), "b_Open");
  EXPECT_EQ(e.ExceptMsg, "Bad value.\r\nCheck settings.\r\n");
  EXPECT_EQ(e.MailSubject, "MorvaneTorrent|3.0.28|user|2024-01-01 10:00:00");
  EXPECT_EQ(e.ReportFolder, AppParams->userPath);
  EXPECT_FALSE(e.Fatal);
  delete AppParams;
  AppParams = nullptr;
}

}  // namespace
