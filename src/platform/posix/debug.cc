// POSIX backend: the debugger output is standard error. A text up to
// PIPE_BUF bytes goes out in one write, which a pipe never mixes with
// another thread's; a longer one (a batch of log lines) is written under a
// lock, so that it stays whole against other long ones.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace {

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(2, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing to do when standard error is gone
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void PL_OutputDebugString(const char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  if (length == 0) return;
  if (length <= PIPE_BUF) {
    WriteAll(text, length);
    return;
  }
  static std::mutex* lock = new std::mutex;  // never destroyed
  std::lock_guard<std::mutex> guard(*lock);
  WriteAll(text, length);
}
