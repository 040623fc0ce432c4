// POSIX backend: the debugger output. It goes where the host's debug
// console says (ZADS_DEBUG_OUTPUT_FD, read once: the engine library's copy
// of this file learns it from the host only through the environment), else
// to standard error.
//
// Standard error of a process without a host (a test, a tool) is written as
// before: blocking, since the descriptor is someone else's. The host's own
// target never blocks: its console pipe is non-blocking, a text that does
// not fit is dropped, and the count of dropped records goes ahead of the
// next text that fits as one marked line, which the console counts and
// reports. With "-1" (nobody reads the copy) nothing is written at all.
//
// A text up to PIPE_BUF bytes goes out in one write, which a pipe never
// mixes with another thread's and takes whole or not at all; a longer one
// (a batch of log lines) is written under a lock in pieces cut at line ends.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "debug_output.h"
#include "platform/platform.h"

namespace {

constexpr int kUnread = -2;
constexpr int kNone = -1;

struct Target {
  std::atomic<int> fd{kUnread};
  std::atomic<bool> nonBlocking{false};
  std::atomic<uint64_t> dropped{0};  // records not yet reported
};

Target& TheTarget() {
  static Target* target = new Target;  // never destroyed
  return *target;
}

int TargetFd(Target& t) {
  int fd = t.fd.load(std::memory_order_acquire);
  if (fd != kUnread) return fd;
  const char* given = std::getenv(kDebugOutputVariable);
  int chosen = 2;
  bool nonBlocking = false;
  if (given != nullptr && given[0] != '\0') {
    char* end = nullptr;
    long n = std::strtol(given, &end, 10);
    if (*end == '\0' && n >= kNone && n <= INT_MAX) {
      chosen = static_cast<int>(n);
      nonBlocking = chosen != kNone;
    }
  }
  t.nonBlocking.store(nonBlocking, std::memory_order_relaxed);
  int expected = kUnread;
  t.fd.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel);
  return t.fd.load(std::memory_order_acquire);
}

size_t LinesIn(const char* text, size_t length) {
  size_t lines = 0;
  for (size_t i = 0; i < length; ++i) lines += text[i] == '\n';
  return lines == 0 ? 1 : lines;
}

void WriteBlocking(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing to do when standard error is gone
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// One write of at most PIPE_BUF bytes into the non-blocking pipe: whole or
// not at all.
bool WriteWhole(int fd, const char* text, size_t length) {
  for (;;) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(length);
  }
}

// A piece of at most PIPE_BUF bytes, preceded by the report of what was
// dropped before it.
void WritePiece(Target& t, int fd, const char* text, size_t length) {
  uint64_t before = t.dropped.exchange(0, std::memory_order_relaxed);
  if (before > 0) {
    char notice[64];
    int n = std::snprintf(notice, sizeof notice, "%s%llu\n", kDebugDroppedMarker,
                          static_cast<unsigned long long>(before));
    if (!WriteWhole(fd, notice, static_cast<size_t>(n))) {
      t.dropped.fetch_add(before + LinesIn(text, length), std::memory_order_relaxed);
      return;
    }
  }
  if (!WriteWhole(fd, text, length)) t.dropped.fetch_add(LinesIn(text, length), std::memory_order_relaxed);
}

void WriteNonBlocking(Target& t, int fd, const char* text, size_t length) {
  while (length > 0) {
    size_t piece = length;
    if (piece > PIPE_BUF) {
      piece = PIPE_BUF;
      // Cut after the last line end that fits (a line longer than that is
      // cut where it must).
      for (size_t i = PIPE_BUF; i > 0; --i) {
        if (text[i - 1] == '\n') {
          piece = i;
          break;
        }
      }
    }
    WritePiece(t, fd, text, piece);
    text += piece;
    length -= piece;
  }
}

}  // namespace

void PosixSetDebugOutput(int fd) {
  Target& t = TheTarget();
  t.nonBlocking.store(fd >= 0, std::memory_order_relaxed);
  t.dropped.store(0, std::memory_order_relaxed);
  t.fd.store(fd, std::memory_order_release);
  char value[16];
  std::snprintf(value, sizeof value, "%d", fd);
  setenv(kDebugOutputVariable, value, 1);
}

void PosixResetDebugOutput() {
  Target& t = TheTarget();
  t.fd.store(2, std::memory_order_release);
  t.nonBlocking.store(false, std::memory_order_relaxed);
  unsetenv(kDebugOutputVariable);
}

void PL_OutputDebugString(const char* text) {
  if (text == nullptr) return;
  Target& t = TheTarget();
  const int fd = TargetFd(t);
  if (fd == kNone) return;
  size_t length = std::strlen(text);
  if (length == 0) return;
  const bool nonBlocking = t.nonBlocking.load(std::memory_order_relaxed);
  if (length <= PIPE_BUF) {
    if (nonBlocking) {
      WritePiece(t, fd, text, length);
    } else {
      WriteBlocking(fd, text, length);
    }
    return;
  }
  static std::mutex* lock = new std::mutex;  // never destroyed
  std::lock_guard<std::mutex> guard(*lock);
  if (nonBlocking) {
    WriteNonBlocking(t, fd, text, length);
  } else {
    WriteBlocking(fd, text, length);
  }
}
