// The torrent list model without any widget, over the fake engine: it owns the collection
// (freeing it ends the run), and a refresh reports the torrents that changed and then the
// totals it has just raised.
#include <gtest/gtest.h>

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
};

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

}  // namespace
