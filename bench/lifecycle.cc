// Start, memory and stop of the engine's host process:
//
//   bench_lifecycle --host PATH [--clients N] [--port P] [--timeout-ms MS]
//                   [--restarts R] [--scrape STATUS-PORT]
//
// Starts PATH (the host; its environment is this tool's, so ZADS_DRIVE_C
// passes through) and times it from the fork until the port accepts a
// connection; connects N clients (default 900) from distinct addresses,
// each admitted by one ZADC_KEEP_ALIVE round trip; leaves them idle for a
// moment and reads the host's peak resident set (VmHWM) (with --scrape,
// after one GET of /metrics and one of /status.json from the host's status
// server on 127.0.0.1:STATUS-PORT while the clients are connected, so the
// peak includes what a scrape costs); then sends
// SIGTERM with every client still connected and times it until the host
// has exited. Before that stop, with --restarts R (default 200), it restarts
// the engine R times by SIGHUP, each with up to 64 clients connected (the
// first with all of them), and times each from the engine's closing line
// ("Closing ADS Io Data-Service....", read from the log in ZADS_DRIVE_C as
// it is written) until a connect reaches the new listener, and also from
// the SIGHUP itself (an upper bound of the first); then it connects the
// clients again for the stop. Every wait is bounded by the timeout
// (default 5 s); a host that does not stop in time is killed and the stop
// reported as failed. Prints one line:
//   start_ms=S admitted=A rss_peak_kb=K restarts=R restart_ms_median=M
//   restart_ms_max=X restart_from_signal_ms_max=Y restarts_over_100ms=O
//   restarts_failed=F stop_ms=T exit=E [scraped=OK scrape_bytes=B]
// where OK counts the scrapes answered 200 (of 2).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using bench::Clock;

struct Options {
  std::string host;
  int clients = 900;
  uint16_t port = wire::kPort;
  int timeoutMs = bench::kDefaultTimeoutMs;
  int restarts = 200;
  uint16_t scrapePort = 0;  // 0: no scrape
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--host") o.host = argv[i + 1];
    else if (k == "--clients") o.clients = std::atoi(argv[i + 1]);
    else if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--timeout-ms") o.timeoutMs = std::atoi(argv[i + 1]);
    else if (k == "--restarts") o.restarts = std::atoi(argv[i + 1]);
    else if (k == "--scrape") o.scrapePort = static_cast<uint16_t>(std::atoi(argv[i + 1]));
  }
  if (o.host.empty()) {
    std::fprintf(stderr, "usage: bench_lifecycle --host PATH [--clients N] [--port P] [--timeout-ms MS] [--restarts R]\n");
    std::exit(2);
  }
  return o;
}

pid_t Spawn(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One ZADC_KEEP_ALIVE round trip on a blocking socket.
bool KeepAlive(int fd) {
  std::string request = bench::SimpleRequest(bench::Proto::kZads);
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char reply[wire::kHeaderSize];
  size_t have = 0;
  while (have < sizeof reply) {
    ssize_t got = recv(fd, reply + have, sizeof reply - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

// One GET of PATH from 127.0.0.1:PORT, read to the end of the reply
// (Connection: close), bounded by the timeout. The bytes of the reply, or -1
// when it did not start with a 200 status line.
long HttpGet(uint16_t port, const char* path, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[16384];
      auto t0 = Clock::now();
      ssize_t got;
      while (bench::MsSince(t0) < timeoutMs && (got = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(got));
    }
  }
  close(fd);
  return reply.rfind("HTTP/1.1 200", 0) == 0 ? static_cast<long>(reply.size()) : -1;
}

// The engine's log as it grows: each Wait reads what was appended since the
// last one and looks for a line in it.
class LogTail {
 public:
  explicit LogTail(std::string path) : path_(std::move(path)) { offset_ = Size(); }

  // True once `line` was written after the previous find; false after the
  // timeout.
  bool Wait(const std::string& line, int timeoutMs) {
    auto t0 = Clock::now();
    for (;;) {
      std::ifstream in(path_, std::ios::binary);
      in.seekg(0, std::ios::end);
      const std::streamoff end = in.tellg();
      if (end < offset_) offset_ = 0;  // rotated: the new file from its start
      if (end > offset_) {
        in.seekg(offset_);
        std::string more(static_cast<size_t>(end - offset_), '\0');
        in.read(more.data(), static_cast<std::streamsize>(more.size()));
        pending_ += more;
        offset_ = end;
      }
      size_t at = pending_.find(line);
      if (at != std::string::npos) {
        pending_.erase(0, at + line.size());
        return true;
      }
      if (pending_.size() > line.size()) pending_.erase(0, pending_.size() - line.size());
      if (bench::MsSince(t0) > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

 private:
  std::streamoff Size() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
  }

  std::string path_;
  std::streamoff offset_ = 0;
  std::string pending_;
};

// Connects client i and makes one round trip; -1 when either fails.
int Admit(int i, const Options& o) {
  int fd = bench::ConnectFrom(i, o.port, true, o.timeoutMs);
  if (fd < 0) return -1;
  if (!KeepAlive(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a connected client's connection was closed by the engine (the
// read end shows the end of the stream or a reset).
bool Cut(int fd) {
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

struct RestartFigures {
  std::vector<double> fromClosing;  // closing line seen -> new listener reached
  double fromSignalMax = 0;
  int failed = 0;
};

// R restarts by SIGHUP; fds are the connected clients (index = client).
RestartFigures Restarts(pid_t pid, const Options& o, std::vector<int>* fds) {
  RestartFigures f;
  const char* drive = std::getenv("ZADS_DRIVE_C");
  LogTail log(std::string(drive != nullptr ? drive : ".") + "/zadslog.log");
  constexpr int kKeep = 64;  // clients kept connected across the restarts
  const int probe = o.clients + 1;  // an address none of the clients has
  for (int r = 0; r < o.restarts; ++r) {
    for (int i = 0; i < kKeep && i < static_cast<int>(fds->size()); ++i) {
      int& fd = (*fds)[static_cast<size_t>(i)];
      if (fd >= 0 && Cut(fd)) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) fd = Admit(i, o);
    }
    auto signalled = Clock::now();
    kill(pid, SIGHUP);
    if (!log.Wait("Closing ADS Io Data-Service....", o.timeoutMs)) {
      ++f.failed;
      continue;
    }
    auto closing = Clock::now();
    // Any connect before the new start line may still reach the old listener.
    if (!log.Wait("Starting ADS Io Data-Service....", o.timeoutMs)) {
      ++f.failed;
      continue;
    }
    int fd = -1;
    while (bench::MsSince(closing) < o.timeoutMs && (fd = bench::ConnectFrom(probe, o.port, true, 1000)) < 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (fd < 0) {
      ++f.failed;
      continue;
    }
    f.fromClosing.push_back(bench::MsSince(closing));
    f.fromSignalMax = std::max(f.fromSignalMax, bench::MsSince(signalled));
    close(fd);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);

  auto t0 = Clock::now();
  pid_t pid = Spawn(o.host);
  double startMs = -1;
  // The probe comes from the first client's address, so it takes no slot
  // of its own: the first client's connect replaces it.
  while (bench::MsSince(t0) < o.timeoutMs) {
    int fd = bench::ConnectFrom(0, o.port, true, 1000);
    if (fd >= 0) {
      startMs = bench::MsSince(t0);
      close(fd);
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "the host exited before it listened\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  std::vector<int> fds(static_cast<size_t>(o.clients), -1);  // index = client
  int admitted = 0;
  if (startMs >= 0) {
    for (int i = 0; i < o.clients; ++i) {
      int fd = bench::ConnectFrom(i, o.port, true, o.timeoutMs);
      if (fd < 0) continue;
      fds[static_cast<size_t>(i)] = fd;
      if (KeepAlive(fd)) ++admitted;
    }
  }
  int scraped = 0;
  long scrapeBytes = 0;
  if (o.scrapePort != 0) {
    for (const char* path : {"/metrics", "/status.json"}) {
      long n = HttpGet(o.scrapePort, path, o.timeoutMs);
      if (n >= 0) {
        ++scraped;
        scrapeBytes += n;
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long rssKb = PeakRssKb(pid);

  RestartFigures restarts;
  if (startMs >= 0 && o.restarts > 0) {
    restarts = Restarts(pid, o, &fds);
    for (int i = 0; i < o.clients; ++i) {  // everyone connected again for the stop
      int& fd = fds[static_cast<size_t>(i)];
      if (fd >= 0 && Cut(fd)) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) fd = Admit(i, o);
    }
  }
  std::vector<double> sorted = restarts.fromClosing;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? -1 : sorted[sorted.size() / 2];
  const double worst = sorted.empty() ? -1 : sorted.back();
  int over = 0;
  for (double ms : sorted) over += ms > 100.0;

  auto t1 = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  double stopMs = -1;
  while (bench::MsSince(t1) < o.timeoutMs) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      stopMs = bench::MsSince(t1);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (stopMs < 0) {
    std::fprintf(stderr, "the host did not exit within %d ms of SIGTERM; killed\n", o.timeoutMs);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  std::printf(
      "start_ms=%.1f admitted=%d rss_peak_kb=%ld restarts=%zu restart_ms_median=%.1f restart_ms_max=%.1f "
      "restart_from_signal_ms_max=%.1f restarts_over_100ms=%d restarts_failed=%d stop_ms=%.1f exit=%d",
      startMs, admitted, rssKb, sorted.size(), median, worst, restarts.fromSignalMax, over, restarts.failed, stopMs,
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  if (o.scrapePort != 0) std::printf(" scraped=%d scrape_bytes=%ld", scraped, scrapeBytes);
  std::printf("\n");
  return 0;
}
