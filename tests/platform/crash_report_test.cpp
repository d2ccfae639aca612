// The crash-report layer without a real crash: header fields, the handler, the writer
// fake, the report file and the repeat rule's effect on what is kept.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "platform/TCrashReport.h"
#include "platform/TFolderBrowser.h"
#include "support/TempHome.h"

namespace {

// A writer fake that keeps a copy of every exception handed to it and answers "kept", so a test
// sees both what reached the writer and that ReportException passes the writer's answer back.
class KeepingWriter : public TCrashReportWriter {
 public:
  QString Write(const TCrashException& aException) override {
    kept.push_back(aException);
    return QStringLiteral("kept");
  }
  std::vector<TCrashException> kept;
};

// Copied into AutoSend by the handler below; SetUp resets it to true and a test may change it
// before reporting.
bool gAutoSend = true;
// Marks each report it sees, so a test can tell that the handler ran before the writer got the
// exception: one extra header field, ExceptMsg prefixed with "shown: ", AutoSend taken from
// gAutoSend.
void MarkingHandler(TCrashException& e) {
  e.SetHeaderField("point", "value");
  e.ExceptMsg = "shown: " + e.ExceptMessage;
  e.AutoSend = gAutoSend;
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCrashReportWriter(&writer_);
    RegisterCrashHandler(&MarkingHandler);
    gAutoSend = true;
  }
  // Writer, handler, subject and folder are cleared again so that tests that follow, including
  // those without this fixture, don't inherit them.
  void TearDown() override {
    SetCrashReportWriter(nullptr);
    RegisterCrashHandler(nullptr);
    SetCrashReportSubject(QString());
    SetCrashReportFolder(QString());
  }
  KeepingWriter writer_;
};

// A callable that returns normally gives true and no report; one that throws gives false and
// exactly one report, with the class in both the field and the header, "fatal: no" and the subject
// set beforehand.
TEST_F(CrashReportTest, CatchAndReportStopsTheExceptionAndReportsIt) {
  SetCrashReportSubject("MorvaneTorrent|1.0|u|t");
  EXPECT_TRUE(CatchAndReport([] {}));
  EXPECT_TRUE(writer_.kept.empty());
  EXPECT_FALSE(CatchAndReport([] { throw std::invalid_argument("bad"); }));
  ASSERT_EQ(writer_.kept.size(), 1u);
  const TCrashException& e = writer_.kept[0];
  EXPECT_EQ(e.ExceptClass, "std::invalid_argument");
  EXPECT_EQ(e.ExceptMessage, "bad");
  EXPECT_EQ(e.HeaderField("exception class"), "std::invalid_argument");
  EXPECT_EQ(e.HeaderField("fatal"), "no");
  EXPECT_EQ(e.HeaderField("point"), "value");
  EXPECT_EQ(e.ExceptMsg, "shown: bad");
  EXPECT_EQ(e.MailSubject, "MorvaneTorrent|1.0|u|t");
}

// A thrown value that isn't a standard exception still reaches the writer, with its type name as
// class and a fixed message.
TEST_F(CrashReportTest, NonStandardExceptionsAreReportedToo) {
  EXPECT_FALSE(CatchAndReport([] { throw 42; }));
  ASSERT_EQ(writer_.kept.size(), 1u);
  EXPECT_EQ(writer_.kept[0].ExceptClass, "int");
  EXPECT_EQ(writer_.kept[0].ExceptMessage, "unknown exception");
}

// With AutoSend off, the non-fatal report returns "" and the writer never sees it; the same report
// made fatal is written and carries "repeat: yes".
TEST_F(CrashReportTest, AQuickRepeatIsKeptOnlyWhenFatal) {
  gAutoSend = false;
  EXPECT_EQ(ReportException("E", "again", false), "");
  EXPECT_TRUE(writer_.kept.empty());
  EXPECT_EQ(ReportException("E", "again", true), "kept");
  ASSERT_EQ(writer_.kept.size(), 1u);
  EXPECT_EQ(writer_.kept[0].HeaderField("repeat"), "yes");
}

// Fields keep their order: setting "a" again changes entry 0 rather than adding a third, and an
// absent field reads as "".
TEST(CrashReportHeader, SettingAFieldTwiceReplacesItInPlace) {
  TCrashException e;
  e.SetHeaderField("a", "1");
  e.SetHeaderField("b", "2");
  e.SetHeaderField("a", "3");
  ASSERT_EQ(e.BugReportHeader.size(), 2);
  EXPECT_EQ(e.BugReportHeader[0].first, "a");
  EXPECT_EQ(e.BugReportHeader[0].second, "3");
  EXPECT_EQ(e.HeaderField("missing"), "");
}

// Folder and subject are cleared before the assertions, so a failing ASSERT can't leave them set
// for later tests.
TEST(CrashReportFile, IsWrittenIntoTheReportFolder) {
  RegisterCrashHandler(nullptr);
  const QString folder = mttest::MakeTempDir("reports") + "/MorvaneTorrent";
  SetCrashReportFolder(folder);
  SetCrashReportSubject("subject line");
  const QString file = ReportException("EAccessViolation", "Boom", false);
  SetCrashReportFolder(QString());
  SetCrashReportSubject(QString());
  ASSERT_FALSE(file.isEmpty());
  EXPECT_TRUE(file.startsWith(folder + "/bugreport-"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains("exception class: EAccessViolation\n"));
  EXPECT_TRUE(text.contains("exception message: Boom\n"));
  EXPECT_TRUE(text.contains("\nmessage:\nBoom\n"));
  EXPECT_TRUE(text.endsWith("subject: subject line\n"));
}

// The fatal signal's report is put together by hand inside the handler: it reads as the
// ordinary report does, with the prepared trace lines and subject and the local time.
TEST(FatalReport, IsLaidOutAsTheOrdinaryReportWithThePreparedParts) {
  InstallCrashHandlers();
  SetFatalReportTrace("wLVL0: a_Init\nwLVL_Add: b_Добавление\n");
  SetCrashReportSubject("MorvaneTorrent|3.0.28|tester");
  // The stamp read back must lie between these two readings: for example before 12:00:00.100 and
  // after 12:00:00.105 admit only 100 to 105 ms.
  const QDateTime before = QDateTime::currentDateTime();
  const QString text = QString::fromUtf8(FatalReportTextForTest(SIGSEGV, reinterpret_cast<void*>(0x1f40)));
  const QDateTime after = QDateTime::currentDateTime();
  SetCrashReportSubject(QString());
  SetFatalReportTrace({});

  EXPECT_TRUE(text.startsWith("MorvaneTorrent crash report\n\ndate/time: ")) << text.toStdString();
  // Everything after "date/time: " up to the end of that line, parsed with milliseconds.
  const QString stamp = text.section("date/time: ", 1).section('\n', 0, 0);
  const QDateTime when = QDateTime::fromString(stamp, Qt::ISODateWithMs);
  ASSERT_TRUE(when.isValid()) << stamp.toStdString();
  EXPECT_GE(when.msecsTo(after), 0);
  EXPECT_LE(when.msecsTo(before), 0);
  EXPECT_TRUE(text.contains(QString("\nprocess id: %1\n").arg(QCoreApplication::applicationPid())));
  EXPECT_TRUE(text.contains("\nexecutable: " + QCoreApplication::applicationFilePath() + "\n"));
  EXPECT_TRUE(text.contains("\nexception class: EAccessViolation\n"));
  EXPECT_TRUE(text.contains("\nexception message: Access violation at address 0x1f40 (SIGSEGV)\n"));
  // The prepared trace lines sit between the fatal and repeat fields, exactly as given.
  EXPECT_TRUE(text.contains("\nfatal: yes\nwLVL0: a_Init\nwLVL_Add: b_Добавление\nrepeat: no\n"));
  EXPECT_TRUE(
      text.endsWith("\nmessage:\nAccess violation at address 0x1f40 (SIGSEGV).\r\n(class:EAccessViolation)\n"
                    "\nsubject: MorvaneTorrent|3.0.28|tester\n"))
      << text.toStdString();

  // SIGABRT with no address: the class is the signal's name, the message gives its number, and no
  // "(class:...)" line follows the "\r\n".
  const QString abort = QString::fromUtf8(FatalReportTextForTest(SIGABRT, nullptr));
  EXPECT_TRUE(abort.contains("\nexception class: SIGABRT\nexception message: Fatal signal 6 (SIGABRT)\n"));
  EXPECT_TRUE(abort.contains("\nmessage:\nFatal signal 6 (SIGABRT).\r\n\nsubject: "));
}

// No folder set and no writer: nothing is written, and the returned path is empty.
TEST(CrashReportFile, WithoutAFolderNothingIsWritten) {
  RegisterCrashHandler(nullptr);
  EXPECT_EQ(ReportException("E", "m", false), "");
}

// With no browser registered, Browse answers false and leaves the given folder untouched.
TEST(FolderBrowserDefault, AnswersCancelledUntilOneIsRegistered) {
  QString folder = "/a";
  EXPECT_FALSE(FolderBrowser().Browse("t", folder));
  EXPECT_EQ(folder, "/a");
}

}  // namespace
