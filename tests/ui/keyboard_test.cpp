// The program from the keyboard alone, on the offscreen platform: Tab and Shift+Tab through
// the main window, the torrent list's keys (arrows, Space, Delete, Return, the menu key and
// Shift+F10), the panel menu, Ctrl+O, F10 and Alt for the main menu, Return on the add
// dialog's "Принять", and the focus ring that shows only when the keyboard brought the focus.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "components/FMX_Keyboard.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/UFilesPanel.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/ppfm_PanelMenu.h"

using namespace mttest;

namespace {

struct Keyboard : MainWindowFixture {
  FakeRimeflow fake;

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
  }

  // aCount stored torrents "Т0" (oldest) to "Т<aCount-1>", each downloading one file.
  void OpenWith(int aCount) {
    qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    for (int i = 0; i < aCount; ++i) {
      const std::vector<FakeFile> files{{2048, QStringLiteral("t%1.bin").arg(i), 1, 100}};
      TStoredRow row;
      row.addDate = date;
      date += 1 << 16;
      row.torrentFile = FakeTorrentText(QStringLiteral("Т%1").arg(i), files);
      row.destPath = MakeTempDir(QStringLiteral("dl"));
      row.files.emplace_back(0, true);
      InsertStoredRow(*TorrentData, row);
    }
    Open(fake.table());
    {
      auto lock = fake.lock();
      for (auto& [id, t] : fake.torrents) t.seeds = 1;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [this, aCount] {
          for (int i = 0; i < aCount; ++i)
            if (List().Item(i).status != TDownloadStatus::dsDownloading) return false;
          return true;
        },
        10000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  QWidget* Focused() { return QApplication::focusWidget(); }
  void Key(int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier) {
    QTest::keyClick(Focused() ? Focused() : window.get(), static_cast<Qt::Key>(aKey), aMods);
  }
  QString CurrentName() {
    const int i = List().CurrentIndex();
    return i < 0 ? QString() : List().Item(i).tracker->Name();
  }
};

TEST_F(Keyboard, TabGoesAlongTheToolBarIntoTheListAndToTheCaptionAndBack) {
  OpenWith(3);
  TKeyboardFocus::FocusByKeyboard(Named<QPushButton>("BAddTorrent"));
  const std::vector<QWidget*> order{Named<QPushButton>("BAddTorrent"),
                                    Named<QPushButton>("BDeleteAll"),
                                    Named<QPushButton>("BStartAll"),
                                    Named<QPushButton>("BStopAll"),
                                    window->PanelList(),
                                    mttest::ChildNamed<QPushButton>(*window, "btn_Close")};
  for (size_t i = 1; i <= order.size(); ++i) {
    Key(Qt::Key_Tab);
    EXPECT_EQ(Focused(), order[i % order.size()]) << "Tab " << i;
    EXPECT_TRUE(TKeyboardFocus::Shown(Focused())) << "Tab " << i;
  }
  for (size_t i = order.size(); i-- > 0;) {
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), order[i]) << "Shift+Tab to " << i;
  }
  // The gear stays out of the order.
  EXPECT_EQ(Named<QPushButton>("btn_Settings")->focusPolicy(), Qt::NoFocus);
}

// A click or a window's opening leaves the look as drawn; only the keyboard shows the ring.
TEST_F(Keyboard, TheRingShowsOnlyWhenTheKeyboardBroughtTheFocus) {
  OpenWith(3);
  struct TCase {
    const char* name;
    Qt::FocusReason reason;
    bool ring;
  };
  for (const TCase& c :
       {TCase{"mouse", Qt::MouseFocusReason, false}, TCase{"tab", Qt::TabFocusReason, true},
        TCase{"other", Qt::OtherFocusReason, false}, TCase{"backtab", Qt::BacktabFocusReason, true},
        TCase{"shortcut", Qt::ShortcutFocusReason, true}}) {
    Named<QPushButton>("BStartAll")->setFocus(c.reason);
    EXPECT_EQ(TKeyboardFocus::Shown(Named<QPushButton>("BStartAll")), c.ring) << c.name;
    Named<QPushButton>("BStopAll")->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(TKeyboardFocus::Shown(Named<QPushButton>("BStartAll"))) << c.name;
  }
  // A click on a panel makes it current without a ring; an arrow key then shows it.
  TTorrentPanel* top = List().PanelsOnScreen().front();
  QTest::mouseClick(mttest::ChildNamed<TPanel>(*top, QStringLiteral("InfoArea")), Qt::LeftButton, {},
                    QPoint(3, 3));
  EXPECT_EQ(Focused(), window->PanelList());
  EXPECT_EQ(CurrentName(), top->TorrentTracker()->Name());
  for (TTorrentPanel* p : List().PanelsOnScreen()) EXPECT_FALSE(p->KeyboardRing());
  Key(Qt::Key_Down);
  EXPECT_EQ(CurrentName(), QStringLiteral("Т1"));
  for (TTorrentPanel* p : List().PanelsOnScreen())
    EXPECT_EQ(p->KeyboardRing(), p->TorrentTracker()->Name() == QStringLiteral("Т1"));
  // Buttons are never taken by a click.
  for (QPushButton* b :
       {Named<QPushButton>("BAddTorrent"), Named<QPushButton>("BDeleteAll"), Named<QPushButton>("BStartAll"),
        Named<QPushButton>("BStopAll"), mttest::ChildNamed<QPushButton>(*window, "btn_Close")})
    EXPECT_EQ(b->focusPolicy(), Qt::TabFocus) << b->objectName().toStdString();
}

// The arrows move through all the torrents; the current one is scrolled into view and has a
// panel, though the list lends its few panels to the rows in view only.
TEST_F(Keyboard, TheArrowsMoveThroughTheListAndKeepTheCurrentTorrentInView) {
  constexpr int kCount = 30;
  OpenWith(kCount);
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  EXPECT_EQ(CurrentName(), QStringLiteral("Т%1").arg(kCount - 1)) << "the top torrent first";
  for (int step = 1; step < kCount; ++step) {
    Key(Qt::Key_Down);
    const QString expected = QStringLiteral("Т%1").arg(kCount - 1 - step);
    ASSERT_EQ(CurrentName(), expected) << step;
    TTorrentPanel* p = List().CurrentPanel();
    ASSERT_NE(p, nullptr) << step;
    EXPECT_EQ(p->TorrentTracker()->Name(), expected);
    EXPECT_TRUE(List().InView(p)) << step;
    const QRect shown = List().ItemRect(List().CurrentIndex());
    EXPECT_GE(shown.top(), 0) << step;
    EXPECT_LE(shown.bottom(), List().height()) << step;
    EXPECT_TRUE(p->KeyboardRing()) << step;
  }
  EXPECT_GT(List().ScrollBar()->value(), 0);
  Key(Qt::Key_Down);
  EXPECT_EQ(CurrentName(), QStringLiteral("Т0")) << "the bottom holds";
  Key(Qt::Key_Home);
  EXPECT_EQ(CurrentName(), QStringLiteral("Т%1").arg(kCount - 1));
  EXPECT_EQ(List().ScrollBar()->value(), 0);
  Key(Qt::Key_End);
  EXPECT_EQ(CurrentName(), QStringLiteral("Т0"));
  Key(Qt::Key_PageUp);
  EXPECT_GT(List().CurrentIndex(), 0);
  EXPECT_TRUE(List().InView(List().CurrentPanel()));
  Key(Qt::Key_Up);
  EXPECT_TRUE(List().InView(List().CurrentPanel()));
  EXPECT_LE(List().PanelsMade(), 12) << "panels stay lent, not one per torrent";
}

TEST_F(Keyboard, SpacePausesAndResumesReturnOpensTheFilesDeleteAsks) {
  OpenWith(3);
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  Key(Qt::Key_Down);
  ASSERT_EQ(CurrentName(), QStringLiteral("Т1"));
  TTorrentPanel* p = List().CurrentPanel();

  Key(Qt::Key_Space);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsPaused);
  Key(Qt::Key_Space);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsDownloading);
  for (const TTorrentPanel* other : List().PanelsOnScreen()) {
    if (other == p) continue;
    EXPECT_EQ(other->DownloadStatus(), TDownloadStatus::dsDownloading);
  }

  // Return opens the files with the keyboard on them: Space switches the first file off,
  // Escape closes the files and gives the keyboard back to the list.
  Key(Qt::Key_Return);
  ASSERT_NE(p->FilesPanel(), nullptr);
  EXPECT_TRUE(p->FilesPanel()->isVisible());
  ASSERT_TRUE(p->FilesPanel()->isAncestorOf(Focused()));
  EXPECT_TRUE(TKeyboardFocus::Shown(Focused()));
  ASSERT_EQ(p->FilesPanel()->RowCount(), 1);
  Key(Qt::Key_Space);
  EXPECT_FALSE(p->FilesPanel()->Row(0).IsChecked());
  Key(Qt::Key_Space);
  EXPECT_TRUE(p->FilesPanel()->Row(0).IsChecked());
  Key(Qt::Key_Escape);
  EXPECT_FALSE(p->FilesPanel()->isVisible());
  EXPECT_EQ(Focused(), window->PanelList());
  Key(Qt::Key_Return);
  EXPECT_TRUE(p->FilesPanel()->isVisible());
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  Key(Qt::Key_Return);
  EXPECT_FALSE(p->FilesPanel()->isVisible());

  // Delete asks about this torrent (the scripted answer keeps it).
  QSignalSpy asked(window->PanelList(), &TPanelCollection::DeleteAsked);
  Key(Qt::Key_Delete);
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(1).toString(), p->TorrentName());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 5000));
  EXPECT_EQ(prompt.Count("ext1"), 1);
  EXPECT_EQ(List().PanelsCount(), 3);
}

struct TMenuKeyCase {
  const char* name;
  int key;
  Qt::KeyboardModifiers mods;
};

class KeyboardMenu : public Keyboard, public ::testing::WithParamInterface<TMenuKeyCase> {};

TEST_P(KeyboardMenu, TheMenuKeyOpensTheCurrentTorrentsMenuWhichRunsFromTheKeyboard) {
  OpenWith(3);
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  Key(Qt::Key_Down);
  TTorrentPanel* p = List().CurrentPanel();
  Key(GetParam().key, GetParam().mods);
  TFormPPMenu* menu = window->findChild<TFormPPMenu*>(QStringLiteral("FormPPMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->CurrentPanel(), p);
  // "Удалить", "Открыть папку", "Остановить", "Список файлов": Down twice and Return stops.
  QListWidget* items = mttest::ChildNamed<QListWidget>(*menu, "ListBox1");
  ASSERT_EQ(items->item(2)->text(), QStringLiteral("Остановить"));
  items->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(items, Qt::Key_Down);
  QTest::keyClick(items, Qt::Key_Down);
  QTest::keyClick(items, Qt::Key_Return);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(items->item(2)->text(), QStringLiteral("Возобновить"));
  QTest::keyClick(items, Qt::Key_Space);
  EXPECT_EQ(p->DownloadStatus(), TDownloadStatus::dsDownloading);
  QTest::keyClick(items, Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardMenu,
                         ::testing::Values(TMenuKeyCase{"MenuKey", Qt::Key_Menu, Qt::NoModifier},
                                           TMenuKeyCase{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

TEST_F(Keyboard, CtrlOAddsAFileAndF10OrAloneAltOpenTheMainMenu) {
  OpenWith(1);
  // The add itself is the add flow's; here the shortcut only has to reach the command.
  QObject::disconnect(Named<QAction>("aAddTorrent"), &QAction::triggered, window.get(),
                      &TFMain::aAddTorrentExecute);
  QSignalSpy added(Named<QAction>("aAddTorrent"), &QAction::triggered);
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  QTest::keyClick(window->PanelList(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(added.count(), 1);

  struct TCase {
    const char* name;
    std::function<void()> press;
  };
  const std::vector<TCase> cases{{"F10", [this] { Key(Qt::Key_F10); }},
                                 {"Alt", [this] {
                                    QTest::keyPress(Focused(), Qt::Key_Alt, Qt::AltModifier);
                                    QTest::keyRelease(Focused(), Qt::Key_Alt, Qt::NoModifier);
                                  }}};
  for (const TCase& c : cases) {
    TKeyboardFocus::FocusByKeyboard(window->PanelList());
    c.press();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Named<QMenu>("pmMain")->isVisible(); }, 2000)) << c.name;
    EXPECT_NE(Named<QMenu>("pmMain")->activeAction(), nullptr) << c.name;
    EXPECT_FALSE(Named<QAction>("miOpen")->isVisible()) << c.name;
    Named<QMenu>("pmMain")->hide();
  }
  // Alt as part of a chord opens nothing.
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  QTest::keyPress(Focused(), Qt::Key_Alt, Qt::AltModifier);
  QTest::keyClick(Focused(), Qt::Key_X, Qt::AltModifier);
  QTest::keyRelease(Focused(), Qt::Key_Alt, Qt::NoModifier);
  EXPECT_FALSE(Named<QMenu>("pmMain")->isVisible());
}

// Return on the focused "Принять" accepts the add dialog; Escape answers Cancel.
TEST_F(Keyboard, ReturnOnApplyAcceptsTheAddDialogAndEscapeCancelsIt) {
  for (const bool accept : {true, false}) {
    TFAddTorrent dialog;
    mttest::ChildNamed<QLineEdit>(dialog, "EFolder")->setText(QDir::tempPath());
    dialog.AddFile(0, QStringLiteral("a.bin"), 10);
    TModalResult result = TModalResult::None;
    // The last input was a click: the window it opens shows no ring (one that a key opens
    // does).
    QWidget clicked;
    clicked.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clicked));
    QTest::mouseClick(&clicked, Qt::LeftButton);
    dialog.ShowModalAsync([&result](TModalResult r) { result = r; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), mttest::ChildNamed<QPushButton>(dialog, "BApply"));
    EXPECT_FALSE(TKeyboardFocus::Shown(mttest::ChildNamed<QPushButton>(dialog, "BApply")))
        << "opened after a click, not reached by the keyboard";
    QTest::keyClick(QApplication::focusWidget(), accept ? Qt::Key_Return : Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&result] { return result != TModalResult::None; }, 2000));
    EXPECT_EQ(result, accept ? TModalResult::Ok : TModalResult::Cancel);
  }
}

}  // namespace
