// POSIX backend: the debugger output is standard error. One write per
// message, so that lines from several threads do not interleave.
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

void PL_OutputDebugString(const char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  if (length == 0) return;
  ssize_t written = write(2, text, length);
  (void)written;  // nothing to do when standard error is gone
}
