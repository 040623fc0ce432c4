// A small epoll load tool: N connections from distinct loopback addresses,
// one request in flight per connection, for a set time; prints round trips
// per second and the p50 / p99 latency.
//
//   bench_load --proto zads|redis --port P --conns N --seconds S
//
// zads: each request is a 32-byte ZADC_KEEP_ALIVE header; the reply is the
// 32-byte reply header. redis: each request is "PING\r\n" (inline command);
// the reply is "+PONG\r\n".
//
// Benchmarks measure; they are not part of the engine, so this tool talks to
// the kernel directly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Conn {
  int fd = -1;
  size_t sent = 0;
  size_t received = 0;
  Clock::time_point started;
};

struct Options {
  std::string proto = "zads";
  uint16_t port = wire::kPort;
  int conns = 1;
  double seconds = 5;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--proto") o.proto = argv[i + 1];
    else if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--conns") o.conns = std::atoi(argv[i + 1]);
    else if (k == "--seconds") o.seconds = std::atof(argv[i + 1]);
  }
  return o;
}

// Source address number i: 127.0.0.2 and up, skipping .0, .1 and .255 in
// the last byte.
in_addr_t SourceAddress(int i) {
  int third = i / 250;
  int fourth = 2 + i % 250;
  char text[32];
  std::snprintf(text, sizeof text, "127.0.%d.%d", third, fourth);
  return inet_addr(text);
}

int Connect(const Options& o, int i) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = SourceAddress(i);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(o.port);
  peer.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::string request;
  size_t replySize = 0;
  if (o.proto == "redis") {
    request = "PING\r\n";
    replySize = 7;  // "+PONG\r\n"
  } else {
    uint8_t header[wire::kHeaderSize];
    wire::BuildRequest(header, wire::ZADC_KEEP_ALIVE, 0);
    request.assign(reinterpret_cast<char*>(header), sizeof header);
    replySize = wire::kHeaderSize;
  }

  int ep = epoll_create1(0);
  std::vector<Conn> conns(static_cast<size_t>(o.conns));
  for (int i = 0; i < o.conns; ++i) {
    conns[static_cast<size_t>(i)].fd = Connect(o, i);
    if (conns[static_cast<size_t>(i)].fd < 0) {
      std::fprintf(stderr, "connection %d failed: %s\n", i, std::strerror(errno));
      return 1;
    }
  }

  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  auto send_request = [&](Conn& c) {
    c.sent = 0;
    c.received = 0;
    c.started = Clock::now();
    ssize_t n = send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n > 0) c.sent = static_cast<size_t>(n);
  };
  for (size_t i = 0; i < conns.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
  }
  for (auto& c : conns) send_request(c);

  auto begin = Clock::now();
  auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  uint64_t done = 0;
  std::vector<epoll_event> events(1024);
  char buf[4096];
  while (Clock::now() < end) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      Conn& c = conns[events[static_cast<size_t>(k)].data.u64];
      for (;;) {
        ssize_t got = recv(c.fd, buf, sizeof buf, 0);
        if (got <= 0) {
          if (got == 0) {
            std::fprintf(stderr, "server closed a connection\n");
            return 1;
          }
          break;
        }
        c.received += static_cast<size_t>(got);
      }
      if (c.received >= replySize) {
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c.started).count());
        ++done;
        send_request(c);
      }
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())))];
  };
  std::printf("%s conns=%d rps=%.0f p50_us=%.1f p99_us=%.1f\n", o.proto.c_str(), o.conns,
              static_cast<double>(done) / elapsed, pct(0.50), pct(0.99));
  for (auto& c : conns) close(c.fd);
  close(ep);
  return 0;
}
