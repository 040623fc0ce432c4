// Loopback helpers shared by the network benchmarks: client addresses,
// bounded connects, and where a reply ends for each protocol spoken.
//
// The engine keeps one context per client address, so every benchmark
// connection comes from its own address: client number i connects from
// 127.0.<i / 250>.<2 + i % 250> (never 127.0.0.1, the server's address,
// nor a .0, .1 or .255 last byte).
//
// Benchmarks measure; they are not part of the engine, so these tools talk
// to the kernel directly.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/wire.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Every wait of a benchmark is bounded by this unless a tool is told
// otherwise: a connect, a reply, a stop.
constexpr int kDefaultTimeoutMs = 5000;

inline double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline in_addr_t ClientAddress(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "127.0.%d.%d", i / 250, 2 + i % 250);
  return inet_addr(text);
}

// A TCP socket from client address i to 127.0.0.1:port with TCP_NODELAY.
// Blocking: connects (within timeoutMs; Linux bounds connect by the send
// timeout) and keeps timeoutMs as its send and receive timeout; -1 when
// the connect fails, errno set. Non-blocking: returns with the connect
// under way (EINPROGRESS is not an error); the caller waits for writable.
inline int ConnectFrom(int i, uint16_t port, bool blocking, int timeoutMs = kDefaultTimeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (blocking) {
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = ClientAddress(i);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
       (blocking || errno != EINPROGRESS))) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The protocols the load tools speak: the engine's, redis' inline PING and
// HTTP/1.1 on keep-alive connections.
enum class Proto { kZads, kRedis, kHttp };

inline Proto ParseProto(const std::string& name) {
  if (name == "zads") return Proto::kZads;
  if (name == "redis") return Proto::kRedis;
  if (name == "http") return Proto::kHttp;
  std::fprintf(stderr, "unknown protocol %s (zads, redis or http)\n", name.c_str());
  std::exit(2);
}

// The simplest request of each protocol: ZADC_KEEP_ALIVE (or another
// command without a body), PING, GET /ping.
inline std::string SimpleRequest(Proto proto, uint16_t command = wire::ZADC_KEEP_ALIVE) {
  switch (proto) {
    case Proto::kRedis: return "PING\r\n";
    case Proto::kHttp: return "GET /ping HTTP/1.1\r\nHost: bench\r\n\r\n";
    case Proto::kZads: break;
  }
  uint8_t header[wire::kHeaderSize];
  wire::BuildRequest(header, command, 0);
  return std::string(reinterpret_cast<char*>(header), sizeof header);
}

// Length of the complete reply at the front of buf, or 0 while it is not
// all in: a zads reply header and its bodyLength bytes, one redis line, or
// an HTTP head and its Content-Length bytes.
inline size_t ReplyLength(Proto proto, const char* buf, size_t n) {
  std::string_view in(buf, n);
  switch (proto) {
    case Proto::kZads: {
      if (n < wire::kHeaderSize) return 0;
      size_t total = wire::kHeaderSize + wire::GetU32(buf + wire::kOffBodyLength);
      return n >= total ? total : 0;
    }
    case Proto::kRedis: {
      size_t end = in.find("\r\n");
      return end == std::string_view::npos ? 0 : end + 2;
    }
    case Proto::kHttp: {
      size_t head = in.find("\r\n\r\n");
      if (head == std::string_view::npos) return 0;
      size_t at = in.substr(0, head).find("Content-Length:");
      size_t body = at == std::string_view::npos ? 0 : std::strtoull(buf + at + 15, nullptr, 10);
      return n >= head + 4 + body ? head + 4 + body : 0;
    }
  }
  return 0;
}

}  // namespace bench
