// The torrent list model without any widget, over the fake engine: it owns the collection
// (freeing it ends the run); its rows keep each torrent's state, which a refresh, the bulk
// commands and a deletion change; a refresh reports the torrents that changed and then the
// totals it has just raised.
#include <gtest/gtest.h>

#include <cerrno>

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
  void RunRefresh() {
    model->Refresher().Run(model->Entries([](const TTorrentRow&) { return true; }));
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
  model->Refresher().Run({{quiet, TDownloadStatus::dsCheck, quietShown, true},
                          {busy, TDownloadStatus::dsDownloading, TPanelFigures{}, true}});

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

}  // namespace
