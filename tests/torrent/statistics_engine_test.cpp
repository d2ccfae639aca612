// The run's statistics over the real engine on loopback: what "Было загружено, ВСЕГО" and
// "Было отдано из завершенных, ВСЕГО" gain is what a loopback peer sent or took, counted by
// that peer, for a torrent in view and out of view alike; data found on disk gains nothing.
// (Lost resume data and a recheck are rows of the engine's own table, changes_payload_test.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "support/CollectionFixture.h"
#include "support/Seeder.h"
#include "torrent/URimeflow.h"
#include "torrent/UTorrentListModel.h"

using namespace mttest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPiece = 16 * 1024;
constexpr std::uint64_t kSize = 64 * kPiece;
constexpr qint64 kDeadlineMs = 60000;
// The run's totals as the program had stored them before this run.
constexpr long double kStoredDown = 1000;
constexpr long double kStoredUp = 2000;

enum class TMove { PeerTakes, PeerGives, FoundOnDisk };

struct TStatCase {
  const char* name;
  TMove move;
  bool inView;
};

class StatisticsOverEngine : public CollectionFixture, public ::testing::WithParamInterface<TStatCase> {
 protected:
  void SetUp() override {
    port = mtengine::FreeLoopbackPort();
    ::setenv("RIMEFLOW_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    CollectionFixture::SetUp();
    ASSERT_TRUE(RimeflowLoadError().isEmpty()) << RimeflowLoadError().toStdString();
    coll = std::make_unique<TTorrentCollection>(*data, RimeflowLibrary(),
                                                [this](int aCode) { exits.push_back(aCode); });
    ASSERT_NE(coll->Client().handle(), 0u);
    torrents = coll.get();
    model = std::make_unique<TTorrentListModel>();
    model->SetTorrentCollection(std::move(coll));
    model->TotalRec().hDownSize = kStoredDown;
    model->TotalRec().hUpSize = kStoredUp;

    dir = mtengine::MakeTempDir("mt-stat");
    mtengine::WriteBytes(dir / "src" / "one.bin", mtengine::RandomBytes(kSize, 33));
    mtengine::MakeTorrent(dir / "src" / "one.bin", TorrentFile(), kPiece, lt::create_torrent::v1_only);
  }
  void TearDown() override {
    model.reset();
    CollectionFixture::TearDown();
    ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path TorrentFile() const { return dir / "one.torrent"; }
  fs::path Target() const { return dir / "dst"; }

  // Adds the torrent into Target() and lists it, in view or not.
  TTorrentTrackerPtr AddListed(bool aInView) {
    TTorrentTrackerPtr t = torrents->AddTorrent(QString::fromStdString(TorrentFile().string()),
                                                QString::fromStdString(Target().string()));
    EXPECT_TRUE(t);
    if (!t) return t;
    model->Append(t, false);
    model->SetInView(*model->Find(t.get()), aInView);
    return t;
  }

  // Refreshes as the window's timer would until `done` holds; `tick` runs about once a second.
  bool RefreshUntil(const std::function<bool()>& done, const std::function<void()>& tick = {}) {
    QElapsedTimer since, lastTick;
    since.start();
    lastTick.start();
    if (tick) tick();
    while (since.elapsed() < kDeadlineMs) {
      model->RunRefresh();
      if (done()) return true;
      if (tick && lastTick.elapsed() >= 1000) {
        tick();
        lastTick.restart();
      }
      QCoreApplication::processEvents();
      QThread::msleep(100);
    }
    return done();
  }
  // A few refreshes about a second and a half long: what the torrent leaves settles.
  void RefreshAWhile() {
    QElapsedTimer since;
    since.start();
    RefreshUntil([&] { return since.elapsed() >= 1500; });
  }

  bool Seeding(const TTorrentTrackerPtr& t) const {
    const TTorrentRow* row = model->Find(t.get());
    return row && row->status == TDownloadStatus::dsUploading;
  }
  long double Received() const { return model->TotalRec().DownSize - kStoredDown; }
  long double Sent() const { return model->TotalRec().UpSize - kStoredUp; }

  int port = 0;
  fs::path dir;
  TTorrentCollection* torrents = nullptr;  // owned by the model
  std::unique_ptr<TTorrentListModel> model;
};

TEST_P(StatisticsOverEngine, GainWhatThePeerCounted) {
  const TStatCase& row = GetParam();
  switch (row.move) {
    case TMove::PeerTakes: {
      // A complete torrent, quiet for a while; then a leecher takes all of it.
      mtengine::WriteBytes(Target() / "one.bin", mtengine::ReadBytes(dir / "src" / "one.bin"));
      const TTorrentTrackerPtr t = AddListed(row.inView);
      ASSERT_TRUE(t);
      ASSERT_TRUE(RefreshUntil([&] { return Seeding(t); }));
      RefreshAWhile();
      ASSERT_EQ(Sent(), 0.0L);

      lt::session leecher(lt::session_params(mtengine::LoopbackSettings(0)));
      lt::add_torrent_params params;
      params.ti = std::make_shared<lt::torrent_info>(TorrentFile().string());
      params.save_path = (dir / "leech").string();
      const lt::torrent_handle leeching = leecher.add_torrent(std::move(params));
      ASSERT_TRUE(RefreshUntil([&] { return leeching.status().is_seeding; },
                               [&] {
                                 leeching.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                                         static_cast<std::uint16_t>(port)));
                               }));
      const auto taken = static_cast<long double>(leeching.status().total_payload_download);
      EXPECT_GE(taken, static_cast<long double>(kSize));
      EXPECT_TRUE(RefreshUntil([&] { return Sent() >= taken; })) << "every byte sent is counted";
      // A connection dropped under load may have sent a block the leecher never took.
      EXPECT_LE(Sent(), taken + 4 * kPiece) << "none counted twice";
      EXPECT_EQ(Received(), 0.0L);
      break;
    }
    case TMove::PeerGives: {
      mtengine::TSeeder seeder;
      const lt::torrent_handle seeding = seeder.Seed(TorrentFile(), dir / "src");
      const TTorrentTrackerPtr t = AddListed(row.inView);
      ASSERT_TRUE(t);
      ASSERT_TRUE(RefreshUntil([&] { return Seeding(t); }, [&] { seeder.ConnectTo(port); }));
      const auto sent = static_cast<long double>(seeding.status().total_payload_upload);
      EXPECT_GE(sent, static_cast<long double>(kSize));
      EXPECT_TRUE(RefreshUntil([&] { return Received() >= sent; }));
      EXPECT_EQ(Received(), sent) << "exactly what the seeder sent";
      EXPECT_EQ(Sent(), 0.0L);
      break;
    }
    case TMove::FoundOnDisk: {
      mtengine::WriteBytes(Target() / "one.bin", mtengine::ReadBytes(dir / "src" / "one.bin"));
      const TTorrentTrackerPtr t = AddListed(row.inView);
      ASSERT_TRUE(t);
      ASSERT_TRUE(RefreshUntil([&] { return Seeding(t); }));
      RefreshAWhile();
      EXPECT_EQ(Received(), 0.0L) << "the check found it: nothing came from a peer";
      EXPECT_EQ(Sent(), 0.0L);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatisticsOverEngine,
                         ::testing::Values(TStatCase{"PeerTakesInView", TMove::PeerTakes, true},
                                           TStatCase{"PeerTakesOutOfView", TMove::PeerTakes, false},
                                           TStatCase{"PeerGivesInView", TMove::PeerGives, true},
                                           TStatCase{"PeerGivesOutOfView", TMove::PeerGives, false},
                                           TStatCase{"FoundOnDiskInView", TMove::FoundOnDisk, true},
                                           TStatCase{"FoundOnDiskOutOfView", TMove::FoundOnDisk, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
