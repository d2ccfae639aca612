// The crash-report layer without a real crash: header fields, the handler, the writer
// fake, the report file and the repeat rule's effect on what is kept.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QDir>
#include <QFile>

#include "platform/TCrashReport.h"
#include "platform/TFolderBrowser.h"
#include "support/TempHome.h"

namespace {

class KeepingWriter : public TCrashReportWriter {
 public:
  QString Write(const TCrashException& aException) override {
    kept.push_back(aException);
    return QStringLiteral("kept");
  }
  std::vector<TCrashException> kept;
};

bool gAutoSend = true;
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
  void TearDown() override {
    SetCrashReportWriter(nullptr);
    RegisterCrashHandler(nullptr);
    SetCrashReportSubject(QString());
    SetCrashReportFolder(QString());
  }
  KeepingWriter writer_;
};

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

TEST_F(CrashReportTest, NonStandardExceptionsAreReportedToo) {
  EXPECT_FALSE(CatchAndReport([] { throw 42; }));
  ASSERT_EQ(writer_.kept.size(), 1u);
  EXPECT_EQ(writer_.kept[0].ExceptClass, "int");
  EXPECT_EQ(writer_.kept[0].ExceptMessage, "unknown exception");
}

TEST_F(CrashReportTest, AQuickRepeatIsKeptOnlyWhenFatal) {
  gAutoSend = false;
  EXPECT_EQ(ReportException("E", "again", false), "");
  EXPECT_TRUE(writer_.kept.empty());
  EXPECT_EQ(ReportException("E", "again", true), "kept");
  ASSERT_EQ(writer_.kept.size(), 1u);
  EXPECT_EQ(writer_.kept[0].HeaderField("repeat"), "yes");
}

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

TEST(CrashReportFile, WithoutAFolderNothingIsWritten) {
  RegisterCrashHandler(nullptr);
  EXPECT_EQ(ReportException("E", "m", false), "");
}

TEST(FolderBrowserDefault, AnswersCancelledUntilOneIsRegistered) {
  QString folder = "/a";
  EXPECT_FALSE(FolderBrowser().Browse("t", folder));
  EXPECT_EQ(folder, "/a");
}

}  // namespace
