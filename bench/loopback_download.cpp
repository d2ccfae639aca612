// One torrent downloaded from a loopback seeder by rimeflow (through its exports), by a plain
// libtorrent session with default settings and, when installed, by aria2c; several rounds in one
// run, so every client meets the same load. Each run gets a fresh seeder of the same kind (a
// default libtorrent session on 127.0.0.1) that dials the client every second; nothing leaves
// the machine.
//
//   loopback_download [MiB] [rounds]     default 256 MiB, 3 rounds
//
// Prints every run, then each client's best and worst and rimeflow's best against the others'.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/torrent_status.hpp>

#include "rimeflow.h"
#include "support/LoopbackTracker.h"
#include "support/Seeder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using mtengine::fs::path;

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kDeadline = std::chrono::minutes(5);

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls `done` until it holds or the deadline passes, letting the seeder dial `port` every
// second meanwhile. Seconds since `start`, or -1.
template <typename Done>
double WaitDone(mtengine::TSeeder& seeder, int port, Clock::time_point start, Done&& done) {
  auto nextConnect = Clock::now();
  while (Clock::now() - start < kDeadline) {
    if (Clock::now() >= nextConnect) {
      seeder.ConnectTo(port);
      nextConnect = Clock::now() + std::chrono::seconds(1);
    }
    if (done()) return Seconds(start);
    std::this_thread::sleep_for(kPoll);
  }
  return -1;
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
  const double seconds = !id ? -1 : WaitDone(seeder, port, start, [&] {
    TMyFile info{};
    GetFileInfo(id, 0, &info);
    return info.Downloaded == size;
  });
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
  return WaitDone(seeder, port, start, [&] { return handle.status({}).is_seeding; });
}

bool HaveAria2() {
  return std::system("aria2c --version > /dev/null 2>&1") == 0;
}

// aria2c bound to 127.0.0.1 with DHT, local discovery and peer exchange off; it ends once the
// download is complete and written. It speaks TCP only; a loopback tracker tells it where the
// seeder is, so it dials the seeder itself as well.
double ThroughAria2(mtengine::TSeeder& seeder, const path& torrent, const path& target) {
  const int port = mtengine::FreeLoopbackPort();
  mtengine::TLoopbackTracker tracker;
  tracker.SetPeers({seeder.ListenPort()});
  std::vector<std::string> args = {"aria2c",
                                   "--quiet=true",
                                   "--interface=127.0.0.1",
                                   "--disable-ipv6=true",
                                   "--enable-dht=false",
                                   "--enable-dht6=false",
                                   "--bt-enable-lpd=false",
                                   "--enable-peer-exchange=false",
                                   "--listen-port=" + std::to_string(port),
                                   "--bt-tracker=" + tracker.Url(),
                                   "--seed-time=0",
                                   "--file-allocation=none",
                                   "--dir=" + target.string(),
                                   torrent.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "aria2c", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  const double seconds =
      WaitDone(seeder, port, start, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (seconds < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::uint64_t size = mib * 1024 * 1024;
  const path root = mtengine::MakeTempDir("loopback-download");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home" / "data").c_str(), 1);

  std::printf("making %llu MiB of data...\n", static_cast<unsigned long long>(mib));
  std::fflush(stdout);
  mtengine::WriteRandomFile(root / "src" / "payload.bin", size, 42);
  // v1 only: aria2c does not download hybrid v1+v2 torrents.
  mtengine::MakeTorrent(root / "src" / "payload.bin", root / "payload.torrent", 0,
                        lt::create_torrent::v1_only);

  std::vector<std::string> clients = {"rimeflow", "plain libtorrent"};
  if (HaveAria2()) {
    clients.push_back("aria2c");
  } else {
    std::printf("aria2c is not installed: skipped\n");
  }
  std::map<std::string, std::vector<double>> times;
  bool allSame = true;
  int run = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < clients.size(); ++k) {
      // The order turns each round, so no client always runs first or last.
      const std::string& client = clients[(k + round) % clients.size()];
      const path target = root / ("run" + std::to_string(++run));
      // A fresh seeder for each run, so no client inherits another's peer state.
      mtengine::TSeeder seeder;
      seeder.Seed(root / "payload.torrent", root / "src");
      double seconds = -1;
      if (client == "rimeflow") {
        seconds = ThroughRimeflow(seeder, root / "payload.torrent", target, size);
      } else if (client == "plain libtorrent") {
        seconds = ThroughPlainSession(seeder, root / "payload.torrent", target);
      } else {
        seconds = ThroughAria2(seeder, root / "payload.torrent", target);
      }
      const bool same =
          seconds > 0 && mtengine::SameBytes(root / "src" / "payload.bin", target / "payload.bin");
      allSame = allSame && same;
      std::printf("round %d  %-17s %8.2f s  data %s\n", round + 1, client.c_str(), seconds,
                  same ? "identical" : "DIFFERENT OR MISSING");
      std::fflush(stdout);
      if (seconds > 0) times[client].push_back(seconds);
      std::error_code ec;
      mtengine::fs::remove_all(target, ec);
    }
  }

  std::printf("\n%-17s %8s %8s %11s\n", "client", "best_s", "worst_s", "worst/best");
  for (const std::string& client : clients) {
    const std::vector<double>& t = times[client];
    if (t.empty()) {
      std::printf("%-17s   no complete run\n", client.c_str());
      continue;
    }
    const auto [best, worst] = std::minmax_element(t.begin(), t.end());
    std::printf("%-17s %8.2f %8.2f %11.2f\n", client.c_str(), *best, *worst, *worst / *best);
  }
  if (!times["rimeflow"].empty()) {
    const double ours = *std::min_element(times["rimeflow"].begin(), times["rimeflow"].end());
    for (const std::string& client : clients) {
      if (client == "rimeflow" || times[client].empty()) continue;
      std::printf("rimeflow best / %s best: %.3f\n", client.c_str(),
                  ours / *std::min_element(times[client].begin(), times[client].end()));
    }
  }
  std::error_code ec;
  mtengine::fs::remove_all(root, ec);
  return allSame ? 0 : 1;
}
