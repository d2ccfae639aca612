// The main window over the real engine, listening on loopback only: one torrent added to
// the list downloads from a loopback seeder, and its panel goes from checking through
// downloading to the complete state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "common/u_Utils.h"
#include "support/ChildNamed.h"
#include "support/LoopbackWindowFixture.h"
#include "support/Seeder.h"

using namespace mttest;
namespace fs = std::filesystem;

namespace {

using MainWindowEngine = LoopbackWindowFixture;

// The window runs over the real engine here, so the download below is a real check and transfer
// from the seeder over loopback.
TEST_F(MainWindowEngine, ADownloadMovesItsPanelFromCheckingToComplete) {
  const fs::path seedDir = mtengine::MakeTempDir("mt-ui-seed");
  const fs::path content = seedDir / "Фильм";
  // 3 MiB plus 123 bytes is 3145851 bytes; with the 1000-byte text file the torrent holds 3146851
  // bytes, the total the panel's labels are checked against below.
  mtengine::WriteBytes(content / "часть.bin", mtengine::RandomBytes(3 * 1024 * 1024 + 123, 7));
  mtengine::WriteBytes(content / "описание.txt", mtengine::RandomBytes(1000, 8));
  const fs::path torrentFile = seedDir / "film.torrent";
  mtengine::MakeTorrent(content, torrentFile);
  mtengine::TSeeder seeder(400 * 1024);
  seeder.Seed(torrentFile, seedDir);

  Open(RimeflowLibrary());
  const QString dest = MakeTempDir(QStringLiteral("dl"));
  const TTorrentTrackerPtr added =
      List().Model().AddTorrent(QString::fromStdString(torrentFile.string()), dest);
  ASSERT_TRUE(added);
  TTorrentPanel* panel = List().PanelOf(added.get());
  ASSERT_NE(panel, nullptr);
  // The newly added torrent's panel must be the first one on screen.
  EXPECT_EQ(List().PanelsOnScreen().front(), panel);

  // Starts with the status right after adding and gets a new entry only when the status differs
  // from the last one, so it holds the run of distinct states, e.g. check, downloading, uploading.
  std::vector<TDownloadStatus> seen{panel->DownloadStatus()};
  int barWhileDownloading = 0;
  QString downloadingText;
  QTimer watch;
  // Samples every 10 ms; only while downloading does it keep the highest progress bar value and
  // the latest size label, since both change once the download completes.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (panel->DownloadStatus() != seen.back()) seen.push_back(panel->DownloadStatus());
    if (panel->DownloadStatus() == TDownloadStatus::dsDownloading) {
      barWhileDownloading =
          std::max(barWhileDownloading,
                   mttest::ChildNamed<QProgressBar>(*panel, QStringLiteral("PBDownload"))->value());
      downloadingText = mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LCompletedAndTotal"))->text();
    }
  });
  watch.start(10);
  QTimer knock;
  // Repeats the seeder's connection to the window's port every 500 ms until the download ends; the
  // direct call after start makes the first attempt without waiting half a second.
  QObject::connect(&knock, &QTimer::timeout, [&] { seeder.ConnectTo(port); });
  knock.start(500);
  seeder.ConnectTo(port);

  // Uploading is the state after completion, when the torrent is seeded; the wait allows up to
  // three minutes.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return panel->DownloadStatus() == TDownloadStatus::dsUploading; }, 180000));
  knock.stop();
  watch.stop();

  EXPECT_EQ(seen.front(), TDownloadStatus::dsCheck);
  EXPECT_NE(std::find(seen.begin(), seen.end(), TDownloadStatus::dsDownloading), seen.end());
  EXPECT_EQ(seen.back(), TDownloadStatus::dsUploading);
  EXPECT_GT(barWhileDownloading, 0);
  EXPECT_TRUE(downloadingText.endsWith(QStringLiteral(" / ") + FormatSize(3 * 1024 * 1024 + 123 + 1000)))
      << downloadingText.toStdString();

  const std::uint64_t total = 3 * 1024 * 1024 + 123 + 1000;
  // The completed label may change later than the status, so it gets its own wait of up to 10 s.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LCompletedAndTotal"))->text() ==
               QStringLiteral("Загрузка завершена: ") + FormatSize(total);
      },
      10000));
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LWaiting"))
                  ->text()
                  .startsWith(QStringLiteral("Раздается: ")));
  EXPECT_TRUE(mttest::ChildNamed<QPushButton>(*panel, QStringLiteral("BFolder"))->isVisible());
  EXPECT_FALSE(mttest::ChildNamed<QProgressBar>(*panel, QStringLiteral("PBDownload"))->isVisible());
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->font().underline());
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->text(), QStringLiteral("Фильм"));
  // The downloaded file must match the seeder's byte for byte under the torrent's folder name in
  // the destination.
  EXPECT_TRUE(
      mtengine::SameBytes(content / "часть.bin", fs::path(dest.toStdString()) / "Фильм" / "часть.bin"));
  EXPECT_GE(static_cast<double>(List().Model().TotalRec().DownSize), static_cast<double>(total));

  CloseWindow();
  // Closing records exactly one exit code, 0.
  EXPECT_EQ(exits, std::vector<int>{0});
  fs::remove_all(seedDir);
}

}  // namespace
