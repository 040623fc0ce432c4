// Start, memory and stop of the engine's host process:
//
//   bench_lifecycle --host PATH [--clients N] [--port P] [--timeout-ms MS]
//
// Starts PATH (the host; its environment is this tool's, so ZADS_DRIVE_C
// passes through) and times it from the fork until the port accepts a
// connection; connects N clients (default 900) from distinct addresses,
// each admitted by one ZADC_KEEP_ALIVE round trip; leaves them idle for a
// moment and reads the host's peak resident set (VmHWM); then sends
// SIGTERM with every client still connected and times it until the host
// has exited. Every wait is bounded by the timeout (default 5 s); a host
// that does not stop in time is killed and the stop reported as failed.
// Prints one line:
//   start_ms=S admitted=A rss_peak_kb=K stop_ms=T exit=E
#include <signal.h>
#include <sys/wait.h>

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
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--host") o.host = argv[i + 1];
    else if (k == "--clients") o.clients = std::atoi(argv[i + 1]);
    else if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--timeout-ms") o.timeoutMs = std::atoi(argv[i + 1]);
  }
  if (o.host.empty()) {
    std::fprintf(stderr, "usage: bench_lifecycle --host PATH [--clients N] [--port P] [--timeout-ms MS]\n");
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

  std::vector<int> fds;
  int admitted = 0;
  if (startMs >= 0) {
    for (int i = 0; i < o.clients; ++i) {
      int fd = bench::ConnectFrom(i, o.port, true, o.timeoutMs);
      if (fd < 0) continue;
      fds.push_back(fd);
      if (KeepAlive(fd)) ++admitted;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long rssKb = PeakRssKb(pid);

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
  for (int fd : fds) close(fd);
  std::printf("start_ms=%.1f admitted=%d rss_peak_kb=%ld stop_ms=%.1f exit=%d\n", startMs, admitted, rssKb, stopMs,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
