// A closed-loop load tool: N connections from distinct loopback addresses,
// one request in flight per connection, for a set time; prints round trips
// per second, the p50 / p99 latency and the failures.
//
//   bench_load --proto zads|redis|http --port P --conns N --seconds S
//              [--threads T] [--timeout-ms MS]
//
// zads: each request is a 32-byte ZADC_KEEP_ALIVE header, the reply its
// 32-byte reply header. redis: "PING\r\n" (inline command), "+PONG\r\n".
// http: "GET /ping" on a keep-alive HTTP/1.1 connection.
//
// The connections are shared out over T threads (default: up to 4), each
// with its own epoll set, so that the tool is not what bounds a fast server.
// A failure is a connection that could not be made, that the server closed,
// or whose request had no reply within the timeout (default 5 s); the run
// goes on with the others and the count is printed.
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using bench::Clock;

struct Options {
  bench::Proto proto = bench::Proto::kZads;
  std::string protoName = "zads";
  uint16_t port = wire::kPort;
  int conns = 1;
  double seconds = 5;
  int threads = 0;
  int timeoutMs = bench::kDefaultTimeoutMs;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--proto") o.protoName = argv[i + 1];
    else if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--conns") o.conns = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--seconds") o.seconds = std::atof(argv[i + 1]);
    else if (k == "--threads") o.threads = std::atoi(argv[i + 1]);
    else if (k == "--timeout-ms") o.timeoutMs = std::atoi(argv[i + 1]);
  }
  o.proto = bench::ParseProto(o.protoName);
  if (o.threads <= 0) o.threads = std::min(o.conns, 4);
  return o;
}

constexpr size_t kReplyRoom = 4096;  // every reply of this tool is far smaller

struct Conn {
  int fd = -1;
  size_t have = 0;
  Clock::time_point started;
  char in[kReplyRoom];
};

struct Result {
  uint64_t done = 0;
  uint64_t closed = 0;
  uint64_t stalled = 0;
  std::vector<float> latenciesUs;
};

// Drives conns[first, last) until `end`.
void Drive(const Options& o, const std::string& request, std::vector<Conn>& conns, size_t first,
           size_t last, Clock::time_point end, Result& r) {
  int ep = epoll_create1(0);
  r.latenciesUs.reserve(1 << 18);
  auto drop = [&](Conn& c) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
  };
  auto send_request = [&](Conn& c) {
    c.have = 0;
    c.started = Clock::now();
    if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ++r.closed;
      drop(c);
    }
  };
  for (size_t i = first; i < last; ++i) {
    if (conns[i].fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    send_request(conns[i]);
  }
  std::vector<epoll_event> events(256);
  auto nextCheck = Clock::now() + std::chrono::milliseconds(100);
  while (Clock::now() < end) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
    for (int k = 0; k < n; ++k) {
      Conn& c = conns[events[static_cast<size_t>(k)].data.u64];
      if (c.fd < 0) continue;
      ssize_t got = recv(c.fd, c.in + c.have, kReplyRoom - c.have, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) ||
          (got > 0 && c.have + static_cast<size_t>(got) == kReplyRoom)) {
        ++r.closed;
        drop(c);
        continue;
      }
      if (got < 0) continue;
      c.have += static_cast<size_t>(got);
      if (bench::ReplyLength(o.proto, c.in, c.have) == 0) continue;
      r.latenciesUs.push_back(
          static_cast<float>(std::chrono::duration<double, std::micro>(Clock::now() - c.started).count()));
      ++r.done;
      send_request(c);
    }
    if (Clock::now() >= nextCheck) {
      nextCheck = Clock::now() + std::chrono::milliseconds(100);
      for (size_t i = first; i < last; ++i) {
        if (conns[i].fd >= 0 && bench::MsSince(conns[i].started) > o.timeoutMs) {
          ++r.stalled;
          drop(conns[i]);
        }
      }
    }
  }
  // A request still unanswered at the end counts when it is already late.
  for (size_t i = first; i < last; ++i) {
    if (conns[i].fd < 0) continue;
    if (bench::MsSince(conns[i].started) > o.timeoutMs) ++r.stalled;
    drop(conns[i]);
  }
  close(ep);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::string request = bench::SimpleRequest(o.proto);

  // Connections are made one after another, each within the timeout.
  std::vector<Conn> conns(static_cast<size_t>(o.conns));
  uint64_t refused = 0;
  for (int i = 0; i < o.conns; ++i) {
    int fd = bench::ConnectFrom(i, o.port, true, o.timeoutMs);
    if (fd < 0) {
      if (refused++ == 0) std::fprintf(stderr, "connection %d failed: %s\n", i, std::strerror(errno));
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    conns[static_cast<size_t>(i)].fd = fd;
  }

  std::vector<Result> results(static_cast<size_t>(o.threads));
  std::vector<std::thread> threads;
  auto begin = Clock::now();
  auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  size_t per = (conns.size() + results.size() - 1) / results.size();
  for (size_t t = 0; t < results.size(); ++t) {
    size_t first = std::min(conns.size(), t * per), last = std::min(conns.size(), first + per);
    threads.emplace_back([&, t, first, last] { Drive(o, request, conns, first, last, end, results[t]); });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

  Result all;
  for (auto& r : results) {
    all.done += r.done;
    all.closed += r.closed;
    all.stalled += r.stalled;
    all.latenciesUs.insert(all.latenciesUs.end(), r.latenciesUs.begin(), r.latenciesUs.end());
  }
  std::sort(all.latenciesUs.begin(), all.latenciesUs.end());
  auto pct = [&](double p) {
    if (all.latenciesUs.empty()) return 0.0;
    size_t at = static_cast<size_t>(p * static_cast<double>(all.latenciesUs.size()));
    return static_cast<double>(all.latenciesUs[std::min(all.latenciesUs.size() - 1, at)]);
  };
  uint64_t failures = refused + all.closed + all.stalled;
  if (all.closed || all.stalled)
    std::fprintf(stderr, "%llu connections closed by the server, %llu without a reply within %d ms\n",
                 static_cast<unsigned long long>(all.closed), static_cast<unsigned long long>(all.stalled),
                 o.timeoutMs);
  std::printf("proto=%s conns=%d rps=%.0f p50_us=%.1f p99_us=%.1f failures=%llu\n", o.protoName.c_str(),
              o.conns, static_cast<double>(all.done) / elapsed, pct(0.50), pct(0.99),
              static_cast<unsigned long long>(failures));
  return 0;
}
