// The about dialog: its caption with the program's version, the two links handed to the
// browser opener (a fake), and its life from one request to the next.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "common/Updater.h"
#include "common/u_wmadExcept.h"
#include "components/FMX_Screen.h"
#include "platform/TVersionRecord.h"
#include "support/ChildNamed.h"
#include "support/ModalDriver.h"
#include "support/StorageTestUtil.h"  // readable QString values
#include "ui/UAbout.h"

namespace {

// Read always returns the test's own info, so each case chooses whether a version record is
// present and which file version it carries.
class FixedVersion : public TVersionRecord {
 public:
  TVersionInfo Read() override { return info; }
  TVersionInfo info;
};

// SetUp installs a fixed screen size, this fixed version record and a URL opener that records each
// address and reports success. TearDown removes them in the reverse order. version and opened are
// members, so the pointer given to SetVersionRecord and the lambda that captures this stay valid
// for the whole test.
class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040));
    SetVersionRecord(&version);
    SetUrlOpener([this](const QString& aURL) {
      opened << aURL;
      return true;
    });
  }
  void TearDown() override {
    SetUrlOpener(nullptr);
    SetVersionRecord(nullptr);
    fmxscreen::ClearScreenOverride();
  }

  FixedVersion version;
  QStringList opened;
};

// name becomes the test's suffix. present and fileVersion feed the fixed version record, and
// caption is the exact text expected in L_Caption.
struct CaptionCase {
  const char* name;
  bool present;
  const char* fileVersion;
  const char* caption;
};

class AboutCaption : public AboutTest, public ::testing::WithParamInterface<CaptionCase> {};

// The label is read inside the WhenModalOpen callback because Execute does not return while the
// dialog is open. Clicking btn_Close is what lets Execute return, so caption is compared only
// after that.
TEST_P(AboutCaption, NamesTheProgramAndItsVersionWhileOpen) {
  version.info.present = GetParam().present;
  version.info.fileVersion = QString::fromUtf8(GetParam().fileVersion);
  QString caption;
  mttest::WhenModalOpen<TFAbout>([&](TFAbout* form) {
    caption = mttest::ChildNamed<QLabel>(*form, "L_Caption")->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
  });
  TFAbout::Execute(nullptr);
  EXPECT_EQ(caption, QString::fromUtf8(GetParam().caption));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AboutCaption,
    ::testing::Values(CaptionCase{"WithVersion", true, "3.0.28.0", "Morvane Torrent v3.0.28.0"},
                      CaptionCase{"WithoutVersionRecord", false, "9.9.9.9", "Morvane Torrent v"}),
    [](const auto& info) { return std::string(info.param.name); });

// link says whether a click on the label must hand its text to the opener and whether the label
// must show a pointing-hand cursor.
struct LinkCase {
  const char* name;
  const char* label;  // the label's object name
  bool link;
};

class AboutLinks : public AboutTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(AboutLinks, AClickOpensTheLabelsOwnAddress) {
  QString text;
  bool handCursor = false;
  mttest::WhenModalOpen<TFAbout>([&](TFAbout* form) {
    QLabel* label = mttest::ChildNamed<QLabel>(*form, GetParam().label);
    text = label->text();
    handCursor = label->cursor().shape() == Qt::PointingHandCursor;
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
  });
  TFAbout::Execute(nullptr);
  if (GetParam().link) {
    EXPECT_EQ(opened, QStringList{text});
    EXPECT_TRUE(text.startsWith(QStringLiteral("https://"))) << text.toStdString();
    EXPECT_TRUE(handCursor);
  } else {
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(handCursor);
  }
}

INSTANTIATE_TEST_SUITE_P(Labels, AboutLinks,
                         ::testing::Values(LinkCase{"MakersSite", "LVexaSite", true},
                                           LinkCase{"ProgramsSite", "LProgSiteURL", true},
                                           LinkCase{"PlainLine", "LProgSite", false},
                                           LinkCase{"RightsNotice", "LCopyrights", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The form is built without Execute, so its labels can be read with no modal loop running. Each of
// the five labels needs text and a size hint no wider than Panel3, so none is cut off.
TEST_F(AboutTest, TheTwoLinksAreDifferentAddresses) {
  TFAbout form;
  EXPECT_NE(mttest::ChildNamed<QLabel>(form, "LVexaSite")->text(),
            mttest::ChildNamed<QLabel>(form, "LProgSiteURL")->text());
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "LProgSite")->text(),
            QStringLiteral("Официальный сайт программы"));
  for (QLabel* label :
       {mttest::ChildNamed<QLabel>(form, "LOwner"), mttest::ChildNamed<QLabel>(form, "LVexaSite"),
        mttest::ChildNamed<QLabel>(form, "LProgSite"), mttest::ChildNamed<QLabel>(form, "LProgSiteURL"),
        mttest::ChildNamed<QLabel>(form, "LCopyrights")}) {
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_LE(label->sizeHint().width(), mttest::ChildNamed<TPanel>(form, "Panel3")->width())
        << label->objectName().toStdString();
  }
}

// first is a QPointer, which turns null once the dialog object is deleted, so the first check
// proves the dialog was freed and not just hidden. In the second round a nested Execute during the
// open dialog must return at once without adding a second TFAbout under mainWindow. Escape must
// then close the dialog just as btn_Close did.
TEST_F(AboutTest, EachRequestMakesANewDialogAndFreesIt) {
  QWidget mainWindow;
  mainWindow.show();
  QPointer<TFAbout> first;
  TFAbout* second = nullptr;
  mttest::WhenModalOpen<TFAbout>([&](TFAbout* form) {
    first = form;
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
  });
  TFAbout::Execute(&mainWindow);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(TFAbout::Current(), nullptr);
  EXPECT_EQ(wTrace->GetPtFromName(QStringLiteral("wLVL_About")).trSituation, 0);  // deleted

  mttest::WhenModalOpen<TFAbout>([&](TFAbout* form) {
    second = form;
    TFAbout::Execute(&mainWindow);  // a second request while open: returns at once
    EXPECT_EQ(mainWindow.findChildren<TFAbout*>().size(), 1);
    EXPECT_EQ(TFAbout::Current(), form);
    QTest::keyClick(form, Qt::Key_Escape);
  });
  TFAbout::Execute(&mainWindow);
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(mainWindow.findChildren<TFAbout*>().isEmpty());
}

// Execute gets a callback that shows the hidden window. The test requires the window to be visible
// while the dialog is open, so the callback has to run before the dialog appears.
TEST_F(AboutTest, AHiddenMainWindowIsBroughtUpFirst) {
  QWidget mainWindow;
  bool mainVisibleWhileOpen = false;
  mttest::WhenModalOpen<TFAbout>([&](TFAbout* form) {
    mainVisibleWhileOpen = mainWindow.isVisible();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
  });
  TFAbout::Execute(&mainWindow, [&] { mainWindow.show(); });
  EXPECT_TRUE(mainVisibleWhileOpen);
}

}  // namespace
