#pragma once

// Helpers for engine tests and benchmarks: random content, .torrent files made with
// libtorrent, and a loopback-only seeding session. Header-only so the benchmarks can use it
// without the test support library.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace mtengine {

namespace fs = std::filesystem;

// A new empty folder under the system's temporary folder.
inline fs::path MakeTempDir(const std::string& prefix = "mt-engine") {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::vector<char> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::vector<char> data(size);
  std::mt19937 gen(seed);
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const std::uint32_t v = gen();
    data[i] = static_cast<char>(v);
    data[i + 1] = static_cast<char>(v >> 8);
    data[i + 2] = static_cast<char>(v >> 16);
    data[i + 3] = static_cast<char>(v >> 24);
  }
  for (; i < size; ++i) data[i] = static_cast<char>(gen());
  return data;
}

inline void WriteBytes(const fs::path& file, const std::vector<char>& data) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Writes `size` random bytes in chunks (for large benchmark files).
inline void WriteRandomFile(const fs::path& file, std::uint64_t size, std::uint32_t seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::mt19937 gen(seed);
  std::vector<std::uint32_t> chunk(1 << 18);
  while (size > 0) {
    for (auto& v : chunk) v = gen();
    const std::uint64_t n = std::min<std::uint64_t>(size, chunk.size() * 4);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::vector<char> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(a, ec) || !fs::exists(b, ec) || fs::file_size(a) != fs::file_size(b)) return false;
  return ReadBytes(a) == ReadBytes(b);
}

// Makes a .torrent for `content` (a file or a folder) and returns the bencoded bytes written
// to `torrentFile`. Default flags give libtorrent's hybrid v1+v2 torrents (with pad files).
// `trackers` become the torrent's announce URLs, one tier each.
inline std::vector<char> MakeTorrent(const fs::path& content, const fs::path& torrentFile,
                                     int pieceSize = 64 * 1024, lt::create_flags_t flags = {},
                                     const std::vector<std::string>& trackers = {}) {
  lt::file_storage files;
  lt::add_files(files, content.string());
  lt::create_torrent maker(files, pieceSize, flags);
  for (std::size_t i = 0; i < trackers.size(); ++i) maker.add_tracker(trackers[i], static_cast<int>(i));
  lt::set_piece_hashes(maker, content.parent_path().string());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), maker.generate());
  WriteBytes(torrentFile, bytes);
  return bytes;
}

// A free TCP port on 127.0.0.1 at the time of asking.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Settings of a session that talks to 127.0.0.1 only: no DHT, local discovery, UPnP or
// NAT-PMP. Everything else stays at libtorrent's defaults.
inline lt::settings_pack LoopbackSettings(int port = 0) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:" + std::to_string(port));
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
  return pack;
}

// Unicode text of a plain (UTF-8) path, for the engine's UTF-16 arguments.
inline std::u16string U16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A record's UTF-16 text as UTF-8 (up to the first NUL, at most `units`).
inline std::string FromField(const char16_t* field, std::size_t units = 255) {
  std::string out;
  for (std::size_t i = 0; i < units && field[i]; ++i) {
    char32_t cp = field[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (field[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A second libtorrent session on 127.0.0.1 that seeds complete data. An upload limit (bytes
// per second, 0 = none) applies to loopback peers too, so a download can be caught midway.
class TSeeder {
 public:
  explicit TSeeder(int uploadLimit = 0) {
    lt::settings_pack pack = LoopbackSettings();
    pack.set_int(lt::settings_pack::upload_rate_limit, uploadLimit);
    // A refused connection (the engine paused, or not holding the torrent yet) must not keep
    // the seeder away for a minute.
    pack.set_int(lt::settings_pack::min_reconnect_time, 1);
    pack.set_int(lt::settings_pack::max_failcount, 1000);
    // Every peer here is 127.0.0.1; tell them apart by port.
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    fSession = std::make_unique<lt::session>(lt::session_params(pack));
    if (uploadLimit > 0) {
      // Local peers are exempt from limits by default; put every address in the global class.
      lt::ip_filter classes;
      const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
      classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
      classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                       global);
      fSession->set_peer_class_filter(classes);
    }
  }

  // Seeds the torrent over the data in `savePath` (already complete, so no hashing up front),
  // and returns once the torrent takes peers. Until libtorrent has its (seed mode) resume data
  // back, the torrent closes every incoming connection right after the handshake; a peer it
  // closed that way dials again only after a minute, so a test whose client dialled too early
  // would wait past its deadline.
  //
  // The torrent is read and handed to libtorrent from a short-lived thread of its own. A test
  // that started the program with QProcess has let Qt's vfork child (a clone sharing this
  // process's memory, unseen by the thread sanitizer) run the sanitizer's bookkeeping of the
  // calling thread until its exec; what that thread then hands to libtorrent's threads reads
  // to the sanitizer as unordered, even through a lock. A fresh thread's marks are intact.
  lt::torrent_handle Seed(const fs::path& torrentFile, const fs::path& savePath) {
    lt::torrent_handle handle;
    std::thread([&] {
      lt::add_torrent_params params;
      params.ti = std::make_shared<lt::torrent_info>(torrentFile.string());
      params.save_path = savePath.string();
      params.flags = lt::torrent_flags::seed_mode;
      handle = fSession->add_torrent(std::move(params));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (handle.status({}).state != lt::torrent_status::seeding &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }).join();
    fHandles.push_back(handle);
    return handle;
  }

  // Opens (or keeps) a connection from every seeded torrent to a peer on 127.0.0.1:port.
  void ConnectTo(int port) {
    for (const auto& handle : fHandles) {
      handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)));
    }
  }

  // The port the seeder listens on (127.0.0.1).
  int ListenPort() const { return fSession->listen_port(); }

  lt::session& Session() { return *fSession; }

 private:
  std::unique_ptr<lt::session> fSession;
  std::vector<lt::torrent_handle> fHandles;
};

}  // namespace mtengine
