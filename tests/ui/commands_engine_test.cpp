// "Добавить файл" from the main window's tool bar over the real engine, listening on
// loopback only: the open-file dialog, the add dialog with one file unticked, the new panel
// on top of the list, the recorded choices, and a download from a loopback seeder that
// fetches only the ticked files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "components/FMX_FileList.h"
#include "components/Wait_Control.h"
#include "support/ChildNamed.h"
#include "support/FileRows.h"
#include "support/LoopbackWindowFixture.h"
#include "support/ModalDriver.h"
#include "support/Seeder.h"
#include "ui/dlg_AddTorrent.h"

using namespace mttest;
namespace fs = std::filesystem;

namespace {

using AddFromWindow = LoopbackWindowFixture;

// The seed folder holds two torrents built with 16 KiB pieces in v1 form. Only the second is
// handed to the seeder, so the first only has to be added, never fetched.
TEST_F(AddFromWindow, TheToolBarAddPutsTheNewPanelOnTopAndFetchesOnlyTickedFiles) {
  const fs::path seedDir = mtengine::MakeTempDir("mt-ui-add-seed");
  const fs::path first = seedDir / "Первый";
  // 20000 bytes over 16384-byte pieces gives a.bin two pieces: 16384 bytes plus 3616.
  mtengine::WriteBytes(first / "a.bin", mtengine::RandomBytes(20000, 1));
  const fs::path firstTorrent = seedDir / "first.torrent";
  mtengine::MakeTorrent(first, firstTorrent, 16 * 1024, lt::create_torrent::v1_only);
  const fs::path second = seedDir / "Второй";
  mtengine::WriteBytes(second / "нужный.bin", mtengine::RandomBytes(50000, 2));
  mtengine::WriteBytes(second / "лишний.bin", mtengine::RandomBytes(60000, 3));
  const fs::path secondTorrent = seedDir / "second.torrent";
  mtengine::MakeTorrent(second, secondTorrent, 16 * 1024, lt::create_torrent::v1_only);
  mtengine::TSeeder seeder;
  // The seeder gets seedDir as its save path, so it finds the files under seedDir/Второй, where
  // MakeTorrent read them.
  seeder.Seed(secondTorrent, seedDir);

  Open(RimeflowLibrary());
  const QString dest = MakeTempDir(QStringLiteral("dl"));
  // Leaves every file ticked: it only points the download at dest and presses Apply.
  auto acceptAll = [&](TFAddTorrent* dlg) {
    mttest::ChildNamed<QLineEdit>(*dlg, "EFolder")->setText(dest);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  };
  // The handler is armed before the call, because the add dialog can open modally inside
  // AddNewTorrent and block it.
  WhenModalOpen<TFAddTorrent>(acceptAll);
  // The first torrent goes in through AddNewTorrent directly, not the tool bar, so the second one
  // added later has an older panel to go on top of.
  window->AddNewTorrent(QString::fromStdString(firstTorrent.string()), QString());
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000));  // the add goes on after a refresh
  ASSERT_EQ(List().PanelsCount(), 1);

  // The second through the tool bar and the open-file dialog.
  QStringList rows;
  // This stays -1 if no row's caption holds "лишний". The click at 76 is then skipped and the
  // ASSERT at 84 fails.
  int skipped = -1;
  // The tool bar add opens the open-file dialog first. The handler picks the second .torrent and
  // accepts through the slot instead of a click.
  WhenModalOpen<QFileDialog>([&](QFileDialog* dlg) {
    dlg->selectFile(QString::fromStdString(secondTorrent.string()));
    QMetaObject::invokeMethod(dlg, "accept");
  });
  // These are looked up before the chain starts so that the add-dialog handler can check them
  // while the dialog is open.
  QTimer* refresher = Named<QTimer>("TimerRefresher");
  TWaitControl* wait = Named<TWaitControl>("Wait");
  WhenModalOpen<TFAddTorrent>([&](TFAddTorrent* dlg) {
    for (int i = 0; i < dlg->FilesCount(); ++i) {
      rows << dlg->Row(i).Caption();
      if (rows.back().contains(QStringLiteral("лишний"))) skipped = i;
    }
    // While the add dialog waits for the user, the refresh timer must be stopped and the wait
    // overlay hidden.
    EXPECT_FALSE(refresher->isActive());
    EXPECT_FALSE(wait->isVisible());
    if (skipped >= 0) mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), skipped);
    mttest::ChildNamed<QLineEdit>(*dlg, "EFolder")->setText(dest);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  // A single click runs the whole chain: the open-file dialog, then the add dialog, each answered
  // by its handler above.
  QTest::mouseClick(Named<QPushButton>("BAddTorrent"), Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000));  // the add goes on after a refresh

  ASSERT_GE(skipped, 0);
  ASSERT_EQ(List().PanelsCount(), 2);
  // The front of PanelsOnScreen is the topmost panel, which must belong to the torrent just added.
  TTorrentPanel* top = List().PanelsOnScreen().front();
  const TTorrentTrackerPtr t = top->TorrentTracker();
  EXPECT_EQ(t->Name(), QStringLiteral("Второй"));
  EXPECT_EQ(rows.size(), 2);
  // Both files are recorded for the torrent, and the only row with F_Selected = 0 has the index of
  // the unticked file.
  EXPECT_EQ(QueryInt(*TorrentData, QStringLiteral("SELECT COUNT(*) FROM Files WHERE F_Torrent = :T"),
                     {{QStringLiteral("T"), t->BaseID()}}),
            2);
  EXPECT_EQ(QueryInt(*TorrentData,
                     QStringLiteral("SELECT F_Index FROM Files WHERE F_Torrent = :T AND F_Selected = 0"),
                     {{QStringLiteral("T"), t->BaseID()}}),
            skipped);
  // Once the command is over, the refresh timer runs again, the overlay is gone and no message was
  // shown.
  EXPECT_TRUE(refresher->isActive());
  EXPECT_FALSE(wait->isVisible());
  EXPECT_TRUE(prompt.shown.empty());

  // Polls for up to 90 s. Every 250 ms it asks the seeder to connect to the window's engine port
  // again, until the ticked file matches the seed byte for byte.
  QElapsedTimer clock;
  clock.start();
  const fs::path got = fs::path(dest.toStdString()) / "Второй";
  while (!mtengine::SameBytes(got / "нужный.bin", second / "нужный.bin") && clock.elapsed() < 90000) {
    seeder.ConnectTo(port);
    QTest::qWait(250);
  }
  EXPECT_TRUE(mtengine::SameBytes(got / "нужный.bin", second / "нужный.bin"));
  // The unticked file must never have been created in the download folder.
  EXPECT_FALSE(fs::exists(got / "лишний.bin"));

  CloseWindow();
  fs::remove_all(seedDir);
}

}  // namespace
