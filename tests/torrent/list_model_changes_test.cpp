// The list over an engine that tells which torrents changed: a torrent out of view that wakes
// is read at the next refresh wherever it is in the list, so its row, the totals, "Остановить
// все" and the power-off check are true within one refresh; a file switched on, a pause or a
// resume are in the counts at once; the statistics are the engine's payload counts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "support/CollectionFixture.h"
#include "torrent/UTorrentListModel.h"

using namespace mttest;

namespace {

using S = TDownloadStatus;

// More quiet torrents than a refresh would take in one turn if it guessed.
constexpr int kQuietOthers = 3 * TTorrentListModel::kQuietEvery;

struct ChangedList : CollectionFixture {
  std::unique_ptr<TTorrentListModel> model;
  TTorrentCollection* torrents = nullptr;  // owned by the model

  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    fake.TellChanges();
    Open();
    torrents = coll.get();
    model = std::make_unique<TTorrentListModel>();
    model->SetTorrentCollection(std::move(coll));
  }
  void TearDown() override {
    model.reset();
    CollectionFixture::TearDown();
  }

  TTorrentTrackerPtr Add(const QString& aName, const std::vector<FakeFile>& aFiles) {
    TTorrentTrackerPtr t = torrents->AddTorrent(TorrentFile(aName, aFiles), work + QStringLiteral("/dl"));
    EXPECT_TRUE(t);
    return t;
  }
  // Refreshes until every row is quiet and nothing is left over from the adds.
  void Settle() {
    for (int i = 0; i <= TTorrentListModel::kQuietAfter + 1; ++i) model->RunRefresh();
  }
  // The wake happens meanwhile: the refresh that follows it reads the torrent.
  void WaitForHandBack() {
    QElapsedTimer since;
    since.start();
    while (model->Refreshing() && since.elapsed() < 10000) QCoreApplication::processEvents();
  }
};

// ---- wakes out of view ----

struct TWake {
  const char* name;
  std::vector<FakeFile> files;  // the subject's files as added
  bool pausedBefore = false;
  // The wake: on the engine (the fake locked) and through the subject's tracker.
  std::function<void(FakeTorrent&, TTorrentTracker&)> wake;
  S state;  // the row after one refresh
  std::uint64_t downSpeed = 0, upSpeed = 0;
  bool pausedByPauseAll = false;
  bool allComplete = false;     // the power-off check after the wake, before and after the refresh
  bool completeBefore = false;  // the power-off check before the wake
};

class WakeOutOfView : public ChangedList, public ::testing::WithParamInterface<TWake> {};

TEST_P(WakeOutOfView, IsTrueWithinOneRefresh) {
  const TWake& c = GetParam();
  for (int i = 0; i < kQuietOthers; ++i) {
    const TTorrentTrackerPtr other =
        Add(QStringLiteral("тихий%1").arg(i), {{1000, QStringLiteral("q.bin"), 1, 1000}});
    model->Append(other, false);
  }
  const TTorrentTrackerPtr subject = Add(QStringLiteral("спящий"), c.files);
  for (std::size_t i = 0; i < c.files.size(); ++i)
    if (c.files[i].priority == 0) subject->SetFileLaunch(static_cast<std::int32_t>(i), false);
  if (c.pausedBefore) subject->PauseTorrent();
  model->Append(subject, false);
  Settle();
  TTorrentRow* row = model->Find(subject.get());
  ASSERT_TRUE(row);
  ASSERT_FALSE(row->refresh.inView);
  EXPECT_EQ(model->AllComplete(), c.completeBefore);
  const int readsBefore = fake.CountCalls("GetTorrentInfo(" + std::to_string(subject->TorrentID()) + ")");
  model->RunRefresh();
  EXPECT_EQ(fake.CountCalls("GetTorrentInfo(" + std::to_string(subject->TorrentID()) + ")"), readsBefore)
      << "a quiet torrent that did not change is not read";

  {
    auto lock = fake.lock();
    c.wake(Engine(subject), *subject);
  }
  EXPECT_EQ(model->AllComplete(), c.allComplete) << "at once, before any refresh";

  model->RunRefresh();
  EXPECT_EQ(row->status, c.state);
  EXPECT_EQ(model->TotalRec().DownSpeed, c.downSpeed);
  EXPECT_EQ(model->TotalRec().UpSpeed, c.upSpeed);
  EXPECT_EQ(model->AllComplete(), c.allComplete);
  const TTorCollectState counts = model->Counts();
  EXPECT_EQ(counts.allCount, kQuietOthers + 1);

  const int pausesBefore = fake.CountCalls("TorrentPause(" + std::to_string(subject->TorrentID()) + ")");
  model->PauseAll();
  EXPECT_EQ(fake.CountCalls("TorrentPause(" + std::to_string(subject->TorrentID()) + ")") > pausesBefore,
            c.pausedByPauseAll);
  if (c.pausedByPauseAll) {
    EXPECT_TRUE(Engine(subject).paused);
    EXPECT_EQ(row->status, S::dsPaused);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wakes, WakeOutOfView,
    ::testing::Values(TWake{"PeerComesToASeed",
                            {{1000, QStringLiteral("a.bin"), 1, 1000}},
                            false,
                            [](FakeTorrent& e, TTorrentTracker& t) {
                              e.uploadRate = 5000;
                              FakeRimeflow::Current()->Changed(t.TorrentID());
                            },
                            S::dsUploading,
                            0,
                            5000,
                            false,
                            true,
                            true},
                      TWake{"DownloadStarts",
                            {{1000, QStringLiteral("a.bin"), 1, 100}},
                            false,
                            [](FakeTorrent& e, TTorrentTracker& t) {
                              e.seeds = 1;
                              e.downloadRate = 3000;
                              e.files[0].downloaded = 400;
                              FakeRimeflow::Current()->Changed(t.TorrentID());
                            },
                            S::dsDownloading,
                            3000,
                            0,
                            true,
                            false},
                      TWake{"FileSwitchedOnInAFinishedTorrent",
                            {{1000, QStringLiteral("a.bin"), 1, 1000}, {500, QStringLiteral("b.bin"), 0, 0}},
                            false,
                            [](FakeTorrent&, TTorrentTracker& t) { t.SetFileLaunch(1, true); },
                            S::dsCheck,
                            0,
                            0,
                            false,
                            false,
                            true},
                      TWake{"StoppedByAnError",
                            {{1000, QStringLiteral("a.bin"), 1, 100}},
                            false,
                            [](FakeTorrent& e, TTorrentTracker& t) {
                              e.stoppedByError = true;
                              e.errorNumber = 28;
                              FakeRimeflow::Current()->Changed(t.TorrentID());
                            },
                            S::dsPaused,
                            0,
                            0,
                            true,
                            false},
                      TWake{"ResumedOutsideTheListsCommands",
                            {{1000, QStringLiteral("a.bin"), 1, 100}},
                            true,
                            [](FakeTorrent& e, TTorrentTracker& t) {
                              t.ResumeTorrent();
                              e.seeds = 1;
                              e.downloadRate = 2000;
                              e.files[0].downloaded = 300;
                            },
                            S::dsDownloading,
                            2000,
                            0,
                            true,
                            false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file switched on while a refresh that has already read its torrent runs: that older
// reading must not make the torrent complete again.
TEST_F(ChangedList, AReadingOlderThanAFileSwitchedOnLeavesTheTorrentIncomplete) {
  const TTorrentTrackerPtr subject = Add(QStringLiteral("готов"), {{1000, QStringLiteral("a.bin"), 1, 1000},
                                                                   {500, QStringLiteral("b.bin"), 1, 0}});
  subject->SetFileLaunch(1, false);
  model->Append(subject, false);
  Settle();
  ASSERT_TRUE(model->AllComplete());

  // The refresh has read the torrent and posted what it read; before the main thread takes it,
  // the file is switched on.
  std::atomic<bool> posted{false};
  model->Refresher().AfterWorkerHandBack = [&] { posted = true; };
  model->SetInView(*model->Find(subject.get()), true);
  model->StartRefresh();
  QElapsedTimer since;
  since.start();
  while (!posted && since.elapsed() < 10000) std::this_thread::yield();
  ASSERT_TRUE(posted);
  ASSERT_TRUE(model->Refreshing());
  subject->SetFileLaunch(1, true);
  EXPECT_FALSE(model->AllComplete());
  WaitForHandBack();
  model->Refresher().AfterWorkerHandBack = nullptr;
  EXPECT_FALSE(model->AllComplete()) << "the older reading said complete";
  model->RunRefresh();
  EXPECT_FALSE(model->AllComplete());
  EXPECT_NE(model->Find(subject.get())->status, S::dsUploading);
}

// ---- the statistics ----

TEST_F(ChangedList, TotalsAreTheEnginesPayloadCountsWhateverTheView) {
  const TTorrentTrackerPtr seen = Add(QStringLiteral("видно"), {{1000, QStringLiteral("a.bin"), 1, 0}});
  const TTorrentTrackerPtr unseen = Add(QStringLiteral("не видно"), {{1000, QStringLiteral("b.bin"), 1, 0}});
  model->Append(seen, false);
  model->Append(unseen, false);
  model->SetInView(*model->Find(seen.get()), true);
  model->TotalRec().hDownSize = 100;
  model->TotalRec().hUpSize = 200;
  Settle();
  {
    auto lock = fake.lock();
    // Data found on disk: the torrent's record grows, nothing came from a peer.
    Engine(unseen).files[0].downloaded = 1000;
    Engine(seen).uploadRate = 50;
    fake.payloadDown = 700;
    fake.payloadUp = 9000;
    fake.Changed(unseen->TorrentID());
  }
  model->RunRefresh();
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), 800.0);
  EXPECT_EQ(static_cast<double>(model->TotalRec().UpSize), 9200.0);
  // The tick's estimate from speeds is not added on top.
  model->AddUploaded(5000);
  model->RunRefresh();
  EXPECT_EQ(static_cast<double>(model->TotalRec().UpSize), 9200.0);
}

}  // namespace
