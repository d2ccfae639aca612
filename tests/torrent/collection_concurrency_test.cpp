// A worker refreshes every torrent over and over, as the panel list's background refresh
// does, while the main thread adds, previews, pauses, resumes, chooses files and deletes.
// Meant to be run under ThreadSanitizer as well (scripts/build --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/CollectionFixture.h"

using namespace mttest;

namespace {

struct Concurrency : CollectionFixture {
  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    Open();
  }
};

TEST_F(Concurrency, RefreshWhileTheMainThreadAddsPausesAndDeletes) {
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    while (!stop.load()) {
      try {
        for (const TTorrentTrackerPtr& t : coll->Items()) {
          t->RefreshInfo();
          const TTrackerValues v = t->Values();
          // One refresh's figures belong together.
          if (v.DownSize > v.TotalSize) ++failures;
          if (v.TorrentInfo.NumFiles == 0 && v.Priority != -1 && v.TotalSize != 0) ++failures;
        }
        coll->calc_Counts();
        ++passes;
      } catch (...) {
        ++failures;
      }
    }
  });

  std::vector<TTorrentTrackerPtr> kept;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    const QString name = QStringLiteral("t%1").arg(i);
    auto t = coll->AddTorrent(TorrentFile(name, {{100, "a\\one.bin", 1, 40}, {50, "two.bin", 1, 50}}),
                              work + QStringLiteral("/dl/") + name);
    ASSERT_TRUE(t) << i;
    t->SetFileLaunch(1, i % 2 == 0);
    t->PauseTorrent();
    t->SetPriority(2);
    t->ResumeTorrent();
    {
      // The download goes on: completion flips, so the refresh writes to the database too.
      auto lock = fake.lock();
      auto& files = fake.torrents.at(t->TorrentID()).files;
      files[0].downloaded = files[0].downloaded == 100 ? 40 : 100;
    }
    auto preview = coll->AddFakeTorrent(TorrentFile(QStringLiteral("p%1").arg(i), {{10, "x", 1, 0}}));
    ASSERT_TRUE(preview) << i;
    EXPECT_EQ(preview->ListOfFiles().size(), 1);
    EXPECT_TRUE(coll->DeleteFakeTorrent(preview));
    if (i % 3 == 0) {
      kept.push_back(t);
    } else {
      EXPECT_TRUE(coll->DeleteTorrent(
          t, i % 2 ? TTorrentDeleteMode::tdmTorrent : TTorrentDeleteMode::tdmTorrentAndFiles));
    }
  }
  // Let the worker finish at least one more pass over what is left.
  const int seen = passes.load();
  while (passes.load() < seen + 2) std::this_thread::yield();
  stop = true;
  worker.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(coll->Count(), static_cast<int>(kept.size()));
  EXPECT_EQ(TorrentRows(), static_cast<qint64>(kept.size()));
  for (const auto& t : kept) {
    EXPECT_EQ(FileRows(t->BaseID()), 1);
    t->RefreshInfo();
    EXPECT_EQ(QueryInt(*data, QStringLiteral("SELECT T_FlagCompleted FROM Torrents WHERE T_ID = :I"),
                       {{QStringLiteral("I"), t->BaseID()}}),
              t->IsCompleted() ? 1 : 0);
  }
  EXPECT_EQ(QueryInt(*data, QStringLiteral("SELECT COUNT(*) FROM Files")), static_cast<qint64>(kept.size()));
  auto lock = fake.lock();
  EXPECT_EQ(fake.torrents.size(), kept.size());
}

}  // namespace
