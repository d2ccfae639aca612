#include "EngineNetwork.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/announce_entry.hpp>

namespace rimeflow {

namespace {

constexpr const char* kListenVariable = "RIMEFLOW_LISTEN";
constexpr const char* kUserAgent = "rimeflow/1.0";
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  unsigned char buf[16];
  const std::string h(host);
  if (::inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (::inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    for (int i = 0; i < 15; ++i) {
      if (buf[i] != 0) return false;
    }
    return buf[15] == 1;
  }
  return false;
}

// Host part of "scheme://[user@]host[:port]/..." ("[::1]" comes back as "::1").
std::string_view UrlHost(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

}  // namespace

std::optional<TNetworkConfig> ReadNetworkConfig(std::uint32_t port) {
  TNetworkConfig config;
  const char* value = std::getenv(kListenVariable);
  if (!value || !*value) {
    const std::string p = std::to_string(port & 0xFFFF);
    config.listenInterfaces = "0.0.0.0:" + p + ",[::]:" + p;
    return config;
  }
  const std::string_view text(value);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  unsigned long listenPort = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    listenPort = listenPort * 10 + static_cast<unsigned long>(c - '0');
    if (listenPort > 65535) return std::nullopt;
  }
  bool bracketed = false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    bracketed = true;
  }
  if (host.empty()) return std::nullopt;
  config.loopbackOnly = IsLoopbackHost(host);
  if (host == "localhost") host = "127.0.0.1";
  unsigned char buf[16];
  const bool v6 = ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
  if (!v6 && bracketed) return std::nullopt;
  if (!v6 && ::inet_pton(AF_INET, host.c_str(), buf) != 1) return std::nullopt;
  config.listenInterfaces = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(listenPort);
  return config;
}

lt::settings_pack NetworkSettings(const TNetworkConfig& config) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, config.listenInterfaces);
  pack.set_str(lt::settings_pack::user_agent, kUserAgent);
  // No storage category: the answers to the engine's own cache flushes come all the same, and
  // the ones of libtorrent's own flushes (at a torrent's completion) would be taken for them.
  // The connect and peer categories tell when a peer comes or goes (peer_connect_alert,
  // peer_disconnected_alert, peer_error_alert): libtorrent posts a torrent's status only from
  // its once-a-second tick while its rate is above 0, so a peer that comes and goes between
  // two ticks (a leecher that takes a small torrent at once) would leave no status at all.
  pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                  lt::alert_category::connect | lt::alert_category::peer);
  // Room for bursts of per-torrent alerts (finished, resume data) with many torrents.
  pack.set_int(lt::settings_pack::alert_queue_size, 100000);
  // Closing waits for the trackers' "stopped" answers at most this long (seconds).
  pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
  // Transports: uTP stays on both ways, next to TCP. Some peers can be reached, or reach us,
  // only over uTP; and a libtorrent peer whose incoming uTP is dropped after the handshake keeps
  // dialling uTP rather than falling back to TCP, so refusing uTP makes such peers slower, not
  // faster. libtorrent already tries TCP when an outgoing uTP dial fails.
  // What made uTP downloads slow and erratic on a fast link was loss at our own UDP socket: at
  // the system's default buffer (about 200 KiB, some 150 datagrams) a fast sender overflows it
  // whenever the network thread is a little late, since libtorrent's uTP reads and writes one
  // datagram per system call and costs more CPU per byte than TCP. The sender takes the drops
  // for congestion and halves its window each time. With room for a few MiB the socket rides
  // out such delays, and a 256 MiB loopback download no longer swings between seconds and a
  // minute. The same sizes serve TCP peer sockets. The system caps both values at
  // net.core.rmem_max and wmem_max.
  pack.set_int(lt::settings_pack::recv_socket_buffer_size, kSocketBufferBytes);
  pack.set_int(lt::settings_pack::send_socket_buffer_size, kSocketBufferBytes);
  // No torrent here is auto-managed, so libtorrent's "inactive" mark decides one thing only:
  // whether the torrent is ticked every second. A torrent is marked inactive after this many
  // seconds without traffic (libtorrent's default is 60, meant to keep its queue from
  // flapping, which no queue here needs). Ticks of idle torrents cost about a microsecond
  // each: 50,000 seeds ticked for 10 s after a restart kept 5 % of a core busy that long, so
  // they go quiet after 2 s. An inactive torrent seeds and announces as before, and a peer's
  // connection ticks it again.
  pack.set_int(lt::settings_pack::auto_manage_startup, 2);
  const bool open = !config.loopbackOnly;
  pack.set_bool(lt::settings_pack::enable_dht, open);
  pack.set_bool(lt::settings_pack::enable_lsd, open);
  pack.set_bool(lt::settings_pack::enable_upnp, open);
  pack.set_bool(lt::settings_pack::enable_natpmp, open);
  if (!open) {
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_bool(lt::settings_pack::apply_ip_filter_to_trackers, true);
  }
  return pack;
}

lt::ip_filter NetworkFilter(const TNetworkConfig& config) {
  lt::ip_filter filter;
  if (!config.loopbackOnly) return filter;
  filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), lt::ip_filter::blocked);
  filter.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"), 0);
  filter.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                  lt::ip_filter::blocked);
  filter.add_rule(lt::make_address("::1"), lt::make_address("::1"), 0);
  return filter;
}

void RestrictTorrent(const TNetworkConfig& config, lt::torrent_info& torrent) {
  if (!config.loopbackOnly) return;
  const std::vector<lt::announce_entry> trackers = torrent.trackers();
  torrent.clear_trackers();
  for (const lt::announce_entry& tracker : trackers) {
    if (IsLoopbackHost(UrlHost(tracker.url))) torrent.add_tracker(tracker.url, tracker.tier);
  }
  std::vector<lt::web_seed_entry> seeds;
  for (const lt::web_seed_entry& seed : torrent.web_seeds()) {
    if (IsLoopbackHost(UrlHost(seed.url))) seeds.push_back(seed);
  }
  torrent.set_web_seeds(std::move(seeds));
}

}  // namespace rimeflow
