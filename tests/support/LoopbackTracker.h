#pragma once

// A tiny HTTP tracker on 127.0.0.1 for engine tests: a plain socket server that answers
// "GET /announce?..." with a compact peer list (the peers the test sets) and remembers every
// announce it saw, so a test can learn the port a client listens on the way a swarm would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mtengine {

// A TCP socket listening on 127.0.0.1 at a port the system chose; aPort receives the port.
inline int ListenOnLoopback(int aBacklog, int& aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, aBacklog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no loopback socket");
  }
  aPort = ntohs(addr.sin_port);
  return fd;
}

class TLoopbackTracker {
 public:
  struct TAnnounce {
    std::string infoHash;  // raw bytes, 20 of them
    int port = 0;          // the listen port the client announced
    std::string event;     // "started", "stopped", "completed" or empty
  };

  TLoopbackTracker() {
    fSocket = ListenOnLoopback(16, fPort);
    fThread = std::thread([this] { Serve(); });
  }

  ~TLoopbackTracker() {
    fStop = true;
    fThread.join();
    ::close(fSocket);
  }

  TLoopbackTracker(const TLoopbackTracker&) = delete;
  TLoopbackTracker& operator=(const TLoopbackTracker&) = delete;

  // The announce URL; libtorrent only calls a loopback tracker whose path is "/announce".
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/announce"; }

  // Peers on 127.0.0.1 handed to every client that announces (its own port left out).
  void SetPeers(std::vector<int> ports) {
    std::lock_guard lock(fLock);
    fPeers = std::move(ports);
  }

  std::vector<TAnnounce> Announces() const {
    std::lock_guard lock(fLock);
    return fAnnounces;
  }

  // The port of the first announce from a client other than `except` (0 when none yet).
  int AnnouncedPortOtherThan(int except) const {
    std::lock_guard lock(fLock);
    for (const TAnnounce& a : fAnnounces) {
      if (a.port != except) return a.port;
    }
    return 0;
  }

 private:
  void Serve() {
    while (!fStop) {
      pollfd p{fSocket, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval timeout{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
      Answer(client);
      ::close(client);
    }
  }

  void Answer(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    const std::size_t start = line.find(' ');
    const std::size_t end = line.rfind(' ');
    std::string body;
    std::string status = "200 OK";
    if (start == std::string::npos || end <= start || line.compare(start + 1, 10, "/announce?") != 0) {
      status = "404 Not Found";
    } else {
      const TAnnounce announce = Parse(line.substr(start + 11, end - start - 11));
      std::string peers;
      {
        std::lock_guard lock(fLock);
        fAnnounces.push_back(announce);
        for (int port : fPeers) {
          if (port == announce.port) continue;
          peers += std::string("\x7f\x00\x00\x01", 4);
          peers.push_back(static_cast<char>((port >> 8) & 0xFF));
          peers.push_back(static_cast<char>(port & 0xFF));
        }
      }
      body = "d8:completei1e10:incompletei1e8:intervali60e12:min intervali1e5:peers" +
             std::to_string(peers.size()) + ":" + peers + "e";
    }
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static TAnnounce Parse(const std::string& query) {
    TAnnounce announce;
    std::size_t pos = 0;
    while (pos <= query.size()) {
      const std::size_t amp = std::min(query.find('&', pos), query.size());
      const std::string pair = query.substr(pos, amp - pos);
      pos = amp + 1;
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = pair.substr(0, eq);
      const std::string value = Unescape(pair.substr(eq + 1));
      if (key == "info_hash") announce.infoHash = value;
      if (key == "event") announce.event = value;
      if (key == "port") announce.port = std::atoi(value.c_str());
    }
    return announce;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
        out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
        i += 2;
      } else {
        out.push_back(text[i] == '+' ? ' ' : text[i]);
      }
    }
    return out;
  }

  int fSocket = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  mutable std::mutex fLock;
  std::vector<int> fPeers;
  std::vector<TAnnounce> fAnnounces;
  std::thread fThread;
};

}  // namespace mtengine
