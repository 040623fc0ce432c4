// Catch-all guards: every start and stop step, every command handler and
// every release runs inside one; a caught exception is logged with the
// operation's own line and the caller goes on. Memory faults are prevented by
// bounds checks, not caught.
#pragma once

#include "base/log.h"

// Runs f; on an exception logs `line` (verbatim) and returns false.
template <class F>
bool ZADS_Guard(const char* line, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    try {
      LOG_Write("%s", line);
    } catch (...) {
    }
    return false;
  }
}
