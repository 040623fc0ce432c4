// POSIX backend: the terminal, and the engine's GBK debug output shown on
// the UTF-8 standard error through a pipe and two threads. The engine
// writes into the pipe without ever waiting (debug.cc). The reader thread
// empties the pipe into a bounded queue; the writer thread converts the
// queue and writes it to standard error, where it may wait as long as its
// reader (a paused terminal, `| less`). When the queue is full the reader
// drops whole lines and counts them; when the reader itself falls behind,
// the pipe fills and the engine drops, and tells the count in a marked line
// that the reader adds. The writer shows each gap as a line of its own.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "debug_output.h"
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
// Bytes waiting for standard error; beyond it lines are dropped.
constexpr size_t kMaxQueued = 4u << 20;

// Shared by the two threads; never destroyed, so that a thread given up at
// the stop (blocked on standard error) never meets a destroyed object.
struct Console {
  int pipeRead = -1;
  int pipeWrite = -1;  // the engine's end, non-blocking
  std::thread& reader = *new std::thread;
  std::thread& writer = *new std::thread;
  std::future<void> readerEnded, writerEnded;

  std::mutex mutex;
  std::condition_variable wake;
  std::string queued;       // GBK, whole lines except at the end
  bool ended = false;       // the reader saw the pipe's end
  uint64_t unshown = 0;     // dropped since the last gap note queued
  uint64_t dropped = 0;     // dropped in all (here and by the engine)
};

Console& C() {
  static Console* console = new Console;
  return *console;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

size_t LinesIn(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines == 0 ? 1 : lines;
}

// The line that shows a gap, in place of the records dropped there.
std::string GapNote(uint64_t records) {
  return "zads-host: " + std::to_string(records) +
         " debug records dropped here: standard error was not read fast enough\n";
}

// Whole lines (or a tail without its end) for the queue: the engine's
// reports of dropped records are counted and shown as gap notes in their
// place; lines that do not fit the queue are dropped, and their gap is
// noted ahead of the next lines that fit.
void Offer(Console& c, const std::string& lines) {
  static const size_t kMarker = std::char_traits<char>::length(kDebugDroppedMarker);
  std::lock_guard<std::mutex> lock(c.mutex);
  std::string text;
  if (c.unshown > 0) text = GapNote(c.unshown);
  uint64_t gap = c.unshown;
  size_t begin = 0;
  uint64_t records = 0;  // the lines of the engine's, not its reports
  for (size_t marker; (marker = lines.find(kDebugDroppedMarker, begin)) != std::string::npos;) {
    size_t end = lines.find('\n', marker);
    if (end == std::string::npos) end = lines.size() - 1;
    if (marker > begin) records += LinesIn(lines.substr(begin, marker - begin));
    text.append(lines, begin, marker - begin);
    uint64_t n = std::strtoull(lines.c_str() + marker + kMarker, nullptr, 10);
    text += GapNote(n);
    gap += n;
    c.dropped += n;
    begin = end + 1;
  }
  if (begin < lines.size()) {
    records += LinesIn(lines.substr(begin));
    text.append(lines, begin, std::string::npos);
  }
  if (c.queued.size() + text.size() > kMaxQueued) {
    c.unshown = gap + records;
    c.dropped += records;
    return;
  }
  c.unshown = 0;
  c.queued += text;
  c.wake.notify_one();
}

// Reads the pipe until every writer has closed it; queues whole lines.
void ReaderRoutine(Console& c) {
  std::string pending;
  static char chunk[kReadChunk];  // one reader per process
  for (;;) {
    ssize_t n = read(c.pipeRead, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (static_cast<size_t>(n) < sizeof chunk) {
      timespec pause{0, kDrainPauseNs};
      nanosleep(&pause, nullptr);
    }
    pending.append(chunk, static_cast<size_t>(n));
    size_t end = pending.rfind('\n');
    if (end != std::string::npos) {
      Offer(c, pending.substr(0, end + 1));
      pending.erase(0, end + 1);
    } else if (pending.size() > kMaxPending) {
      Offer(c, pending);
      pending.clear();
    }
  }
  if (!pending.empty()) Offer(c, pending);
  std::lock_guard<std::mutex> lock(c.mutex);
  c.ended = true;
  c.wake.notify_one();
}

// Writes the queue to standard error, as UTF-8.
void WriterRoutine(Console& c) {
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(c.mutex);
      c.wake.wait(lock, [&c] { return !c.queued.empty() || c.ended; });
      if (c.queued.empty()) return;  // ended
      text.swap(c.queued);
    }
    std::string utf8 = PL_GbkToUtf8(text);
    WriteAll(2, utf8.data(), utf8.size());
  }
}

bool StartThread(std::thread& thread, std::future<void>* ended, void (*routine)(Console&)) {
  try {
    std::promise<void> done;
    *ended = done.get_future();
    thread = std::thread([done = std::move(done), routine]() mutable {
      routine(C());
      done.set_value();
    });
    return true;
  } catch (const std::system_error&) {
    *ended = {};
    return false;
  }
}

// Joins the thread when it ends by the deadline, else gives it up.
void EndThread(std::thread& thread, std::future<void>* ended, std::chrono::steady_clock::time_point deadline) {
  if (!thread.joinable()) return;
  if (ended->wait_until(deadline) == std::future_status::ready)
    thread.join();
  else
    PL_AbandonThread(&thread);
  *ended = {};
}

}  // namespace

bool PL_StartDebugConsole() {
  Console& c = C();
  if (c.reader.joinable()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe still works
  c.pipeRead = fds[0];
  c.pipeWrite = fds[1];
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.queued.clear();
    c.ended = false;
    c.unshown = c.dropped = 0;
  }
  if (!StartThread(c.writer, &c.writerEnded, WriterRoutine)) {
    close(c.pipeRead);
    close(c.pipeWrite);
    c.pipeRead = c.pipeWrite = -1;
    return false;
  }
  if (!StartThread(c.reader, &c.readerEnded, ReaderRoutine)) {
    close(c.pipeWrite);  // nothing reads: the writer is told the end
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.ended = true;
      c.wake.notify_one();
    }
    EndThread(c.writer, &c.writerEnded, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    close(c.pipeRead);
    c.pipeRead = c.pipeWrite = -1;
    return false;
  }
  PosixSetDebugOutput(c.pipeWrite);
  return true;
}

void PL_DiscardDebugOutput() { PosixSetDebugOutput(-1); }

uint64_t PL_StopDebugConsole() {
  Console& c = C();
  if (!c.reader.joinable()) return 0;
  // The engine's end becomes /dev/null, so that a late record of the
  // engine's copy of the layer (which keeps the descriptor's number) goes
  // nowhere; the pipe's last write end is closed: the reader sees the end.
  PosixResetDebugOutput();
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, c.pipeWrite);
    close(null);
  } else {
    close(c.pipeWrite);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  EndThread(c.reader, &c.readerEnded, deadline);
  EndThread(c.writer, &c.writerEnded, deadline);
  close(c.pipeRead);
  std::lock_guard<std::mutex> lock(c.mutex);
  // Lines a writer given up on could not show are lost too.
  if (!c.queued.empty()) {
    c.dropped += LinesIn(c.queued);
    c.queued.clear();
  }
  c.pipeRead = -1;
  c.pipeWrite = -1;  // left open on /dev/null, see above
  return c.dropped;
}

bool PL_IsTerminal(int fd) { return isatty(fd) != 0; }

void PL_SetConsoleUtf8() {}

void PL_SetBinaryStdio() {}
