// POSIX backend: the terminal, and the engine's GBK debug output shown on
// the UTF-8 terminal through a pipe and a converting thread.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "platform/host_support.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMaxPending = 4096;  // bytes held back waiting for a line end
constexpr size_t kReadChunk = 65536;  // bytes taken from the pipe per read
// After emptying the pipe the reader pauses this long, so that the engine's
// writes in between land in a non-empty pipe and wake nobody: one write per
// log message stays a plain copy instead of a thread wake-up each.
constexpr long kDrainPauseNs = 1000000;
// The pipe holds this much, far more than the engine writes in one pause.
constexpr int kPipeBytes = 1 << 20;

int gPipeRead = -1;
int gTerminal = -1;  // the original standard error
// Never destroyed, so that an exit without PL_StopDebugConsole does not end
// in std::terminate.
std::thread& gThread = *new std::thread;
std::future<void> gThreadEnded;  // ready when ConsoleRoutine has returned

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Emit(const std::string& gbk) {
  std::string utf8 = PL_GbkToUtf8(gbk);
  WriteAll(gTerminal, utf8.data(), utf8.size());
}

// Reads the pipe until every writer has closed it; converts whole lines.
void ConsoleRoutine() {
  std::string pending;
  static char chunk[kReadChunk];  // one console thread per process
  for (;;) {
    ssize_t n = read(gPipeRead, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (static_cast<size_t>(n) < sizeof chunk) {
      timespec pause{0, kDrainPauseNs};
      nanosleep(&pause, nullptr);
    }
    pending.append(chunk, static_cast<size_t>(n));
    size_t end = pending.rfind('\n');
    if (end != std::string::npos) {
      Emit(pending.substr(0, end + 1));
      pending.erase(0, end + 1);
    } else if (pending.size() > kMaxPending) {
      Emit(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) Emit(pending);
}

}  // namespace

bool PL_StartDebugConsole() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  gTerminal = dup(2);
  if (gTerminal < 0 || dup2(fds[1], 2) < 0) {
    close(fds[0]);
    close(fds[1]);
    if (gTerminal >= 0) close(gTerminal);
    gTerminal = -1;
    return false;
  }
  close(fds[1]);
  gPipeRead = fds[0];
  fcntl(gPipeRead, F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe still works
  try {
    std::promise<void> ended;
    gThreadEnded = ended.get_future();
    gThread = std::thread([ended = std::move(ended)]() mutable {
      ConsoleRoutine();
      ended.set_value();
    });
  } catch (const std::system_error&) {
    dup2(gTerminal, 2);
    close(gTerminal);
    close(gPipeRead);
    gTerminal = gPipeRead = -1;
    gThreadEnded = {};
    return false;
  }
  return true;
}

void PL_StopDebugConsole() {
  if (!gThread.joinable()) return;
  dup2(gTerminal, 2);  // closes the pipe's last write end: the thread sees the end
  if (gThreadEnded.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
    gThread.join();
  else
    PL_AbandonThread(&gThread);
  gThreadEnded = {};
  close(gPipeRead);
  close(gTerminal);
  gPipeRead = gTerminal = -1;
}

bool PL_IsTerminal(int fd) { return isatty(fd) != 0; }

void PL_SetConsoleUtf8() {}

void PL_SetBinaryStdio() {}
