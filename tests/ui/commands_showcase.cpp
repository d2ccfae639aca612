// The panel menu in each state, the delete questions and the add dialog opened from the
// tool bar, kept on screen for looking at them. Runs only with MT_UI_SHOTS set to a file
// prefix: at each step it calls `import` on $DISPLAY and saves <prefix><step>.png.
// A tool, not a test: built as build/bin/ui_commands_showcase and never run by CTest.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "support/ChildNamed.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/TDialogPrompt.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dlg_TorrExt1Message.h"
#include "ui/ppfm_PanelMenu.h"

using namespace mttest;

namespace {

// Waits 600 ms so the windows have painted, then shells out to import. For example,
// MT_UI_SHOTS=/tmp/s- and step "add-dialog" give /tmp/s-add-dialog.png of the whole root window.
void Shot(const char* aStep) {
  QTest::qWait(600);
  const std::string cmd = "import -display " + qEnvironmentVariable("DISPLAY").toStdString() +
                          " -window root " + qEnvironmentVariable("MT_UI_SHOTS").toStdString() + aStep +
                          ".png";
  std::system(cmd.c_str());
}

// Adds a fake engine to the main-window fixture. Its table is what the window opens at 187.
struct CommandsShowcase : MainWindowFixture {
  FakeRimeflow fake;
};

TEST_F(CommandsShowcase, MenusQuestionsAndTheAddDialog) {
  // Without MT_UI_SHOTS there is nowhere to save the shots, so the whole run is skipped.
  if (qEnvironmentVariable("MT_UI_SHOTS").isEmpty()) GTEST_SKIP() << "only for looking at the windows";
  UseTextTorrents(fake);
  struct TRow {
    QString name;
    std::vector<FakeFile> files;
    bool paused, completed;
  };
  // Three rows give three panel states: a completed one, a paused one whose name is too long for
  // its line, and one still downloading.
  const std::vector<TRow> rows{
      {QStringLiteral("Сериал «Тихий Дон» (1957)"),
       {{7340032, QStringLiteral("Дон\\серия 1.avi"), 1, 7340032}},
       false,
       true},
      {QStringLiteral("Очень_длинное_название_торрента_которое_не_помещается_в_строку_2024_1080p_BDRip.mkv"),
       {{4096, QStringLiteral("a.mkv"), 1, 100}},
       true,
       false},
      {QStringLiteral("Загрузка идёт"), {{4096, QStringLiteral("b.bin"), 1, 100}}, false, false}};
  qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
  for (const TRow& r : rows) {
    TStoredRow row;
    // Each row's add date is one step after the last, so the stored rows keep a fixed order.
    row.addDate = date++;
    row.paused = r.paused;
    row.completed = r.completed;
    row.torrentFile = FakeTorrentText(r.name, r.files);
    row.destPath = MakeTempDir(QStringLiteral("dl"));
    // One file entry, index 0, stored as chosen.
    row.files.emplace_back(0, true);
    InsertStoredRow(*TorrentData, row);
  }
  TDialogPrompt real;
  SetPrompt(&real);
  Open(fake.table());
  // Fixed position and size, so every shot frames the window the same way.
  window->setGeometry(100, 60, 800, 420);
  {
    auto lock = fake.lock();
    // The fake's torrents are changed under its lock. One seed lets the unfinished rows show as
    // downloading.
    for (auto& [id, t] : fake.torrents) t.seeds = 1;
  }
  QTest::qWait(1500);
  // For each panel, a right press on its name opens the panel menu. The shot is named after the
  // numeric download status, and the menu is hidden before the next panel.
  for (TTorrentPanel* p : List().PanelsOnScreen()) {
    QTest::mousePress(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LFileName")), Qt::RightButton, {},
                      QPoint(5, 5));
    QTest::qWait(400);
    const std::string step = "menu-" + std::to_string(static_cast<int>(p->DownloadStatus()));
    Shot(step.c_str());
    Named<TFormPPMenu>("FormPPMenu")->HideForm();
  }

  // The question is shot, then answered with btn3, before the delete goes on.
  WhenModalOpen<TTrMessageExt1Form>([](TTrMessageExt1Form* f) {
    Shot("delete-one");
    mttest::ChildNamed<QPushButton>(*f, "btn3")->click();
  });
  // Deletes the second panel on screen. The wait lets the question and the command end before the
  // next step.
  List().PanelsOnScreen()[1]->DoBDeleteClick();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 20000));
  WhenModalOpen<TTrMessageExt1Form>([](TTrMessageExt1Form* f) {
    Shot("delete-all");
    mttest::ChildNamed<QPushButton>(*f, "btn3")->click();
  });
  Named<QAction>("aDeleteAll")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 20000));

  const QString work = MakeTempDir(QStringLiteral("work"));
  const QString file = work + QStringLiteral("/new.torrent");
  std::vector<FakeFile> files;
  // Twelve files of 1000 MiB up to 12000 MiB (1000 × (i+1) × 1048576 bytes), with long nested
  // names, to fill the add dialog's file list.
  for (int i = 0; i < 12; ++i)
    files.push_back(
        {1000ull * (i + 1) * 1048576ull,
         QStringLiteral("Папка с очень длинным названием\\подпапка\\файл номер %1 с длинным именем.mkv")
             .arg(i),
         1, 0});
  ASSERT_TRUE(WriteBytes(file, FakeTorrentText(QStringLiteral("Новый торрент"), files)));
  // The tool bar add is shot at its open-file dialog and cancelled there, so that command ends
  // without the add dialog.
  WhenModalOpen<QFileDialog>([&](QFileDialog* dlg) {
    Shot("open-dialog");
    dlg->reject();
  });
  QTest::mouseClick(Named<QPushButton>("BAddTorrent"), Qt::LeftButton);
  // The add dialog is reached through AddNewTorrent with the file, shot, then closed, which
  // cancels the add.
  WhenModalOpen<TFAddTorrent>([](TFAddTorrent* dlg) {
    Shot("add-dialog");
    dlg->close();
  });
  window->AddNewTorrent(file, QString());
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000));  // the add goes on after a refresh
  SetPrompt(&prompt);
}

}  // namespace
