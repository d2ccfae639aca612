// The torrent list model without any widget, over the fake engine: it owns the collection
// (freeing it ends the run); its rows keep each torrent's state and figures, which a refresh,
// the bulk commands and a deletion change; rows coming are announced; a refresh reads the
// torrents in view, the moving ones, those the list changed and a turn of the quiet ones,
// reports the torrents that changed and then the totals it has just raised.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

#include "support/CollectionFixture.h"
#include "torrent/UTorrentListModel.h"

using namespace mttest;

namespace {

struct ListModel : CollectionFixture {
  std::unique_ptr<TTorrentListModel> model;
  TTorrentCollection* torrents = nullptr;  // owned by the model

  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    Open();
    torrents = coll.get();
    model = std::make_unique<TTorrentListModel>();
    model->SetTorrentCollection(std::move(coll));
  }
  void TearDown() override {
    model.reset();
    CollectionFixture::TearDown();
  }

  TTorrentTrackerPtr Add(const QString& aName, std::uint64_t aSize, std::uint64_t aDone) {
    return torrents->AddTorrent(TorrentFile(aName, {{aSize, aName + QStringLiteral(".bin"), 1, aDone}}),
                                work + QStringLiteral("/dl"));
  }
  FakeTorrent& Engine(const TTorrentTrackerPtr& aTorrent) { return fake.torrents.at(aTorrent->TorrentID()); }
  void RunRefresh() { model->RunRefresh(); }
  // GetTorrentInfo calls for the torrent since the test began: one per reading.
  int Reads(const TTorrentTrackerPtr& aTorrent) {
    return fake.CountCalls("GetTorrentInfo(" + std::to_string(aTorrent->TorrentID()) + ")");
  }
  // aCount complete torrents, appended to the list and read until they are all quiet.
  std::vector<TTorrentTrackerPtr> QuietList(int aCount) {
    std::vector<TTorrentTrackerPtr> list;
    for (int i = 0; i < aCount; ++i) {
      list.push_back(Add(QStringLiteral("q%1").arg(i), 1000, 1000));
      model->Append(list.back(), false);
    }
    for (int i = 0; i <= TTorrentListModel::kQuietAfter; ++i) RunRefresh();
    return list;
  }
  std::vector<TDownloadStatus> States() {
    std::vector<TDownloadStatus> states;
    for (int i = 0; i < model->Count(); ++i) states.push_back(model->Row(i).status);
    return states;
  }
};

using S = TDownloadStatus;

TEST_F(ListModel, FreeingTheModelFreesTheCollectionAndEndsTheRun) {
  ASSERT_TRUE(Add(QStringLiteral("один"), 1000, 0));
  EXPECT_EQ(model->TorrentCollection(), torrents);
  EXPECT_TRUE(exits.empty());
  model.reset();
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ListModel, ARefreshReportsTheChangedTorrentsThenTheTotalsItRaised) {
  const TTorrentTrackerPtr quiet = Add(QStringLiteral("тихий"), 1000, 0);
  const TTorrentTrackerPtr busy = Add(QStringLiteral("занятый"), 4000, 1000);
  ASSERT_TRUE(quiet && busy);
  model->TotalRec().hDownSize = 500;
  {
    auto lock = fake.lock();
    Engine(busy).seeds = 3;
    Engine(busy).downloadRate = 2500;
    Engine(busy).files[0].downloaded = 3000;
  }
  std::vector<std::string> order;
  std::vector<TRefreshChanges> changed;
  std::vector<TTotalCollectionRec> totals;
  QObject::connect(model.get(), &TTorrentListModel::TorrentsChanged, model.get(),
                   [&](const TRefreshChanges& c) {
                     order.push_back("torrents");
                     changed.push_back(c);
                   });
  QObject::connect(model.get(), &TTorrentListModel::TotalsChanged, model.get(),
                   [&](const TTotalCollectionRec& t) {
                     order.push_back("totals");
                     totals.push_back(t);
                   });

  // Both as the list hands them over: the busy one downloading and shown with old figures,
  // the quiet one checking and already shown as it stands.
  TPanelFigures quietShown;
  quietShown.TotalSize = 1000;
  model->Refresher().Run({{quiet.get(), TDownloadStatus::dsCheck, quietShown},
                          {busy.get(), TDownloadStatus::dsDownloading, TPanelFigures{}}});

  EXPECT_EQ(order, (std::vector<std::string>{"torrents", "totals"}));
  ASSERT_EQ(changed.size(), 1u);
  const TRefreshChanges& changes = changed[0];
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].tracker, busy.get());
  EXPECT_EQ(changes[0].figures.DownSize, 3000u);
  EXPECT_EQ(changes[0].figures.DownSpeed, 2500u);
  ASSERT_EQ(totals.size(), 1u);
  const TTotalCollectionRec& shown = totals[0];
  EXPECT_EQ(shown.DownSpeed, 2500u);
  // What the stored totals said, and the 3000 bytes of a torrent added in this run.
  EXPECT_EQ(static_cast<double>(shown.DownSize), 3500.0);
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), 3500.0);
  EXPECT_EQ(static_cast<double>(shown.maxDownSpeed), 2500.0);
}

// Rows in the order they came; a refresh moves each to the state its figures give and
// reports every change; a torrent stopped by an error is told once.
TEST_F(ListModel, RowsTakeTheirStatesFromARefreshAndAnErrorIsToldOnce) {
  const TTorrentTrackerPtr flowing = Add(QStringLiteral("идёт"), 1000, 100);
  const TTorrentTrackerPtr done = Add(QStringLiteral("готов"), 1000, 1000);
  const TTorrentTrackerPtr full = Add(QStringLiteral("полный"), 1000, 10);
  model->Append(flowing, false);
  model->Append(done, false);
  model->Append(full, false);
  ASSERT_EQ(model->Count(), 3);
  EXPECT_EQ(model->Row(2).tracker, full);
  EXPECT_EQ(model->Row(2).index, 2);
  EXPECT_EQ(model->Find(done.get()), &model->Row(1));
  EXPECT_EQ(States(), (std::vector<S>{S::dsCheck, S::dsCheck, S::dsCheck}));
  {
    auto lock = fake.lock();
    Engine(flowing).seeds = 1;
    Engine(full).stoppedByError = true;
    Engine(full).errorNumber = ENOSPC;
  }
  std::vector<const TTorrentTracker*> switched;
  std::vector<TTorrentTrackerPtr> errors;
  QObject::connect(model.get(), &TTorrentListModel::StatusChanged, model.get(),
                   [&](const TTorrentRow& aRow) { switched.push_back(aRow.tracker.get()); });
  QObject::connect(model.get(), &TTorrentListModel::StoppedByError, model.get(),
                   [&](const TTorrentTrackerPtr& aTorrent, const QString&) { errors.push_back(aTorrent); });
  RunRefresh();
  EXPECT_EQ(States(), (std::vector<S>{S::dsDownloading, S::dsUploading, S::dsPaused}));
  EXPECT_EQ(switched, (std::vector<const TTorrentTracker*>{flowing.get(), done.get(), full.get()}));
  EXPECT_EQ(errors, std::vector<TTorrentTrackerPtr>{full});
  EXPECT_TRUE(model->Row(2).stoppedByError);
  RunRefresh();
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ListModel, PauseAllResumeAllAndDeleteAllWorkOnTheRows) {
  const TTorrentTrackerPtr flowing = Add(QStringLiteral("идёт"), 1000, 100);
  const TTorrentTrackerPtr done = Add(QStringLiteral("готов"), 1000, 1000);
  const TTorrentTrackerPtr checking = Add(QStringLiteral("проверка"), 1000, 0);
  for (const TTorrentTrackerPtr& t : {flowing, done, checking}) model->Append(t, false);
  {
    auto lock = fake.lock();
    Engine(flowing).seeds = 1;
  }
  RunRefresh();
  ASSERT_EQ(States(), (std::vector<S>{S::dsDownloading, S::dsUploading, S::dsCheck}));

  model->PauseAll();  // only the downloading one
  EXPECT_EQ(States(), (std::vector<S>{S::dsPaused, S::dsUploading, S::dsCheck}));
  EXPECT_TRUE(Engine(flowing).paused);
  EXPECT_FALSE(Engine(checking).paused);
  // A paused row stays paused whatever a refresh reads; only a resume brings it back.
  RunRefresh();
  EXPECT_EQ(model->Row(0).status, S::dsPaused);
  model->ResumeAll();
  EXPECT_EQ(States(), (std::vector<S>{S::dsDownloading, S::dsUploading, S::dsCheck}));
  EXPECT_FALSE(Engine(flowing).paused);

  std::vector<int> removing;
  QObject::connect(model.get(), &TTorrentListModel::RowRemoving, model.get(),
                   [&](const TTorrentRow& aRow) { removing.push_back(aRow.index); });
  EXPECT_TRUE(model->DeleteAll(TTorrentDeleteMode::tdmTorrent));
  EXPECT_EQ(removing, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(model->Count(), 0);
  EXPECT_EQ(torrents->Count(), 0);
}

TEST_F(ListModel, RemovingARowRenumbersTheOnesAfterIt) {
  std::vector<TTorrentTrackerPtr> t;
  for (const char* name : {"a", "b", "c"}) {
    t.push_back(Add(QString::fromLatin1(name), 100, 0));
    model->Append(t.back(), false);
  }
  model->Remove(model->Row(1));
  ASSERT_EQ(model->Count(), 2);
  EXPECT_EQ(model->Row(1).tracker, t[2]);
  EXPECT_EQ(model->Row(1).index, 1);
  EXPECT_EQ(model->Find(t[1].get()), nullptr);
}

// A row comes with the figures its tracker has (a panel shows them before any refresh) and
// is announced; a list that listens gets it in place.
TEST_F(ListModel, ARowComesWithItsTrackersFiguresAndIsAnnounced) {
  const TTorrentTrackerPtr part = Add(QStringLiteral("часть"), 1000, 400);
  ASSERT_TRUE(part);
  part->RefreshInfo();
  std::vector<std::pair<int, std::uint64_t>> appended;
  QObject::connect(model.get(), &TTorrentListModel::RowAppended, model.get(), [&](const TTorrentRow& aRow) {
    appended.emplace_back(aRow.index, aRow.shown.DownSize);
    EXPECT_EQ(&model->Row(aRow.index), &aRow);
  });
  const TTorrentRow& row = model->Append(part, false);
  EXPECT_EQ(appended, (std::vector<std::pair<int, std::uint64_t>>{{0, 400}}));
  EXPECT_EQ(row.shown.TotalSize, 1000u);
  EXPECT_EQ(row.status, S::dsCheck);
  EXPECT_EQ(torrents->CurrentState().allCount, 0) << "counts are published with a refresh";
  RunRefresh();
  EXPECT_EQ(torrents->CurrentState().allCount, 1);
  EXPECT_EQ(torrents->CurrentState().activeCount, 1);
}

// What a refresh reads, without a walk over the whole list: the torrents in view at every
// refresh, quiet ones each once in kQuietEvery refreshes, one that wakes within that many
// and then at every refresh, one whose state the list changed at the next.
TEST_F(ListModel, ARefreshReadsTheViewTheMovingAndATurnOfTheQuiet) {
  constexpr int kCount = 64;
  constexpr int kEvery = TTorrentListModel::kQuietEvery;
  const std::vector<TTorrentTrackerPtr> list = QuietList(kCount);
  model->SetInView(model->Row(kCount - 1), true);
  std::vector<int> before;
  for (const TTorrentTrackerPtr& t : list) before.push_back(Reads(t));
  for (int i = 0; i < kEvery; ++i) {
    const int calls = fake.CountCalls("GetTorrentInfo(");
    RunRefresh();
    EXPECT_LE(fake.CountCalls("GetTorrentInfo(") - calls, kCount / kEvery + 1) << "refresh " << i;
  }
  for (int i = 0; i < kCount - 1; ++i) EXPECT_EQ(Reads(list[i]) - before[i], 1) << "quiet torrent " << i;
  EXPECT_EQ(Reads(list.back()) - before.back(), kEvery) << "the torrent in view";

  // One starts to seed to a peer out of view: noticed within kQuietEvery refreshes, shown and
  // counted in the speeds; from then on read at every refresh while it moves.
  const TTorrentTrackerPtr& waking = list[5];
  {
    auto lock = fake.lock();
    Engine(waking).uploadRate = 700;
  }
  int refreshes = 0;
  while (model->Row(5).shown.UpSpeed == 0 && refreshes < kEvery + 1) {
    RunRefresh();
    ++refreshes;
  }
  EXPECT_LE(refreshes, kEvery);
  EXPECT_EQ(model->Row(5).shown.UpSpeed, 700u);
  EXPECT_EQ(model->TotalRec().UpSpeed, 700u);
  const int reads = Reads(waking);
  for (int i = 0; i < 3; ++i) RunRefresh();
  EXPECT_EQ(Reads(waking) - reads, 3);

  // The list pauses a quiet one: read at the next refresh.
  const int pausedReads = Reads(list[9]);
  model->SetStatus(model->Row(9), S::dsPaused);
  RunRefresh();
  EXPECT_EQ(Reads(list[9]) - pausedReads, 1);
}

// A refresh hands back only the readings that change what the list keeps: quiet torrents read
// as they were are left out, a quiet one that moved is handed back and leaves the quiet ones.
// The entries' list comes back emptied with its room, from the worker too.
TEST_F(ListModel, QuietTorrentsReadAsTheyWereAreNotHandedBack) {
  constexpr int kCount = 48;
  const std::vector<TTorrentTrackerPtr> list = QuietList(kCount);
  std::vector<const TTorrentTracker*> handedBack;
  QObject::connect(&model->Refresher(), &TPanelRefresher::Read, model.get(),
                   [&](const TRefreshReadings& aReadings) {
                     for (const TRefreshReading& r : aReadings) handedBack.push_back(r.tracker);
                   });
  const int calls = fake.CountCalls("GetTorrentInfo(");
  for (int i = 0; i < TTorrentListModel::kQuietEvery; ++i) RunRefresh();
  EXPECT_EQ(fake.CountCalls("GetTorrentInfo(") - calls, kCount) << "each read once";
  EXPECT_TRUE(handedBack.empty());
  const std::vector<TRefreshEntry> spare = model->Refresher().SpareEntries();
  EXPECT_TRUE(spare.empty());
  EXPECT_GE(spare.capacity(), 1u);
  EXPECT_EQ(model->Refresher().SpareEntries().capacity(), 0u) << "taken once";

  {
    auto lock = fake.lock();
    Engine(list[7]).files[0].downloaded = 400;
  }
  for (int i = 0; i < TTorrentListModel::kQuietEvery && handedBack.empty(); ++i) RunRefresh();
  ASSERT_EQ(handedBack.size(), 1u);
  EXPECT_EQ(handedBack.front(), list[7].get());
  EXPECT_LT(model->Row(7).refresh.turn, 0) << "read at every refresh again";
  EXPECT_EQ(torrents->CurrentState().CompleteCount, kCount - 1);

  // On the worker: the list comes back with the hand-back.
  model->StartRefresh();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (model->Refreshing() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(model->Refreshing());
  const std::vector<TRefreshEntry> back = model->Refresher().SpareEntries();
  EXPECT_TRUE(back.empty());
  EXPECT_GE(back.capacity(), 1u);
}

// A quiet torrent that changes out of view is noticed at its turn, whatever changed: every
// figure its row and the totals show follows, though quiet torrents read as they were are
// not handed back.
struct QuietChangeCase {
  const char* name;
  std::function<void(FakeTorrent&, TTorrentTracker&)> change;
  std::function<bool(const TTorrentRow&)> noticed;
  std::function<void(TTorrentListModel&, const TTorrentRow&)> check;
};

struct QuietChange : ListModel, ::testing::WithParamInterface<QuietChangeCase> {};

TEST_P(QuietChange, IsNoticedAtItsTurn) {
  const QuietChangeCase& c = GetParam();
  const TTorrentTrackerPtr both = torrents->AddTorrent(
      TorrentFile(QStringLiteral("двойной"), {{1000, "a.bin", 1, 1000}, {500, "b.bin", 1, 500}}),
      work + QStringLiteral("/dl"));
  ASSERT_TRUE(both);
  model->Append(both, false);
  const std::vector<TTorrentTrackerPtr> list = QuietList(31);
  TTorrentRow& row = *model->Find(both.get());
  ASSERT_GE(row.refresh.turn, 0) << "quiet";
  ASSERT_EQ(row.status, S::dsUploading);
  ASSERT_EQ(row.shown.TotalSize, 1500u);
  std::vector<TTorrentTrackerPtr> errors;
  QObject::connect(model.get(), &TTorrentListModel::StoppedByError, model.get(),
                   [&](const TTorrentTrackerPtr& aTorrent, const QString&) { errors.push_back(aTorrent); });
  {
    auto lock = fake.lock();
    c.change(Engine(both), *both);
  }
  int refreshes = 0;
  while (!c.noticed(row) && refreshes <= TTorrentListModel::kQuietEvery) {
    RunRefresh();
    ++refreshes;
  }
  EXPECT_LE(refreshes, TTorrentListModel::kQuietEvery);
  c.check(*model, row);
  EXPECT_EQ(errors.size(), row.shown.HasError ? 1u : 0u);
  EXPECT_EQ(torrents->CurrentState().allCount, 32);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietChange,
    ::testing::Values(QuietChangeCase{"AFileSwitchedOff",
                                      [](FakeTorrent&, TTorrentTracker& t) { t.SetFileLaunch(1, false); },
                                      [](const TTorrentRow& r) { return r.shown.TotalSize != 1500; },
                                      [](TTorrentListModel& m, const TTorrentRow& r) {
                                        EXPECT_EQ(r.shown.TotalSize, 1000u);
                                        EXPECT_EQ(r.shown.DownSize, 1000u);
                                        EXPECT_TRUE(r.shown.IsCompleted);
                                        // Its bytes were counted when they came and stay counted.
                                        EXPECT_EQ(static_cast<double>(m.TotalRec().DownSize),
                                                  1500.0 + 31 * 1000.0);
                                        EXPECT_EQ(m.TorrentCollection()->CurrentState().CompleteCount, 32);
                                      }},
                      QuietChangeCase{"StartsToSeed",
                                      [](FakeTorrent& e, TTorrentTracker&) {
                                        e.uploadRate = 900;
                                        e.seeds = 1;
                                      },
                                      [](const TTorrentRow& r) { return r.shown.UpSpeed != 0; },
                                      [](TTorrentListModel& m, const TTorrentRow& r) {
                                        EXPECT_EQ(r.shown.UpSpeed, 900u);
                                        EXPECT_EQ(r.shown.SeedsCount, 1u);
                                        EXPECT_EQ(m.TotalRec().UpSpeed, 900u);
                                        EXPECT_LT(r.refresh.turn, 0)
                                            << "read at every refresh while it moves";
                                      }},
                      QuietChangeCase{"StoppedByAnError",
                                      [](FakeTorrent& e, TTorrentTracker&) {
                                        e.stoppedByError = true;
                                        e.errorNumber = ENOSPC;
                                      },
                                      [](const TTorrentRow& r) { return r.shown.HasError; },
                                      [](TTorrentListModel&, const TTorrentRow& r) {
                                        EXPECT_EQ(r.status, S::dsPaused);
                                        EXPECT_TRUE(r.stoppedByError);
                                        EXPECT_FALSE(r.errorText.isEmpty());
                                      }}),
    [](const ::testing::TestParamInfo<QuietChangeCase>& i) { return std::string(i.param.name); });

// The run's totals and the collection's counts stay right as torrents come and go, though a
// refresh reads only some of them.
// Without the engine's payload counts, the bytes sent are estimated as each refresh starts:
// the upload speed of the last refresh times the time since the previous start.
TEST_F(ListModel, EachRefreshStartCountsTheLastUploadSpeedOverTheTimeSince) {
  const TTorrentTrackerPtr seed = Add(QStringLiteral("раздача"), 1000, 1000);
  model->Append(seed, false);
  {
    auto lock = fake.lock();
    Engine(seed).seeds = 1;
    Engine(seed).uploadRate = 5000;
  }
  RunRefresh();
  RunRefresh();
  ASSERT_EQ(model->TotalRec().UpSpeed, 5000u);
  int handedBack = 0;
  QObject::connect(model.get(), &TTorrentListModel::TotalsChanged, [&] { ++handedBack; });
  auto waitHandBack = [&](int aCount) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (handedBack < aCount && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return handedBack >= aCount;
  };

  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration aSpan) {
    return std::chrono::duration<double, std::milli>(aSpan).count();
  };
  const long double before = model->TotalRec().UpSize;
  const Clock::time_point firstCalled = Clock::now();
  model->StartRefresh();  // the first start only starts the count's clock
  const Clock::time_point firstDone = Clock::now();
  EXPECT_EQ(static_cast<double>(model->TotalRec().UpSize), static_cast<double>(before));
  ASSERT_TRUE(waitHandBack(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long double atSecond = model->TotalRec().UpSize;
  const Clock::time_point secondCalled = Clock::now();
  model->StartRefresh();
  const Clock::time_point secondDone = Clock::now();
  // 5000 b/s over the time between the two starts (counted in whole milliseconds), 98 % of it.
  const double counted = static_cast<double>(model->TotalRec().UpSize - atSecond);
  EXPECT_GE(counted, 5000.0 * (ms(secondCalled - firstDone) - 1.0) / 1000.0 * 0.98);
  EXPECT_LE(counted, 5000.0 * (ms(secondDone - firstCalled) + 1.0) / 1000.0 * 0.98);
  ASSERT_TRUE(waitHandBack(2));
}

TEST_F(ListModel, TotalsAndCountsFollowTorrentsComingAndGoing) {
  const std::vector<TTorrentTrackerPtr> quiet = QuietList(20);
  EXPECT_EQ(torrents->CurrentState().allCount, 20);
  EXPECT_EQ(torrents->CurrentState().CompleteCount, 20);
  // Added in this run: their bytes were downloaded in this run.
  const double base = 20 * 1000.0;
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), base);
  const TTorrentTrackerPtr busy = Add(QStringLiteral("занятый"), 4000, 0);
  model->Append(busy, false);
  {
    auto lock = fake.lock();
    Engine(busy).seeds = 2;
    Engine(busy).downloadRate = 100;
    Engine(busy).files[0].downloaded = 1000;
  }
  RunRefresh();  // it starts downloading: its speeds count from the next one
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), base + 1000);
  EXPECT_EQ(torrents->CurrentState().allCount, 21);
  EXPECT_EQ(torrents->CurrentState().activeCount, 1);
  {
    auto lock = fake.lock();
    Engine(busy).files[0].downloaded = 2500;
  }
  RunRefresh();
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), base + 2500);
  EXPECT_EQ(model->TotalRec().DownSpeed, 100u);

  // It leaves the list: its bytes stay counted, its speed and count go.
  model->Remove(*model->Find(busy.get()));
  RunRefresh();
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), base + 2500);
  EXPECT_EQ(model->TotalRec().DownSpeed, 0u);
  EXPECT_EQ(torrents->CurrentState().allCount, 20);
  EXPECT_EQ(torrents->CurrentState().activeCount, 0);

  // A quiet one loses half its data out of the list's sight (a file checked again): the
  // counts and its state follow once its turn reads it; nothing is counted twice.
  {
    auto lock = fake.lock();
    Engine(quiet[3]).files[0].downloaded = 500;
  }
  for (int i = 0; i < TTorrentListModel::kQuietEvery; ++i) RunRefresh();
  EXPECT_EQ(torrents->CurrentState().allCount, 20);
  EXPECT_EQ(torrents->CurrentState().CompleteCount, 19);
  EXPECT_EQ(torrents->CurrentState().activeCount, 1);
  EXPECT_EQ(model->Row(3).status, S::dsCheck);
  EXPECT_EQ(static_cast<double>(model->TotalRec().DownSize), base + 2500);
}

// A refresh on the worker hands back after the row before the torrent went: the reading still
// reaches the torrent's row (now one place up), and the one of the torrent gone is dropped.
TEST_F(ListModel, AReadingReachesItsRowAfterRowsBeforeItWent) {
  std::vector<TTorrentTrackerPtr> t;
  for (const char* name : {"a", "b", "c"}) {
    t.push_back(Add(QString::fromLatin1(name), 1000, 100));
    model->Append(t.back(), false);
  }
  {
    auto lock = fake.lock();
    Engine(t[2]).seeds = 1;
    Engine(t[2]).files[0].downloaded = 500;
  }
  std::atomic<bool> go{false};
  model->Refresher().BeforeWorkerPoll = [&go] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  model->StartRefresh();
  model->Remove(model->Row(0));
  go = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (model->Refreshing() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  model->Refresher().BeforeWorkerPoll = nullptr;
  ASSERT_FALSE(model->Refreshing());
  ASSERT_EQ(model->Count(), 2);
  EXPECT_EQ(model->Row(1).tracker, t[2]);
  EXPECT_EQ(model->Row(1).status, S::dsDownloading);
  EXPECT_EQ(model->Row(1).refresh.most, 500u);
  EXPECT_EQ(model->Row(0).refresh.most, 100u);
  EXPECT_EQ(torrents->CurrentState().allCount, 2);
}

// A refresh holds its torrents by plain pointers: a row removed while the worker reads keeps
// its torrent alive until the hand-back, then lets it go.
TEST_F(ListModel, ATorrentRemovedDuringARefreshLivesUntilTheHandBack) {
  TTorrentTrackerPtr gone = Add(QStringLiteral("уходит"), 1000, 100);
  const TTorrentTrackerPtr stays = Add(QStringLiteral("остаётся"), 1000, 100);
  model->Append(gone, false);
  model->Append(stays, false);
  {
    auto lock = fake.lock();
    Engine(stays).seeds = 1;
  }
  const std::weak_ptr<TTorrentTracker> watch = gone;
  std::atomic<bool> go{false};
  model->Refresher().BeforeWorkerPoll = [&go] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  model->StartRefresh();
  model->Remove(model->Row(0));
  ASSERT_TRUE(torrents->DeleteTorrent(gone, TTorrentDeleteMode::tdmTorrent));
  gone.reset();
  EXPECT_FALSE(watch.expired()) << "the running refresh is still to read it";
  go = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (model->Refreshing() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  model->Refresher().BeforeWorkerPoll = nullptr;
  ASSERT_FALSE(model->Refreshing());
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(model->Count(), 1);
  EXPECT_EQ(model->Row(0).status, S::dsDownloading) << "the other's reading reached its row";
}

// The stored list listed in parts, as a caller that returns to its event loop in between
// does: each part stops where it is told (after at least one row), null torrents are skipped,
// and the parts together give every torrent once, in order, announced and counted as they go.
struct TAppendCase {
  const char* name;
  int perPart;                // rows a part lists before it is told to stop
  std::vector<int> partEnds;  // where each part stops, 0-based in the 10 torrents (with one null)
};

class AppendInParts : public ListModel, public ::testing::WithParamInterface<TAppendCase> {};

TEST_P(AppendInParts, GivesEveryTorrentOnceInOrder) {
  std::vector<TTorrentTrackerPtr> stored;
  for (int i = 0; i < 10; ++i)
    stored.push_back(i == 4 ? nullptr : Add(QStringLiteral("s%1").arg(i), 1000, i % 2 == 0 ? 1000 : 0));
  std::vector<const TTorrentTracker*> announced;
  QObject::connect(model.get(), &TTorrentListModel::RowAppended,
                   [&](const TTorrentRow& aRow) { announced.push_back(aRow.tracker.get()); });
  std::vector<int> ends;
  std::size_t next = 0;
  bool listed = false;
  while (next < stored.size()) {
    int rows = 0;
    const int before = model->Count();
    next = model->AppendTorrents(
        stored, next, [&] { return ++rows >= GetParam().perPart; }, listed);
    ends.push_back(static_cast<int>(next));
    EXPECT_GE(model->Count(), before + 1) << "every part lists at least one";
    EXPECT_EQ(torrents->CurrentState().allCount, model->Count()) << "counted as they go";
    ASSERT_LE(ends.size(), stored.size()) << "no end";
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(ends, GetParam().partEnds);
  ASSERT_EQ(model->Count(), 9);
  std::vector<const TTorrentTracker*> expected;
  for (const TTorrentTrackerPtr& t : stored)
    if (t) expected.push_back(t.get());
  EXPECT_EQ(announced, expected);
  for (int i = 0; i < model->Count(); ++i) {
    EXPECT_EQ(model->Row(i).tracker.get(), expected[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(model->Row(i).index, i);
    EXPECT_EQ(model->Find(expected[static_cast<std::size_t>(i)]), &model->Row(i)) << i;
    EXPECT_EQ(model->Row(i).status, S::dsCheck) << "as the engine has it: not paused";
  }
  EXPECT_EQ(torrents->CurrentState().CompleteCount, 4) << "as each torrent was when it joined";
  // The first refresh reads them all and gives each its state.
  RunRefresh();
  EXPECT_EQ(torrents->CurrentState().CompleteCount, 4);
  EXPECT_EQ(model->Row(4).status, S::dsCheck) << "s5 follows s3: the null is skipped";
  EXPECT_EQ(model->Row(5).status, S::dsUploading);
}

INSTANTIATE_TEST_SUITE_P(Parts, AppendInParts,
                         ::testing::Values(TAppendCase{"OneRowEach", 1, {1, 2, 3, 4, 6, 7, 8, 9, 10}},
                                           TAppendCase{"ThreeEach", 3, {3, 7, 10}},
                                           TAppendCase{"AllInOne", 9, {10}},
                                           TAppendCase{"MoreThanThereAre", 50, {10}}),
                         [](const ::testing::TestParamInfo<TAppendCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(ListModel, AListOfNullTorrentsListsNone) {
  bool listed = false;
  const std::vector<TTorrentTrackerPtr> none(3);
  EXPECT_EQ(model->AppendTorrents(none, 0, {}, listed), 3u);
  EXPECT_FALSE(listed);
  EXPECT_EQ(model->Count(), 0);
}

}  // namespace
