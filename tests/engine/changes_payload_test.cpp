// The program's own two readers beside the 13 exports: TakeChangedTorrents names the torrents
// whose records changed (a peer coming, a command), each once, and GetPayloadTotals counts the
// bytes that really went to and came from peers, never data a check found on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "support/EngineFixture.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;
constexpr std::uint64_t kPiece = 16 * 1024;
constexpr std::uint64_t kSize = 48 * kPiece;

std::vector<std::uint32_t> Changed() {
  std::vector<std::uint32_t> ids;
  std::uint32_t room[64];
  for (;;) {
    const std::uint32_t got = TakeChangedTorrents(room, 64);
    ids.insert(ids.end(), room, room + got);
    if (got < 64) return ids;
  }
}

struct TPayload {
  std::uint64_t down = 0, up = 0;
};

TPayload Payload() {
  TPayload p;
  EXPECT_NE(GetPayloadTotals(&p.down, &p.up), 0u);
  return p;
}

class ChangesTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    WriteBytes(fDir / "src" / "one.bin", RandomBytes(kSize, 21));
    MakeTorrent(fDir / "src" / "one.bin", fDir / "one.torrent", kPiece, lt::create_torrent::v1_only);
  }

  // The torrent complete in `folder`, its data put there beforehand (no peer at all).
  std::uint32_t AddComplete(const fs::path& folder) {
    WriteBytes(folder / "one.bin", ReadBytes(fDir / "src" / "one.bin"));
    const std::uint32_t id = Add(folder, fDir / "one.torrent");
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
    return id;
  }

  // Downloads the torrent from a loopback seeder into `folder`; the bytes the seeder sent.
  std::uint64_t DownloadFromSeeder(const fs::path& folder, std::uint32_t& id) {
    TSeeder seeder;
    const lt::torrent_handle seeding = seeder.Seed(fDir / "one.torrent", fDir / "src");
    id = Add(folder, fDir / "one.torrent");
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(
        WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds, [&] { seeder.ConnectTo(fPort); }));
    // The engine's counters follow its statuses a tick or so later.
    const std::uint64_t sent = static_cast<std::uint64_t>(seeding.status().total_payload_upload);
    WaitFor([&] { return Payload().down >= sent; }, 10);
    return static_cast<std::uint64_t>(seeding.status().total_payload_upload);
  }
};

TEST_F(ChangesTest, ACommandNamesItsTorrentOnceAndAQuietOneIsNotNamed) {
  const std::uint32_t id = AddComplete(fDir / "dst");
  // Let the check and its statuses pass, then take what they left.
  WaitFor([] { return false; }, 3);
  Changed();
  WaitFor([] { return false; }, 2);
  EXPECT_EQ(Changed(), std::vector<std::uint32_t>{}) << "a complete torrent without peers is still";

  ASSERT_NE(TorrentPause(id), 0u);
  ASSERT_NE(SetFilePriority(id, 0, 2), 0u);
  EXPECT_EQ(Changed(), std::vector<std::uint32_t>{id}) << "named once for both commands";
  ASSERT_NE(TorrentResume(id), 0u);
  EXPECT_EQ(Changed(), std::vector<std::uint32_t>{id});

  // A deleted torrent is never named.
  ASSERT_NE(TorrentPause(id), 0u);
  ASSERT_NE(DeleteTorrent(fHandle, id), 0u);
  EXPECT_EQ(Changed(), std::vector<std::uint32_t>{});
}

// The leecher takes the whole torrent within a second and both ends close the connection as
// seeds: libtorrent posts no status for the seed in between (it does only from its
// once-a-second tick), so the engine must learn of it from the peer's coming and going.
TEST_F(ChangesTest, ALeecherComingToAQuietSeedNamesItAndItsBytesAreCounted) {
  const std::uint32_t id = AddComplete(fDir / "dst");
  WaitFor([] { return false; }, 3);
  Changed();
  const TPayload before = Payload();

  // A leecher on loopback that counts what it receives.
  lt::session leecher(lt::session_params(LoopbackSettings(0)));
  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>((fDir / "one.torrent").string());
  params.save_path = (fDir / "leech").string();
  const lt::torrent_handle leeching = leecher.add_torrent(std::move(params));
  // The leecher's own check may still run when it is first told of the seed: tell it again
  // until the seed has been named.
  const auto connect = [&] {
    leeching.connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(fPort)));
  };

  std::vector<std::uint32_t> named;
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::vector<std::uint32_t> now = Changed();
        named.insert(named.end(), now.begin(), now.end());
        return std::find(named.begin(), named.end(), id) != named.end();
      },
      kDeadlineSeconds, connect));
  EXPECT_TRUE(WaitFor([&] { return leeching.status().is_seeding; }, kDeadlineSeconds, connect));
  const std::uint64_t received = static_cast<std::uint64_t>(leeching.status().total_payload_download);
  EXPECT_GE(received, kSize);
  EXPECT_TRUE(WaitFor([&] { return Payload().up - before.up >= received; }, 10));
  const TPayload after = Payload();
  // Every byte received was sent; a connection dropped under load may have sent a block the
  // leecher never took, but never more than a few.
  EXPECT_GE(after.up - before.up, received) << "every byte sent";
  EXPECT_LE(after.up - before.up, received + 4 * kPiece) << "none counted twice";
  EXPECT_EQ(after.down, before.down);
}

// Bytes received: only what came from peers.
struct TReceivedCase {
  const char* name;
  enum { FromPeer, OverExistingData, ResumeDataLost, Recheck } how;
};

class Received : public ChangesTest, public ::testing::WithParamInterface<TReceivedCase> {};

TEST_P(Received, CountsOnlyWhatPeersSent) {
  switch (GetParam().how) {
    case TReceivedCase::FromPeer: {
      std::uint32_t id = 0;
      const std::uint64_t sent = DownloadFromSeeder(fDir / "dst", id);
      EXPECT_GE(sent, kSize);
      EXPECT_EQ(Payload().down, sent);
      break;
    }
    case TReceivedCase::OverExistingData: {
      AddComplete(fDir / "dst");
      WaitFor([] { return false; }, 2);
      EXPECT_EQ(Payload().down, 0u);
      break;
    }
    case TReceivedCase::ResumeDataLost: {
      std::uint32_t id = 0;
      DownloadFromSeeder(fDir / "dst", id);
      CloseEngine();
      std::error_code ec;
      fs::remove_all(ResumeFolder(), ec);
      OpenEngine();
      // The check finds every piece on disk: nothing of it was received in this run.
      id = Add(fDir / "dst", fDir / "one.torrent");
      ASSERT_NE(id, 0u);
      EXPECT_TRUE(WaitFor([&] { return FileComplete(id, 0); }, kDeadlineSeconds));
      WaitFor([] { return false; }, 2);
      EXPECT_EQ(Payload().down, 0u);
      break;
    }
    case TReceivedCase::Recheck: {
      std::uint32_t id = 0;
      const std::uint64_t sent = DownloadFromSeeder(fDir / "dst", id);
      // The folder goes away and comes back: the engine stops the torrent, and "Запустить"
      // checks every piece again before it goes on. The seeder is gone: all it can find is
      // what is on disk.
      // The engine knows a folder once it has looked at it (every 5 s): only then can it tell
      // that it went.
      WaitFor([] { return false; }, 6);
      fs::rename(fDir / "dst", fDir / "away");
      const auto stopped = [&] {
        TMyAlert alert{};
        alert.torrent = id;
        return GetAlert(&alert) != 0;
      };
      ASSERT_TRUE(WaitFor(stopped, 20));
      fs::rename(fDir / "away", fDir / "dst");
      ASSERT_NE(TorrentResume(id), 0u);
      EXPECT_TRUE(WaitFor([&] { return !stopped() && FileComplete(id, 0) && Info(id).DownSize == kSize; },
                          kDeadlineSeconds));
      WaitFor([] { return false; }, 2);
      EXPECT_EQ(Payload().down, sent) << "a recheck receives nothing";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Received,
                         ::testing::Values(TReceivedCase{"FromPeer", TReceivedCase::FromPeer},
                                           TReceivedCase{"OverExistingData", TReceivedCase::OverExistingData},
                                           TReceivedCase{"ResumeDataLost", TReceivedCase::ResumeDataLost},
                                           TReceivedCase{"Recheck", TReceivedCase::Recheck}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtengine
