#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include "app/InitAppInstance.h"
#include "app/ProgramMain.h"
#include "common/u_MMFClass.h"
#include "common/u_appParams.h"
#include "common/u_wmadExcept.h"
#include "common/w_iniSettings.h"
#include "platform/TCrashReport.h"
#include "platform/THandOverChannel.h"
#include "platform/TWinMessages.h"
#include "support/ChildNamed.h"
#include "support/ModalDriver.h"
#include "support/TFakeHandOverChannel.h"
#include "ui/dlg_TorrMessage.h"
#include "ui/fm_TorrMessage.h"

namespace {

// ---- reading a number from the command line ---------------------------------------------

struct TNumberCase {
  // The argument as it stands on the command line.
  const char* text;
  // Width of the integer read, 32 or 64 in these cases.
  int bits;
  // The value expected, after any clamping to the width.
  qint64 value;
};

class LaunchNumber : public ::testing::TestWithParam<TNumberCase> {};

TEST_P(LaunchNumber, Reads) {
  // The text goes into the failure message, so a failed case names its input.
  EXPECT_EQ(ReadLaunchNumber(QString::fromUtf8(GetParam().text), GetParam().bits), GetParam().value)
      << GetParam().text;
}

// Hex is read after "$", "x", "X", "0x" or "0X", after the sign: "$1F" and "0x1f" both give 31,
// "-$a" gives -10.
INSTANTIATE_TEST_SUITE_P(
    Texts, LaunchNumber,
    ::testing::Values(TNumberCase{"7", 32, 7}, TNumberCase{"-3", 32, -3}, TNumberCase{"+12", 32, 12},
                      TNumberCase{"  -3", 32, -3}, TNumberCase{"$1F", 32, 31}, TNumberCase{"x10", 32, 16},
                      TNumberCase{"X10", 32, 16}, TNumberCase{"0x1f", 32, 31}, TNumberCase{"-0X10", 32, -16},
                      TNumberCase{"-$a", 32, -10},
                      // not numbers: the leading digits without the sign
                      TNumberCase{"-5x", 32, 5}, TNumberCase{"12abc", 32, 12}, TNumberCase{"abc", 32, 0},
                      TNumberCase{"", 32, 0}, TNumberCase{"-", 32, 0}, TNumberCase{"$", 32, 0},
                      TNumberCase{"0x", 32, 0}, TNumberCase{"-3 ", 32, 3}, TNumberCase{"x.torrent", 32, 0},
                      TNumberCase{"/home/u/a.torrent", 64, 0}, TNumberCase{"1e5", 32, 1},
                      // too large for the integer: the limit, with the sign kept
                      TNumberCase{"2147483648", 32, 2147483647},
                      TNumberCase{"-2147483648", 32, -2147483648LL},
                      TNumberCase{"-99999999999", 32, -2147483648LL},
                      TNumberCase{"-99999999999", 64, -99999999999LL},
                      TNumberCase{"99999999999999999999", 64, 9223372036854775807LL},
                      TNumberCase{"-99999999999999999999", 64, std::numeric_limits<qint64>::min()}));

// ---- the launch routine ---------------------------------------------------------------------

// Stands in for the first instance's main window and counts what reaches it.
class TWindowStandIn : public QObject {
 public:
  bool event(QEvent* aEvent) override {
    // Any other event gets QObject's own handling.
    if (aEvent->type() != TWinMessageEvent::EventType()) return QObject::event(aEvent);
    // Keeps the message's value; a second start is expected to post exactly one, 1110.
    messages.push_back(static_cast<TWinMessageEvent*>(aEvent)->msg);
    return true;
  }
  std::vector<quint32> messages;
};

// None: no other instance; Running: a first instance with its main window; Unusable: the hand-over
// channel cannot be made.
enum class TOther { None, Running, Unusable };

struct TLaunchCase {
  const char* name;
  QStringList args;  // after the program path
  TOther other;
  // The routine's result; a start also means IniSettings exists and the ini file is made.
  bool starts;
  // Expected appExitSign: -1 in every case that starts, 0 in every case here that does not.
  int exitSign;
  // False only for an uninstall with no running instance to hand over to.
  bool userFolderKept;
  const char* traceInit;  // "wLVL0" afterwards; "" when the routine leaves it unset
};

class InitAppInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every channel the routine makes during a test is the fake; TearDown removes the factory
    // again.
    SetHandOverChannelFactory([] { return CreateFakeHandOverChannel(); });
    // Each test begins with no user folder, so finding it later shows the parameters made it.
    QDir(UserFolder()).removeRecursively();
    // Cleared so that an empty traceInit shows the routine left the point unset.
    wTrace->DeletePt("wLVL0");
  }
  void TearDown() override {
    // The globals are deleted and nulled so the next test's null checks on them hold.
    delete IniSettings;
    IniSettings = nullptr;
    delete MDataHandling;
    MDataHandling = nullptr;
    delete AppParams;
    AppParams = nullptr;
    // Ends the first instance, if a test made one.
    FFirst.reset();
    // The unusable mark would otherwise carry into the next test.
    SetFakeHandOverUnusable(kInstanceIdent, false);
    SetHandOverChannelFactory(nullptr);
  }

  static QString UserFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/MorvaneTorrent";
  }
  static QString IniFile() { return UserFolder() + "/MorvaneTorrent.ini"; }

  void MakeParams(const QStringList& aArgs) {
    // The program path comes first, as the zeroth argument, followed by the case's arguments.
    AppParams = new twAppParams(QStringList{"/opt/morvane/MorvaneTorrent"} + aArgs, 0, 0, 3, "MorvaneTorrent",
                                "ini", "std", true);
  }
  // Another start of the program that already runs, with its main window.
  void StartOther() {
    // Messages for the main window class now reach FWindow.
    RegisterWindowClass(kMainWindowClass, &FWindow);
    // Made before the routine runs, so it is the first under kInstanceIdent and the routine's own
    // start is the second.
    FFirst = std::make_unique<TMDataHandling>(quintptr(4242), kInstanceIdent, kMainWindowClass);
    ASSERT_TRUE(FFirst->FFirstFlag);
  }

  TWindowStandIn FWindow;
  std::unique_ptr<TMDataHandling> FFirst;
};

class InitAppInstanceCases : public InitAppInstanceTest, public ::testing::WithParamInterface<TLaunchCase> {};

TEST_P(InitAppInstanceCases, DecidesTheStart) {
  const TLaunchCase& c = GetParam();
  if (c.other == TOther::Running) StartOther();
  if (c.other == TOther::Unusable) SetFakeHandOverUnusable(kInstanceIdent, true);
  MakeParams(c.args);
  ASSERT_TRUE(QFileInfo(UserFolder()).isDir());  // the parameters made it

  EXPECT_EQ(InitAppInstance(), c.starts);
  // The routine posts its message, so it is delivered here before the list is checked.
  QCoreApplication::sendPostedEvents(&FWindow);

  EXPECT_EQ(AppParams->appExitSign, c.exitSign);
  EXPECT_EQ(IniSettings != nullptr, c.starts);
  EXPECT_EQ(QFileInfo::exists(IniFile()), c.starts);  // made empty on a start, never otherwise
  EXPECT_EQ(QFileInfo(UserFolder()).isDir(), c.userFolderKept);
  EXPECT_EQ(wTrace->GetPtFromName("wLVL0").trValue, QString::fromUtf8(c.traceInit));
  if (c.other == TOther::Running) {
    // The first instance's shared block is expected to hold regime 4 and, as its data string, the
    // fourth run parameter.
    EXPECT_THAT(FWindow.messages, ::testing::ElementsAre(1110u));
    EXPECT_EQ(FFirst->lpBaseAddress->sRegime, 4);
    EXPECT_EQ(FFirst->GetDataStr(), AppParams->runParams[3]);
  } else {
    EXPECT_TRUE(FWindow.messages.empty());
  }
}

// No arguments after the program path.
const QStringList kNone;

// With two arguments the start goes on for "5 7", for words and for "-5x 7" (read as 5), but not
// when either reads negative or the second is empty; one argument never starts unless it is an
// install word; three always start when alone. The last lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Launches, InitAppInstanceCases,
    ::testing::Values(
        TLaunchCase{"NoArguments", kNone, TOther::None, true, -1, true, "a_Init"},
        TLaunchCase{"AutorunAlone", {"a"}, TOther::None, false, 0, true, ""},
        TLaunchCase{"OneTorrentFile", {"/home/u/Загрузки/фильм.torrent"}, TOther::None, false, 0, true, ""},
        TLaunchCase{"FiveSeven", {"5", "7"}, TOther::None, true, -1, true, "a_Init"},
        TLaunchCase{"FiveMinusOne", {"5", "-1"}, TOther::None, false, 0, true, ""},
        TLaunchCase{"MinusThreeSeven", {"-3", "7"}, TOther::None, false, 0, true, ""},
        TLaunchCase{"FiveEmpty", {"5", ""}, TOther::None, false, 0, true, ""},
        TLaunchCase{"Words", {"abc", "def"}, TOther::None, true, -1, true, "a_Init"},
        TLaunchCase{"MalformedNegative", {"-5x", "7"}, TOther::None, true, -1, true, "a_Init"},
        TLaunchCase{"HexNegativeSecond", {"1", "-$10"}, TOther::None, false, 0, true, ""},
        TLaunchCase{"ThreeArguments", {"1", "2", "x.torrent"}, TOther::None, true, -1, true, "a_Init"},
        TLaunchCase{"Install", {"INSTALL"}, TOther::None, false, 0, true, "Init_1"},
        TLaunchCase{"InstallSecond", {"5", "/install"}, TOther::None, false, 0, true, "Init_1"},
        TLaunchCase{"Uninstall", {"UNINSTALL"}, TOther::None, false, 0, false, "Init_1"},
        TLaunchCase{"UninstallLowerCase", {"-uninstall"}, TOther::None, false, 0, false, "Init_1"},
        // the second argument decides the regime alone
        TLaunchCase{"UninstallThenNumber", {"UNINSTALL", "7"}, TOther::None, true, -1, true, "a_Init"},
        TLaunchCase{"Reinstall", {"REINSTALL"}, TOther::None, false, 0, true, ""},
        TLaunchCase{"SecondStart", kNone, TOther::Running, false, 0, true, "Init_1"},
        TLaunchCase{
            "SecondStartWithFile", {"1", "2", "/tmp/a.torrent"}, TOther::Running, false, 0, true, "Init_1"},
        TLaunchCase{"SecondStartUninstall", {"UNINSTALL"}, TOther::Running, false, 0, true, "Init_1"},
        // without a hand-over this start is the only one it knows of
        TLaunchCase{"HandOverUnusable", kNone, TOther::Unusable, true, -1, true, "a_Init"},
        TLaunchCase{"HandOverUnusableOneArgument", {"a"}, TOther::Unusable, false, 0, true, ""},
        TLaunchCase{"HandOverUnusableUninstall", {"UNINSTALL"}, TOther::Unusable, false, 0, false, "Init_1"}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// When the hand-over cannot be made, the start goes on and says why.
TEST_F(InitAppInstanceTest, NoHandOverSaysWhy) {
  // The channel cannot be made, yet the start goes on.
  SetFakeHandOverUnusable(kInstanceIdent, true);
  MakeParams(kNone);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(InitAppInstance());
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The reason goes to standard error and to the trace point wHandOver.
  EXPECT_THAT(said, ::testing::HasSubstr(kFakeHandOverFailReason.toStdString()));
  EXPECT_EQ(wTrace->GetPtFromName("wHandOver").trValue, kFakeHandOverFailReason);
}

TEST_F(InitAppInstanceTest, ReadsTheConfigSection) {
  QDir().mkpath(UserFolder());
  QFile ini(IniFile());
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  // DEST_PATH and B_EXT_REGIME land in aPaw[1] and aPaw[2]; aPaw[0] stays the torrents folder
  // under userPath.
  ini.write("[CONFIG]\nDEST_PATH=/srv/Загрузки/\nB_EXT_REGIME=1\n");
  ini.close();
  MakeParams(kNone);
  ASSERT_TRUE(InitAppInstance());
  EXPECT_EQ(AppParams->aPaw[0], AppParams->userPath + "torrents/");
  EXPECT_EQ(AppParams->aPaw[1], "/srv/Загрузки/");
  EXPECT_EQ(AppParams->aPaw[2], "1");
}

TEST_F(InitAppInstanceTest, DefaultsWithoutTheFileAndLeavesItEmpty) {
  MakeParams(kNone);
  ASSERT_TRUE(InitAppInstance());
  // Without the file the destination defaults to the torrents folder, the flag is empty and the
  // file is made with size 0.
  EXPECT_EQ(AppParams->aPaw[1], AppParams->userPath + "torrents/");
  EXPECT_EQ(AppParams->aPaw[2], "");
  EXPECT_EQ(QFileInfo(IniFile()).size(), 0);
  EXPECT_EQ(AppParams->versionPrecision, 3);
}

TEST_F(InitAppInstanceTest, SetsTheReportSubjectAndTheInfoPoint) {
  MakeParams(kNone);
  ASSERT_TRUE(InitAppInstance());
  // The subject starts with the version and the user name, each ended by "|".
  EXPECT_THAT(CrashReportSubject().toStdString(),
              ::testing::StartsWith((AppParams->versionStr + "|" + AppParams->userName + "|").toStdString()));
  EXPECT_EQ(wTrace->GetPtFromName("wInfo").trValue, AppParams->getShortInfo(0));
  EXPECT_EQ(wTrace->GetPtFromName("wLVL1").trValue, "b_MDForm_Create_1");
}

// A second start while the first has no main window yet: nothing is posted, and the second
// ends all the same (never beside the first), but not silently: it says on standard error
// that the running one does not answer and how to end it, with a code of its own.
TEST_F(InitAppInstanceTest, SecondStartBeforeTheFirstHasAWindow) {
  // The class is known but has no window to take the message.
  RegisterWindowClass(kMainWindowClass, nullptr);
  FFirst = std::make_unique<TMDataHandling>(quintptr(4242), kInstanceIdent, kMainWindowClass);
  MakeParams(kNone);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(InitAppInstance());
  const std::string said = ::testing::internal::GetCapturedStderr();
  // A code of its own, distinct from the 0 of a start that was taken.
  EXPECT_EQ(AppParams->appExitSign, kHandOverNotTakenExitCode);
  EXPECT_EQ(IniSettings, nullptr);
  EXPECT_THAT(said, ::testing::HasSubstr("не отвечает"));
  EXPECT_THAT(said, ::testing::HasSubstr(HandOverNotTakenText().toStdString()));
  EXPECT_THAT(HandOverNotTakenText().toStdString(), ::testing::HasSubstr("завершите"));

  // Where a display is, the same words are shown in the program's own warning, which the
  // user closes.
  const QString text = HandOverNotTakenText();
  QString shown, caption;
  // Armed before ShowHandOverNotTaken so it can read the open warning's labels and close it with
  // btn1.
  mttest::WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* aBox) {
    shown = mttest::ChildNamed<QLabel>(*aBox, "L_1")->text();
    caption = mttest::ChildNamed<QLabel>(*aBox, "L_Caption")->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*aBox, "btn1"), Qt::LeftButton);
  });
  ShowHandOverNotTaken(text);
  EXPECT_EQ(shown, text);
  // The caption joins the dialog caption part and the warning's title with " - ".
  EXPECT_EQ(caption, DlgCaptionPart() + " - " + GetRegimeTitle(TMessageKind::Warning));
  // The click closed the warning; no modal window is left.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A second start that was taken leaves no such text behind.
  RegisterWindowClass(kMainWindowClass, &FWindow);
  // The old parameters go first, since MakeParams overwrites the global pointer.
  delete AppParams;
  MakeParams(kNone);
  EXPECT_FALSE(InitAppInstance());
  EXPECT_EQ(AppParams->appExitSign, 0);
  // The taken start clears the text the earlier one left.
  EXPECT_EQ(HandOverNotTakenText(), QString());
}

}  // namespace
