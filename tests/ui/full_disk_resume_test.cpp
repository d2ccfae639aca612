// A download stopped by a real full disk (a small tmpfs), in the main window over the real
// engine with a loopback seeder: the panel shows the error with the play button, the chosen
// power-off waits, and once there is room again "Запустить все" (straight away, or after
// "Остановить все") or the panel's own "Запустить" lets the download go on to the end; the
// countdown then comes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "support/ChildNamed.h"
#include "support/LoopbackWindowFixture.h"
#include "support/Seeder.h"
#include "support/SmallDisk.h"
#include "torrent/UTorrentTexts.h"

using namespace mttest;
namespace fs = std::filesystem;

namespace {

constexpr int kDeadlineMs = 60000;
constexpr std::size_t kDataBytes = 2 * 1024 * 1024;

// The buttons clicked once there is room again, in order: the tool bar's by name, the
// panel's with a "panel:" in front.
struct ResumeCase {
  const char* name;
  std::vector<const char*> clicks;
};

struct FullDiskResume : LoopbackWindowFixture, ::testing::WithParamInterface<ResumeCase> {
  void TearDown() override {
    LoopbackWindowFixture::TearDown();
    TFShutdown::TimerIntervalMs = 1000;
  }
};

TEST_P(FullDiskResume, TheDownloadGoesOnOnceThereIsRoomAgain) {
  mtengine::TSmallDisk disk(4);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.WhyNot();
  ASSERT_TRUE(disk.LeaveRoom(kDataBytes / 2));

  const fs::path seedDir = mtengine::MakeTempDir("mt-ui-full-seed");
  const fs::path content = seedDir / "Фильм";
  mtengine::WriteBytes(content / "часть.bin", mtengine::RandomBytes(kDataBytes, 11));
  const fs::path torrentFile = seedDir / "film.torrent";
  mtengine::MakeTorrent(content, torrentFile, 16 * 1024, lt::create_torrent::v1_only);
  mtengine::TSeeder seeder;
  seeder.Seed(torrentFile, seedDir);

  TFShutdown::TimerIntervalMs = 5;
  Open(RimeflowLibrary());
  window->Params()->SetNeedShutdown(true);
  const QString dest = QString::fromStdString((disk.Root() / "dl").string());
  const TTorrentTrackerPtr added =
      List().Model().AddTorrent(QString::fromStdString(torrentFile.string()), dest);
  ASSERT_NE(added, nullptr);
  TTorrentPanel* panel = List().PanelOf(added.get());
  ASSERT_NE(panel, nullptr);
  const TTorrentTrackerPtr t = panel->TorrentTracker();
  QTimer knock;
  QObject::connect(&knock, &QTimer::timeout, [&] { seeder.ConnectTo(port); });
  knock.start(500);
  seeder.ConnectTo(port);

  QLabel* waiting = ChildNamed<QLabel>(*panel, QStringLiteral("LWaiting"));
  const QString message = TorrentErrorText(t->PathToFile(), ENOSPC);
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->toolTip() == message; }, kDeadlineMs))
      << "shown: " << waiting->toolTip().toStdString() << "; free " << disk.FreeBytes();
  EXPECT_EQ(panel->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_TRUE(ChildNamed<QPushButton>(*panel, QStringLiteral("BStopResume"))->isVisible());

  // Room again: the torrent waits for the user, and the power-off for the download.
  disk.FreeRoom();
  ASSERT_TRUE(NextRefresh());
  ASSERT_TRUE(NextRefresh());
  EXPECT_EQ(waiting->toolTip(), message);
  EXPECT_EQ(panel->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(powerOff.FCalls, 0);
  EXPECT_TRUE(window->Params()->NeedShutdown());

  for (const char* name : GetParam().clicks) {
    const std::string button(name);
    QPushButton* b = button.rfind("panel:", 0) == 0
                         ? ChildNamed<QPushButton>(*panel, QString::fromStdString(button.substr(6)))
                         : Named<QPushButton>(name);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 10000)) << name;
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return mtengine::SameBytes(content / "часть.bin", disk.Root() / "dl" / "Фильм" / "часть.bin") &&
               panel->DownloadStatus() == TDownloadStatus::dsUploading;
      },
      kDeadlineMs))
      << "status " << static_cast<int>(panel->DownloadStatus()) << ", shown "
      << waiting->toolTip().toStdString();
  EXPECT_TRUE(waiting->toolTip().isEmpty()) << waiting->toolTip().toStdString();
  EXPECT_EQ(QueryInt(*TorrentData, QStringLiteral("SELECT T_FlagPaused FROM Torrents WHERE T_ID = :T"),
                     {{QStringLiteral("T"), t->BaseID()}}),
            0);
  // Every download has ended: now the chosen power-off comes (to the fake).
  ASSERT_TRUE(QTest::qWaitFor([this] { return powerOff.FCalls > 0; }, 15000));
  EXPECT_EQ(powerOff.FCalls, 1);

  knock.stop();
  CloseWindow();
  fs::remove_all(seedDir);
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDiskResume,
                         ::testing::Values(ResumeCase{"StartAll", {"BStartAll"}},
                                           ResumeCase{"StopAllThenStartAll", {"BStopAll", "BStartAll"}},
                                           ResumeCase{"PanelStart", {"panel:BStopResume"}}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

}  // namespace
