// The settings dialog over a real settings database: what it shows for the stored values,
// what "Сохранить" writes for each choice, what closing without saving leaves, the message
// of a failing write, and a second request while it is open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "common/u_wmadExcept.h"
#include "components/FMX_Screen.h"
#include "platform/TFolderBrowser.h"
#include "support/ChildNamed.h"
#include "support/ModalDriver.h"
#include "support/ScriptedBrowser.h"
#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "ui/USettings.h"
#include "ui/dlg_TorrMessage.h"

namespace {

// Each test gets its own database file in a new temporary folder, its own TProgramData connected
// to it, and a scripted folder browser that stands in for the folder chooser.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed screen of 1920 x 1080 with a 1920 x 1040 work area for the dialog; TearDown clears
    // it so it does not carry into later tests.
    fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040));
    // TearDown sets this back to nullptr before the fixture and its browser member are destroyed,
    // so the dialog code is never left pointing at a dead browser.
    SetFolderBrowser(&browser);
    // ASSERT here stops the test if the connection fails, so nothing below runs against a closed
    // database.
    ASSERT_TRUE(data.ConnectToBase(path));
  }
  void TearDown() override {
    SetFolderBrowser(nullptr);
    fmxscreen::ClearScreenOverride();
  }

  // Writes go through TProgramData, the same path the program uses, while Stored and AllRows read
  // the table directly with SQL.
  void Store(const char* aKey, const QString& aValue) { data.SetOption(QString::fromUtf8(aKey), aValue); }
  // The stored text of a key; "<none>" when there is no row.
  QString Stored(const char* aKey) {
    // Reads the Options table past TProgramData, so the check sees what reached the file. The key
    // is put inside quotes, which only works for the plain key names used here. Several rows are
    // joined with '|', so a duplicated key would show as "7|7" and fail the comparison.
    const QStringList rows = mttest::RawColumn(
        path, QStringLiteral("SELECT O_Value FROM Options WHERE O_Name = '%1'").arg(QString::fromUtf8(aKey)));
    return rows.isEmpty() ? QStringLiteral("<none>") : rows.join(QLatin1Char('|'));
  }
  // Every row as "name=value", sorted by name, so two snapshots compare equal only if no row was
  // added, dropped or changed.
  QStringList AllRows() {
    return mttest::RawColumn(path,
                             QStringLiteral("SELECT O_Name || '=' || O_Value FROM Options ORDER BY O_Name"));
  }
  // Opens the dialog with a fresh TProgramParams (as the main window would hold one) and
  // runs aAction on it once it is open.
  void Run(std::function<void(TFSettings*)> aAction) {
    // A new TProgramParams on the same data for each opening, so each opening reads the stored
    // values again.
    TProgramParams params(&data);
    // The action is registered before Execute, because Execute does not return until the dialog is
    // closed; the action is what closes it.
    mttest::WhenModalOpen<TFSettings>(std::move(aAction));
    TFSettings::Execute(nullptr, params);
  }

  // Evaluated per fixture instance, so every test gets a new temporary folder.
  QString path = mttest::MakeTempDir(QStringLiteral("settings")) + QStringLiteral("/MainCfg.vxdb");
  TProgramData data;
  mttest::ScriptedBrowser browser;
};

// A snapshot of what the dialog shows, taken while it is open, so it can be checked after Execute
// returns.
struct Shown {
  int number = 0;
  bool shutdown = false;
  bool lastChosen = false;
  bool fixed = false;
  QString folder;
  bool folderEnabled = false;
  bool chooserEnabled = false;
  QString caption;
};

Shown Look(TFSettings* aForm) {
  return {mttest::ChildNamed<QSpinBox>(*aForm, "NumberBox1")->value(),
          mttest::ChildNamed<QCheckBox>(*aForm, "CBShutdown")->isChecked(),
          mttest::ChildNamed<QRadioButton>(*aForm, "RBLastChoosed")->isChecked(),
          mttest::ChildNamed<QRadioButton>(*aForm, "RBSelected")->isChecked(),
          mttest::ChildNamed<QLineEdit>(*aForm, "EFolder")->text(),
          mttest::ChildNamed<QLineEdit>(*aForm, "EFolder")->isEnabled(),
          mttest::ChildNamed<QPushButton>(*aForm, "BChooseFolder")->isEnabled(),
          mttest::ChildNamed<QLabel>(*aForm, "L_Caption")->text()};
}

// Clicks 6 pixels from the left edge, half way down, instead of at the centre QTest uses by
// default, so a wide check box or radio button is hit near its indicator.
void Click(QWidget* aWidget) {
  QTest::mouseClick(aWidget, Qt::LeftButton, Qt::NoModifier, QPoint(6, aWidget->height() / 2));
}

// One stored state: the rows written before opening, what the dialog must show, and what must be
// stored after "Сохранить".
struct LoadCase {
  const char* name;
  // The same holds for style, folder and shutdown: nullptr leaves that key without a row.
  const char* maxActive;  // nullptr: no row
  const char* style;
  const char* folder;
  const char* shutdown;
  int shownNumber;
  bool shownFixed;
  const char* shownFolder;
  bool shownShutdown;
  // Expected stored text of the two keys after saving, compared as text through Stored.
  const char* savedMaxActive;
  const char* savedStyle;
};

class SettingsLoad : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, ShowsTheStoredValuesAndSavesThemBack) {
  const LoadCase& c = GetParam();
  // A nullptr skips the write, so the dialog meets a missing row rather than an empty one.
  if (c.maxActive) Store("MaxActiveTorrents", QString::fromUtf8(c.maxActive));
  if (c.style) Store("DownFolderStyle", QString::fromUtf8(c.style));
  if (c.folder) Store("DownloadPath", QString::fromUtf8(c.folder));
  if (c.shutdown) Store("NeedShutdown", QString::fromUtf8(c.shutdown));
  Shown shown;
  // Saves straight away, with nothing changed, so the check below shows how the loaded values are
  // written back.
  Run([&](TFSettings* form) {
    shown = Look(form);
    Click(mttest::ChildNamed<QPushButton>(*form, "BOk"));
  });
  EXPECT_EQ(shown.number, c.shownNumber);
  EXPECT_EQ(shown.fixed, c.shownFixed);
  // The two radio buttons are one choice: exactly one of them is checked.
  EXPECT_EQ(shown.lastChosen, !c.shownFixed);
  // The folder field and its chooser button are enabled only when the fixed-folder choice is
  // shown.
  EXPECT_EQ(shown.folderEnabled, c.shownFixed);
  EXPECT_EQ(shown.chooserEnabled, c.shownFixed);
  EXPECT_EQ(shown.folder, QString::fromUtf8(c.shownFolder));
  EXPECT_EQ(shown.shutdown, c.shownShutdown);
  EXPECT_EQ(shown.caption, QStringLiteral("  - Настройки"));  // " " + the (here empty) dialog caption

  EXPECT_EQ(Stored("MaxActiveTorrents"), QString::fromUtf8(c.savedMaxActive));
  EXPECT_EQ(Stored("DownFolderStyle"), QString::fromUtf8(c.savedStyle));
  // The check box is stored as "1" or "0", never left without a row.
  EXPECT_EQ(Stored("NeedShutdown"), c.shownShutdown ? QStringLiteral("1") : QStringLiteral("0"));
  EXPECT_EQ(Stored("HOME_Flag"), QStringLiteral("1"));  // the first-run defaults are done with
  // Saving leaves DownloadPath as it was: a missing row stays missing, and a stored folder stays
  // stored even when the field showed nothing.
  EXPECT_EQ(Stored("DownloadPath"), c.folder ? QString::fromUtf8(c.folder) : QStringLiteral("<none>"));
  // The trace point records "OK" after a save; closing without saving records "NOT_OK".
  EXPECT_EQ(wTrace->GetPtFromName(QStringLiteral("wLVL_Sett")).trValue, QStringLiteral("OK"));
}

// Traces: nothing stored shows 20 and saves "20" with style "2". "3" shows and saves 5, and "100"
// shows and saves 50, so the number is held to 5..50. Style "0" shows last-chosen and saves "2",
// because only "1" shows the fixed folder. Style "2" leaves "/data/old" out of the field.
INSTANTIATE_TEST_SUITE_P(
    Stored, SettingsLoad,
    ::testing::Values(
        LoadCase{"NothingStored", nullptr, nullptr, nullptr, nullptr, 20, false, "", false, "20", "2"},
        LoadCase{"BelowTheRangeShowsAndSavesFive", "3", "2", nullptr, "0", 5, false, "", false, "5", "2"},
        LoadCase{"AboveTheRangeShowsFifty", "100", "0", nullptr, "1", 50, false, "", true, "50", "2"},
        LoadCase{"FixedFolderIsShownEnabled", "7", "1", "/data/Загрузки/фильмы", "1", 7, true,
                 "/data/Загрузки/фильмы", true, "7", "1"},
        LoadCase{"DynamicKeepsTheStoredFolderOutOfTheField", "50", "2", "/data/old", nullptr, 50, false, "",
                 false, "50", "2"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user does in the open dialog.
struct EditCase {
  // The dialog starts from the stored style and the folder "/stored/folder", so each case can show
  // whether that folder is kept.
  const char* name;
  const char* stored_style;  // stored before
  // Runs inside the open dialog. It gets the scripted browser so it can set an answer before the
  // chooser is asked.
  std::function<void(TFSettings*, mttest::ScriptedBrowser&)> edit;
  // Expected stored text of each key after "Сохранить".
  const char* style;
  const char* folder;
  const char* maxActive;
  const char* shutdown;
};

class SettingsSave : public SettingsTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(SettingsSave, WritesWhatTheUserChose) {
  const EditCase& c = GetParam();
  // The style and folder are written before every case, while the number and shutdown rows start
  // missing, so they save as "20" and "0" unless edited.
  Store("DownFolderStyle", QString::fromUtf8(c.stored_style));
  Store("DownloadPath", QStringLiteral("/stored/folder"));
  Run([&](TFSettings* form) {
    // The edit runs first, then the save, all inside the open dialog.
    c.edit(form, browser);
    Click(mttest::ChildNamed<QPushButton>(*form, "BOk"));
  });
  EXPECT_EQ(Stored("DownFolderStyle"), QString::fromUtf8(c.style));
  EXPECT_EQ(Stored("DownloadPath"), QString::fromUtf8(c.folder));
  EXPECT_EQ(Stored("MaxActiveTorrents"), QString::fromUtf8(c.maxActive));
  EXPECT_EQ(Stored("NeedShutdown"), QString::fromUtf8(c.shutdown));
  EXPECT_EQ(Stored("HOME_Flag"), QStringLiteral("1"));
}

// Focus and select all first so the typed digits replace the shown 20 instead of being added to
// them.
void TypeNumber(TFSettings* aForm, const char* aText) {
  mttest::ChildNamed<QSpinBox>(*aForm, "NumberBox1")->setFocus();
  mttest::ChildNamed<QSpinBox>(*aForm, "NumberBox1")->selectAll();
  QTest::keyClicks(mttest::ChildNamed<QSpinBox>(*aForm, "NumberBox1"), QString::fromUtf8(aText));
}

// "3" is saved as 5 and "70" as 50, the same 5..50 range as at loading. Each of these cases ends
// with "HOME_Flag" stored as "1".
INSTANTIATE_TEST_SUITE_P(
    Choices, SettingsSave,
    ::testing::Values(EditCase{"ChosenFolder", "2",
                               [](TFSettings* f, mttest::ScriptedBrowser& b) {
                                 // The fixed choice is clicked first because the chooser button is
                                 // enabled only for it.
                                 Click(mttest::ChildNamed<QRadioButton>(*f, "RBSelected"));
                                 // The answer is set before the click, since the browser returns
                                 // it at the moment it is asked.
                                 b.answer = QStringLiteral("/home/user/Видео");
                                 Click(mttest::ChildNamed<QPushButton>(*f, "BChooseFolder"));
                               },
                               "1", "/home/user/Видео", "20", "0"},
                      EditCase{"ChooserCancelledKeepsTheTypedFolder", "2",
                               [](TFSettings* f, mttest::ScriptedBrowser&) {
                                 Click(mttest::ChildNamed<QRadioButton>(*f, "RBSelected"));
                                 // With style "2" the field starts empty, so the typed text
                                 // becomes the whole field, "/typed".
                                 QTest::keyClicks(mttest::ChildNamed<QLineEdit>(*f, "EFolder"),
                                                  QStringLiteral("/typed"));
                                 // No answer is set on this case's browser; the field keeps
                                 // "/typed", which is what gets stored.
                                 Click(mttest::ChildNamed<QPushButton>(*f, "BChooseFolder"));
                               },
                               "1", "/typed", "20", "0"},
                      EditCase{"EmptyFixedFolderIsStoredAsItIs", "1",
                               [](TFSettings* f, mttest::ScriptedBrowser&) {
                                 mttest::ChildNamed<QLineEdit>(*f, "EFolder")->clear();
                               },
                               "1", "", "20", "0"},
                      EditCase{"BackToLastChosenKeepsTheStoredFolder", "1",
                               [](TFSettings* f, mttest::ScriptedBrowser&) {
                                 // Going back to last-chosen stores style "2" and leaves the
                                 // stored folder in place.
                                 Click(mttest::ChildNamed<QRadioButton>(*f, "RBLastChoosed"));
                               },
                               "2", "/stored/folder", "20", "0"},
                      EditCase{"ShutdownAndTypedNumber", "2",
                               [](TFSettings* f, mttest::ScriptedBrowser&) {
                                 Click(mttest::ChildNamed<QCheckBox>(*f, "CBShutdown"));
                                 // Shutdown starts unchecked with no stored row, so one click
                                 // stores "1"; 33 is inside the range and kept as typed.
                                 TypeNumber(f, "33");
                               },
                               "2", "/stored/folder", "33", "1"},
                      EditCase{"TypedNumberBelowTheRangeIsFive", "2",
                               [](TFSettings* f, mttest::ScriptedBrowser&) { TypeNumber(f, "3"); }, "2",
                               "/stored/folder", "5", "0"},
                      EditCase{"TypedNumberAboveTheRangeIsFifty", "2",
                               [](TFSettings* f, mttest::ScriptedBrowser&) { TypeNumber(f, "70"); }, "2",
                               "/stored/folder", "50", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The chooser is asked with the folder the field shows as its start, here the stored "/start/here"
// under style "1".
TEST_F(SettingsTest, TheChooserStartsAtTheTypedFolderWithItsTitle) {
  Store("DownFolderStyle", QStringLiteral("1"));
  Store("DownloadPath", QStringLiteral("/start/here"));
  Run([&](TFSettings* form) {
    // The scripted browser records the title and start it was given.
    Click(mttest::ChildNamed<QPushButton>(*form, "BChooseFolder"));
    // Escape closes the dialog without saving, so only the chooser call is checked.
    QTest::keyClick(form, Qt::Key_Escape);
  });
  EXPECT_EQ(browser.title, QStringLiteral("Укажите папку, куда сохранить скачанные файлы"));
  EXPECT_EQ(browser.start, QStringLiteral("/start/here"));
}

// The two ways out of the dialog that must not save.
enum class Leave { CloseButton, Escape };

class SettingsClose : public SettingsTest, public ::testing::WithParamInterface<Leave> {};

TEST_P(SettingsClose, WithoutSavingWritesNothingAfterEdits) {
  Store("MaxActiveTorrents", QStringLiteral("7"));
  // A snapshot of every row, taken after the 7 is stored and before the dialog opens.
  const QStringList before = AllRows();
  Run([&](TFSettings* form) {
    // Every control is changed before leaving, so any early write would show in the comparison.
    Click(mttest::ChildNamed<QCheckBox>(*form, "CBShutdown"));
    Click(mttest::ChildNamed<QRadioButton>(*form, "RBSelected"));
    mttest::ChildNamed<QLineEdit>(*form, "EFolder")->setText(QStringLiteral("/elsewhere"));
    TypeNumber(form, "40");
    if (GetParam() == Leave::CloseButton)
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
    else
      QTest::keyClick(form, Qt::Key_Escape);
  });
  // No row was added, dropped or changed by the edits.
  EXPECT_EQ(AllRows(), before);
  EXPECT_EQ(wTrace->GetPtFromName(QStringLiteral("wLVL_Sett")).trValue, QStringLiteral("NOT_OK"));
  // No dialog is still registered as open, and none is left as a top-level widget.
  EXPECT_EQ(TFSettings::Current(), nullptr);
  EXPECT_EQ(mttest::CountTopLevel<TFSettings>(), 0);

  // The next opening starts from the stored values again.
  Shown shown;
  // A new opening shows the stored 7, shutdown unchecked, and last-chosen, because style has no
  // row.
  Run([&](TFSettings* form) {
    shown = Look(form);
    QTest::keyClick(form, Qt::Key_Escape);
  });
  EXPECT_EQ(shown.number, 7);
  EXPECT_FALSE(shown.shutdown);
  EXPECT_FALSE(shown.fixed);
}

// Names each instance after its way out, for the test's name.
INSTANTIATE_TEST_SUITE_P(Ways, SettingsClose, ::testing::Values(Leave::CloseButton, Leave::Escape),
                         [](const auto& info) {
                           return std::string(info.param == Leave::CloseButton ? "CloseButton" : "Escape");
                         });

// One write made to fail. The saved keys listed are the rows expected to remain after it.
struct FailCase {
  const char* name;
  const char* key;  // the write that fails
  const char* message;
  std::vector<const char*> written;  // keys written before it
};

class SettingsWriteFailure : public SettingsTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SettingsWriteFailure, ShowsTheMessageAndKeepsEarlierWrites) {
  const FailCase& c = GetParam();
  // Triggers on both INSERT and UPDATE make the write of that key fail whether or not its row
  // exists; RAISE(ABORT) fails only that statement.
  for (const char* when : {"INSERT", "UPDATE"})
    mttest::RawExec(path, QStringLiteral("CREATE TRIGGER fail_%1 BEFORE %1 ON Options WHEN NEW.O_Name = '%2' "
                                         "BEGIN SELECT RAISE(ABORT, 'forced failure'); END")
                              .arg(QString::fromUtf8(when), QString::fromUtf8(c.key)));
  QString message, caption;
  // The message box handler is registered inside the dialog's handler, before the click on "BOk"
  // that brings the box up.
  mttest::WhenModalOpen<TFSettings>([&](TFSettings* form) {
    // Choosing a folder and ticking shutdown give every key a value to write.
    Click(mttest::ChildNamed<QRadioButton>(*form, "RBSelected"));
    mttest::ChildNamed<QLineEdit>(*form, "EFolder")->setText(QStringLiteral("/new/folder"));
    Click(mttest::ChildNamed<QCheckBox>(*form, "CBShutdown"));
    mttest::WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* box) {
      message = mttest::ChildNamed<QLabel>(*box, "L_1")->text();
      caption = mttest::ChildNamed<QLabel>(*box, "L_Caption")->text();
      EXPECT_EQ(TFSettings::Current(), nullptr);  // the dialog is gone before the message
      Click(mttest::ChildNamed<QPushButton>(*box, "btn1"));
    });
    Click(mttest::ChildNamed<QPushButton>(*form, "BOk"));
  });
  // Execute is called directly instead of through Run, because Run would register a second dialog
  // handler on top of the one above.
  TProgramParams params(&data);
  TFSettings::Execute(nullptr, params);

  EXPECT_EQ(message, QString::fromUtf8(c.message));
  EXPECT_EQ(caption, QStringLiteral(" - Ошибка"));
  QStringList keys;
  // Keys are cut from the "name=value" rows. AllRows is sorted by name, so the expected list is
  // sorted too before comparing.
  for (const QString& row : AllRows()) keys << row.section(QLatin1Char('='), 0, 0);
  QStringList expected;
  for (const char* k : c.written) expected << QString::fromUtf8(k);
  expected.sort();
  EXPECT_EQ(keys, expected);
}

// Writes go in the order NeedShutdown, MaxActiveTorrents, DownFolderStyle, DownloadPath,
// HOME_Flag, and each case keeps the keys before its own. For example, a failing DownloadPath
// leaves three rows. Two messages name "SetNeedShutdown" and "SetHomeFlag" rather than their keys.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsWriteFailure,
    ::testing::Values(FailCase{"NeedShutdown",
                               "NeedShutdown",
                               "Ошибка сохранения параметра \"SetNeedShutdown\" в базу данных",
                               {}},
                      FailCase{"MaxActiveTorrents",
                               "MaxActiveTorrents",
                               "Ошибка сохранения параметра \"MaxActiveTorrents\" в базу данных",
                               {"NeedShutdown"}},
                      FailCase{"DownFolderStyle",
                               "DownFolderStyle",
                               "Ошибка сохранения параметра \"DownFolderStyle\" в базу данных",
                               {"NeedShutdown", "MaxActiveTorrents"}},
                      FailCase{"DownloadPath",
                               "DownloadPath",
                               "Ошибка сохранения параметра \"DownloadPath\" в базу данных",
                               {"NeedShutdown", "MaxActiveTorrents", "DownFolderStyle"}},
                      FailCase{"HomeFlag",
                               "HOME_Flag",
                               "Ошибка сохранения параметра \"SetHomeFlag\" в базу данных",
                               {"NeedShutdown", "MaxActiveTorrents", "DownFolderStyle", "DownloadPath"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the connection closed the first read fails, and the message shows MaxActiveTorrents as that
// first read.
TEST_F(SettingsTest, AReadFailureShowsItsMessageWithoutTheDialog) {
  data.ProgConnection.Close();
  bool dialogShown = false;
  QString message;
  // Closes the dialog if it does open, so a wrong result fails the test instead of hanging it.
  mttest::WhenModalOpen<TFSettings>([&](TFSettings* form) {
    dialogShown = true;
    QTest::keyClick(form, Qt::Key_Escape);
  });
  mttest::WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* box) {
    message = mttest::ChildNamed<QLabel>(*box, "L_1")->text();
    Click(mttest::ChildNamed<QPushButton>(*box, "btn1"));
  });
  TProgramParams params(&data);
  TFSettings::Execute(nullptr, params);
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(message, QStringLiteral("Ошибка получения параметра \"MaxActiveTorrents\" из базы данных"));
  EXPECT_EQ(TFSettings::Current(), nullptr);
}

// A second Execute while the dialog is open returns at once and leaves the first dialog, with its
// edits, as the only one.
TEST_F(SettingsTest, ASecondRequestWhileOpenRaisesTheOpenDialog) {
  QWidget mainWindow;
  mainWindow.show();
  int open = 0;
  TFSettings* first = nullptr;
  TFSettings* current = nullptr;
  bool stillOpen = false;
  TProgramParams params(&data);
  mttest::WhenModalOpen<TFSettings>([&](TFSettings* form) {
    first = form;
    // The edit is checked afterwards to show the first dialog was not rebuilt or reloaded.
    mttest::ChildNamed<QLineEdit>(*form, "EFolder")->setText(QStringLiteral("/kept"));
    TFSettings::Execute(&mainWindow, params);  // returns at once
    // Counts the dialogs owned by the main window while both requests are active.
    open = static_cast<int>(mainWindow.findChildren<TFSettings*>().size());
    current = TFSettings::Current();
    stillOpen = form->isVisible() &&
                mttest::ChildNamed<QLineEdit>(*form, "EFolder")->text() == QStringLiteral("/kept");
    QTest::keyClick(form, Qt::Key_Escape);
  });
  // The first request, with the main window as owner; it returns only after the Escape above.
  TFSettings::Execute(&mainWindow, params);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(current, first);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(TFSettings::Current(), nullptr);
  EXPECT_TRUE(mainWindow.findChildren<TFSettings*>().isEmpty());
}

// The third argument is called only while the main window is hidden, and before the dialog exists.
TEST_F(SettingsTest, AHiddenMainWindowIsBroughtUpBeforeTheDialog) {
  QWidget mainWindow;
  TProgramParams params(&data);
  bool dialogExistedAtShowUp = true;
  int showUps = 0;
  bool mainVisibleWhileOpen = false;
  mttest::WhenModalOpen<TFSettings>([&](TFSettings* form) {
    mainVisibleWhileOpen = mainWindow.isVisible();
    QTest::keyClick(form, Qt::Key_Escape);
  });
  TFSettings::Execute(&mainWindow, params, [&] {
    ++showUps;
    dialogExistedAtShowUp = TFSettings::Current() != nullptr;
    mainWindow.show();
  });
  EXPECT_EQ(showUps, 1);
  EXPECT_FALSE(dialogExistedAtShowUp);
  EXPECT_TRUE(mainVisibleWhileOpen);

  // A visible main window is left as it is.
  mttest::WhenModalOpen<TFSettings>([&](TFSettings* form) { QTest::keyClick(form, Qt::Key_Escape); });
  // The main window is visible now, so the callback is not called and the count stays 1.
  TFSettings::Execute(&mainWindow, params, [&] { ++showUps; });
  EXPECT_EQ(showUps, 1);
}

TEST_F(SettingsTest, EveryControlFitsInsideTheWindow) {
  TFSettings form;
  form.show();
  // Each control's geometry, in its parent's coordinates, must lie within the client panel's rect.
  const QRect client = mttest::ChildNamed<TPanel>(form, "pnl_Client")->rect();
  for (QWidget* w : {static_cast<QWidget*>(mttest::ChildNamed<QGroupBox>(form, "GroupBox1")),
                     static_cast<QWidget*>(mttest::ChildNamed<QCheckBox>(form, "CBShutdown")),
                     static_cast<QWidget*>(mttest::ChildNamed<QLabel>(form, "L_MaxTorr")),
                     static_cast<QWidget*>(mttest::ChildNamed<QSpinBox>(form, "NumberBox1")),
                     static_cast<QWidget*>(mttest::ChildNamed<QPushButton>(form, "BOk"))})
    EXPECT_TRUE(client.contains(w->geometry())) << w->objectName().toStdString();
  // The folder controls must lie within the group box's rect.
  for (QWidget* w : {static_cast<QWidget*>(mttest::ChildNamed<QRadioButton>(form, "RBLastChoosed")),
                     static_cast<QWidget*>(mttest::ChildNamed<QRadioButton>(form, "RBSelected")),
                     static_cast<QWidget*>(mttest::ChildNamed<QLineEdit>(form, "EFolder")),
                     static_cast<QWidget*>(mttest::ChildNamed<QPushButton>(form, "BChooseFolder"))})
    EXPECT_TRUE(mttest::ChildNamed<QGroupBox>(form, "GroupBox1")->rect().contains(w->geometry()))
        << w->objectName().toStdString();
  // The radio button ends at or before the field's left edge, so the two do not overlap.
  EXPECT_LE(mttest::ChildNamed<QRadioButton>(form, "RBSelected")->geometry().right(),
            mttest::ChildNamed<QLineEdit>(form, "EFolder")->x());
  // Widths of at least the size hint, so the text of these controls is not cut.
  EXPECT_GE(mttest::ChildNamed<QCheckBox>(form, "CBShutdown")->width(),
            mttest::ChildNamed<QCheckBox>(form, "CBShutdown")->sizeHint().width());
  EXPECT_GE(mttest::ChildNamed<QLabel>(form, "L_MaxTorr")->width(),
            mttest::ChildNamed<QLabel>(form, "L_MaxTorr")->sizeHint().width());
  EXPECT_GE(mttest::ChildNamed<QPushButton>(form, "BOk")->width(),
            mttest::ChildNamed<QPushButton>(form, "BOk")->sizeHint().width());
  form.hide();
}

}  // namespace
