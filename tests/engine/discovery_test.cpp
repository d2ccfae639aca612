// How peers find the engine and the engine finds peers, seen from outside: through an HTTP
// tracker on 127.0.0.1, and with the engine on a port it chose itself.
//
// The exports give a caller no way to ask which port the engine listens on. A swarm learns it
// from the engine's announce, and so do these tests: the loopback tracker records the port the
// engine announced, and the seeder connects there.
#include <gtest/gtest.h>

#include "support/EngineFixture.h"
#include "support/LoopbackTracker.h"

namespace mtengine {
namespace {

constexpr int kDeadlineSeconds = 60;

// A socket that holds a loopback TCP port (listening) until destroyed.
class TBusyPort {
 public:
  TBusyPort() { fSocket = ListenOnLoopback(1, fPort); }
  ~TBusyPort() { ::close(fSocket); }
  TBusyPort(const TBusyPort&) = delete;
  TBusyPort& operator=(const TBusyPort&) = delete;
  int Port() const { return fPort; }

 private:
  int fSocket = -1;
  int fPort = 0;
};

class DiscoveryTest : public TEngineTest {
 protected:
  fs::path Source() const { return fDir / "src"; }
  fs::path Target() const { return fDir / "dst"; }
  fs::path TorrentFile() const { return fDir / "t.torrent"; }

  // Random content under Source() and a torrent for it that names the loopback tracker.
  void MakeContent() {
    WriteBytes(Source() / "set" / "a.bin", RandomBytes(1536 * 1024 + 7, 21));
    WriteBytes(Source() / "set" / "sub" / "b.bin", RandomBytes(700 * 1024, 22));
    MakeTorrent(Source() / "set", TorrentFile(), 64 * 1024, {}, {fTracker.Url()});
    fSeeder.Seed(TorrentFile(), Source());
  }

  bool Complete(std::uint32_t id) {
    const TMyTorrent info = Info(id);
    if (info.NumFiles != 2) return false;
    return FileComplete(id, 0) && FileComplete(id, 1);
  }

  void ExpectSameData() {
    EXPECT_TRUE(SameBytes(Source() / "set" / "a.bin", Target() / "set" / "a.bin"));
    EXPECT_TRUE(SameBytes(Source() / "set" / "sub" / "b.bin", Target() / "set" / "sub" / "b.bin"));
  }

  // Closes the engine and opens it again on `listen` (a RIMEFLOW_LISTEN value).
  void ReopenOn(const std::string& listen) {
    CloseEngine();
    ::setenv("RIMEFLOW_LISTEN", listen.c_str(), 1);
    fHandle = InitTrack(80, 6881);
    fPort = 0;  // not known to the caller
    ASSERT_NE(fHandle, 0u) << listen;
  }

  TLoopbackTracker fTracker;
  TSeeder fSeeder;
};

TEST_F(DiscoveryTest, TrackerOnLoopbackLeadsTheEngineToTheSeeder) {
  fTracker.SetPeers({fSeeder.ListenPort()});
  MakeContent();

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  // Nobody tells the seeder where the engine is: the engine has to dial out itself.
  ASSERT_TRUE(WaitFor([&] { return Complete(id); }, kDeadlineSeconds));
  ExpectSameData();

  // The engine announced itself with the port it listens on.
  bool engineAnnounced = false;
  for (const auto& announce : fTracker.Announces()) engineAnnounced |= announce.port == fPort;
  EXPECT_TRUE(engineAnnounced);
}

// The seeder the tests use takes peers as soon as it has seeded: a client that dials it at
// once is not turned away (and then kept away for a minute by its own reconnect delay).
TEST_F(DiscoveryTest, TheSeederTakesPeersOnceItHasSeeded) {
  MakeContent();
  const lt::torrent_status status = fSeeder.Session().get_torrents().front().status({});
  EXPECT_EQ(status.state, lt::torrent_status::seeding);
}

struct TListenCase {
  const char* name;
  // The RIMEFLOW_LISTEN value; `busy` is a port that another socket holds.
  std::string (*listen)(int busy);
};

const TListenCase kListenCases[] = {
    {"AnyFreePort", [](int) { return std::string("127.0.0.1:0"); }},
    {"LocalhostAnyFreePort", [](int) { return std::string("localhost:0"); }},
    {"BusyPort", [](int busy) { return "127.0.0.1:" + std::to_string(busy); }},
};

class ListenPortTest : public DiscoveryTest, public ::testing::WithParamInterface<TListenCase> {};

// The seeder learns the engine's real port from the engine's announce and connects to it.
TEST_P(ListenPortTest, SeederReachesTheEngineOnTheAnnouncedPort) {
  TBusyPort busy;
  ReopenOn(GetParam().listen(busy.Port()));
  MakeContent();

  const std::uint32_t id = Add(Target(), TorrentFile());
  ASSERT_NE(id, 0u);
  int announced = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        announced = fTracker.AnnouncedPortOtherThan(fSeeder.ListenPort());
        return announced != 0;
      },
      kDeadlineSeconds));
  EXPECT_NE(announced, busy.Port());

  ASSERT_TRUE(WaitFor([&] { return Complete(id); }, kDeadlineSeconds, [&] { fSeeder.ConnectTo(announced); }));
  ExpectSameData();
}

INSTANTIATE_TEST_SUITE_P(Engine, ListenPortTest, ::testing::ValuesIn(kListenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtengine
