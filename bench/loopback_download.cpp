// Time to download one torrent from a loopback seeder through rimeflow and through a plain
// libtorrent session with default settings (discovery off, listening on 127.0.0.1 only).
//
//   loopback_download [MiB]     default 512
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_status.hpp>

#include "rimeflow.h"
#include "support/Seeder.h"

namespace {

using Clock = std::chrono::steady_clock;
using mtengine::fs::path;

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kDeadline = std::chrono::minutes(10);

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ThroughRimeflow(mtengine::TSeeder& seeder, const path& torrent, const path& target,
                       std::uint64_t size) {
  const int port = mtengine::FreeLoopbackPort();
  ::setenv("RIMEFLOW_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  const std::uint32_t handle = InitTrack(80, 6881);
  if (!handle) return -1;
  const std::u16string folder = mtengine::U16(target.string());
  const std::u16string file = mtengine::U16(torrent.string());
  const auto start = Clock::now();
  const std::uint32_t id = AddTorrent(handle, folder.c_str(), file.c_str(), 0);
  double seconds = -1;
  auto nextConnect = Clock::now();
  while (id && Clock::now() - start < kDeadline) {
    if (Clock::now() >= nextConnect) {
      seeder.ConnectTo(port);
      nextConnect = Clock::now() + std::chrono::seconds(1);
    }
    TMyFile info{};
    GetFileInfo(id, 0, &info);
    if (info.Downloaded == size) {
      seconds = Seconds(start);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  CloseTrack(handle);
  return seconds;
}

double ThroughPlainSession(mtengine::TSeeder& seeder, const path& torrent, const path& target) {
  const int port = mtengine::FreeLoopbackPort();
  lt::session session(lt::session_params(mtengine::LoopbackSettings(port)));
  lt::add_torrent_params params;  // libtorrent's default flags
  params.ti = std::make_shared<lt::torrent_info>(torrent.string());
  params.save_path = target.string();
  const auto start = Clock::now();
  lt::torrent_handle handle = session.add_torrent(std::move(params));
  auto nextConnect = Clock::now();
  while (Clock::now() - start < kDeadline) {
    if (Clock::now() >= nextConnect) {
      seeder.ConnectTo(port);
      nextConnect = Clock::now() + std::chrono::seconds(1);
    }
    if (handle.status({}).is_seeding) return Seconds(start);
    std::this_thread::sleep_for(kPoll);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::uint64_t size = mib * 1024 * 1024;
  const path root = mtengine::MakeTempDir("loopback-download");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);

  std::printf("making %llu MiB of data...\n", static_cast<unsigned long long>(mib));
  mtengine::WriteRandomFile(root / "src" / "payload.bin", size, 42);
  mtengine::MakeTorrent(root / "src" / "payload.bin", root / "payload.torrent", 0);
  // A fresh seeder for each run, so neither inherits the other's peer state.
  mtengine::TSeeder plainSeeder;
  plainSeeder.Seed(root / "payload.torrent", root / "src");
  const double plain = ThroughPlainSession(plainSeeder, root / "payload.torrent", root / "plain");
  std::printf("plain libtorrent: %.2f s\n", plain);
  std::fflush(stdout);
  mtengine::TSeeder engineSeeder;
  engineSeeder.Seed(root / "payload.torrent", root / "src");
  const double engine = ThroughRimeflow(engineSeeder, root / "payload.torrent", root / "rimeflow", size);
  std::printf("rimeflow:         %.2f s\n", engine);
  const bool same = mtengine::SameBytes(root / "src" / "payload.bin", root / "rimeflow" / "payload.bin");
  std::printf("ratio rimeflow/plain: %.3f  (data %s)\n", plain > 0 && engine > 0 ? engine / plain : -1.0,
              same ? "identical" : "DIFFERENT");
  std::error_code ec;
  mtengine::fs::remove_all(root, ec);
  return plain > 0 && engine > 0 && same ? 0 : 1;
}
