// A connect burst: N clients, each from its own loopback address, connect
// at the same moment and each runs a short script of requests, one at a
// time; the time of a client is from the start of the burst until its last
// reply is in. After a round every client closes, and the next round
// connects them all again.
//
//   bench_burst --proto zads|http --port P --clients N --rounds R
//               [--script keepalive|boot] [--timeout-ms MS] [--pause-ms MS]
//               [--hold-ms MS]
//
// Scripts: keepalive is one ZADC_KEEP_ALIVE (http: one GET /ping); boot is
// what a café machine asks when it starts: ZADC_KEEP_ALIVE, the client
// package version (ZADC_GET_CLNPAKVERSION) and the catalogue
// (ZADC_GET_ADSVERSION) (http: three GET /ping).
//
// A client fails when its connect fails or does not finish, when the server
// closes or resets the connection before the last reply, or when its
// replies are not all in within the timeout (default 5 s), which bounds
// every round. With --hold-ms the clients of each round stay connected,
// idle, for MS after their last reply (at most 120 s), so that another
// tool can look at a server with them all online. One line per round, then a summary line:
//   summary clients=N rounds=R failures=F max_ms=M p99_ms=Q [count reason]...
// where max_ms is the slowest client of all rounds (a failed client counts
// as the timeout), p99_ms the worst round's 99th percentile, and the
// failures are counted per client and round, by reason.
#include <sys/epoll.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using bench::Clock;

struct Options {
  bench::Proto proto = bench::Proto::kZads;
  uint16_t port = wire::kPort;
  int clients = 900;
  int rounds = 1;
  std::string script = "keepalive";
  int timeoutMs = bench::kDefaultTimeoutMs;
  int pauseMs = 100;
  int holdMs = 0;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--proto") o.proto = bench::ParseProto(argv[i + 1]);
    else if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--clients") o.clients = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--script") o.script = argv[i + 1];
    else if (k == "--timeout-ms") o.timeoutMs = std::atoi(argv[i + 1]);
    else if (k == "--pause-ms") o.pauseMs = std::atoi(argv[i + 1]);
    else if (k == "--hold-ms") o.holdMs = std::clamp(std::atoi(argv[i + 1]), 0, 120000);
  }
  return o;
}

std::vector<std::string> Script(const Options& o) {
  using bench::SimpleRequest;
  if (o.script == "keepalive") return {SimpleRequest(o.proto)};
  if (o.script == "boot") {
    if (o.proto != bench::Proto::kZads) return std::vector<std::string>(3, SimpleRequest(o.proto));
    return {SimpleRequest(o.proto, wire::ZADC_KEEP_ALIVE), SimpleRequest(o.proto, wire::ZADC_GET_CLNPAKVERSION),
            SimpleRequest(o.proto, wire::ZADC_GET_ADSVERSION)};
  }
  std::fprintf(stderr, "unknown script %s (keepalive or boot)\n", o.script.c_str());
  std::exit(2);
}

enum class State { kConnecting, kWaiting, kDone, kFailed };

struct Client {
  int fd = -1;
  State state = State::kConnecting;
  size_t step = 0;
  std::string in;
  double ms = 0;
  const char* reason = "";
};

struct Round {
  int failures = 0;
  double maxMs = 0, p50Ms = 0, p99Ms = 0;
  std::map<std::string, int> reasons;
};

Round RunRound(const Options& o, const std::vector<std::string>& script) {
  std::vector<Client> clients(static_cast<size_t>(o.clients));
  int ep = epoll_create1(0);
  int open = 0;
  auto finish = [&](Client& c, State s, const char* reason, Clock::time_point t0) {
    c.state = s;
    c.reason = reason;
    c.ms = s == State::kFailed ? o.timeoutMs : bench::MsSince(t0);
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    --open;
  };
  auto t0 = Clock::now();
  for (size_t i = 0; i < clients.size(); ++i) {
    Client& c = clients[i];
    c.fd = bench::ConnectFrom(static_cast<int>(i), o.port, false);
    if (c.fd < 0) {
      c.state = State::kFailed;
      c.reason = "connect refused at once";
      c.ms = o.timeoutMs;
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    ++open;
  }
  auto deadline = t0 + std::chrono::milliseconds(o.timeoutMs);
  std::vector<epoll_event> events(256);
  std::vector<char> buf(1 << 16);
  while (open > 0 && Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(std::max<long>(1, left)));
    for (int k = 0; k < n; ++k) {
      Client& c = clients[events[static_cast<size_t>(k)].data.u64];
      if (c.state == State::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          finish(c, State::kFailed, err == ECONNREFUSED ? "connect refused" : "connect failed", t0);
          continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = events[static_cast<size_t>(k)].data.u64;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        c.state = State::kWaiting;
        send(c.fd, script[0].data(), script[0].size(), MSG_NOSIGNAL);
        continue;
      }
      if (c.state != State::kWaiting) continue;
      ssize_t got = recv(c.fd, buf.data(), buf.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        finish(c, State::kFailed,
               got == 0 ? (c.step == 0 ? "closed before the first reply" : "closed before the last reply")
                        : (errno == ECONNRESET ? "reset" : "receive failed"),
               t0);
        continue;
      }
      c.in.append(buf.data(), static_cast<size_t>(got));
      while (c.state == State::kWaiting) {
        size_t length = bench::ReplyLength(o.proto, c.in.data(), c.in.size());
        if (length == 0) break;
        c.in.erase(0, length);
        if (++c.step == script.size()) {
          finish(c, State::kDone, "", t0);
        } else {
          send(c.fd, script[c.step].data(), script[c.step].size(), MSG_NOSIGNAL);
        }
      }
    }
  }
  if (o.holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.holdMs));
  Round r;
  std::vector<double> times;
  for (auto& c : clients) {
    if (c.state == State::kConnecting || c.state == State::kWaiting) {
      c.reason = c.state == State::kConnecting ? "connect not finished in time" : "no reply in time";
      c.state = State::kFailed;
      c.ms = o.timeoutMs;
    }
    if (c.state == State::kFailed) {
      ++r.failures;
      ++r.reasons[c.reason];
    }
    times.push_back(c.ms);
    if (c.fd >= 0) close(c.fd);
  }
  close(ep);
  std::sort(times.begin(), times.end());
  r.maxMs = times.back();
  r.p50Ms = times[times.size() / 2];
  r.p99Ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::vector<std::string> script = Script(o);
  int failures = 0;
  double maxMs = 0, p99Ms = 0;
  std::map<std::string, int> reasons;
  for (int round = 1; round <= o.rounds; ++round) {
    if (round > 1) std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
    Round r = RunRound(o, script);
    std::printf("round=%d clients=%d failures=%d max_ms=%.1f p50_ms=%.1f p99_ms=%.1f", round, o.clients,
                r.failures, r.maxMs, r.p50Ms, r.p99Ms);
    for (auto& [reason, count] : r.reasons) {
      std::printf(" [%d %s]", count, reason.c_str());
      reasons[reason] += count;
    }
    std::printf("\n");
    failures += r.failures;
    maxMs = std::max(maxMs, r.maxMs);
    p99Ms = std::max(p99Ms, r.p99Ms);
  }
  std::printf("summary clients=%d rounds=%d failures=%d max_ms=%.1f p99_ms=%.1f", o.clients, o.rounds, failures,
              maxMs, p99Ms);
  for (auto& [reason, count] : reasons) std::printf(" [%d %s]", count, reason.c_str());
  std::printf("\n");
  return 0;
}
