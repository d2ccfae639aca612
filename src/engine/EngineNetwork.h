// The engine's network settings: the listen address, the discovery services, what a
// loopback-only engine may reach.
#pragma once

// Every network setting of the engine lives in EngineNetwork.cpp: the listen address, the
// discovery services, and what a loopback-only engine may reach.

#include <cstdint>
#include <optional>
#include <string>

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

namespace rimeflow {

struct TNetworkConfig {
  std::string listenInterfaces;  // libtorrent's form: "0.0.0.0:6881,[::]:6881"
  bool loopbackOnly = false;     // reach 127.0.0.0/8 and ::1 only
};

// The listen address: RIMEFLOW_LISTEN=host:port when set ("127.0.0.1:0", "[::1]:7000",
// "localhost:0"; port 0 takes any free port), else every interface on `port`.
// Empty when RIMEFLOW_LISTEN is set but malformed: the engine then does not start rather than
// guess an address.
std::optional<TNetworkConfig> ReadNetworkConfig(std::uint32_t port);

// Session settings for that address, including the alert categories the engine reads.
lt::settings_pack NetworkSettings(const TNetworkConfig& config);

// Peers and trackers the session may talk to: everything, or loopback only.
lt::ip_filter NetworkFilter(const TNetworkConfig& config);

// Drops the trackers and web seeds of a torrent that a loopback-only engine must not reach
// (their host is not a loopback literal or "localhost", so even a name lookup would leave
// the machine). Leaves the torrent alone otherwise.
void RestrictTorrent(const TNetworkConfig& config, lt::torrent_info& torrent);

}  // namespace rimeflow
