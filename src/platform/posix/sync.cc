// POSIX backend: critical sections (a std::mutex kept in the caller's
// PL_CRITICAL_SECTION; not recursive).
#include <mutex>
#include <new>

#include "platform/platform.h"

// Each section is a std::mutex built in the caller's bytes, so Initialize must come before Enter
// and Delete after the last Leave; these checks stop the build where it would not fit.
static_assert(sizeof(std::mutex) <= sizeof(PL_CRITICAL_SECTION::storage),
              "a std::mutex must fit in PL_CRITICAL_SECTION");
static_assert(alignof(std::mutex) <= alignof(PL_CRITICAL_SECTION),
              "PL_CRITICAL_SECTION must be aligned for a std::mutex");

namespace {

std::mutex* MutexOf(PL_CRITICAL_SECTION* cs) {
  // The bytes were declared as storage, not as a mutex; std::launder gives a usable pointer to the
  // object built there.
  return std::launder(reinterpret_cast<std::mutex*>(cs->storage));
}

}  // namespace

void PL_InitializeCriticalSection(PL_CRITICAL_SECTION* cs) { new (cs->storage) std::mutex; }

void PL_DeleteCriticalSection(PL_CRITICAL_SECTION* cs) { MutexOf(cs)->~mutex(); }

void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs) { MutexOf(cs)->lock(); }

void PL_LeaveCriticalSection(PL_CRITICAL_SECTION* cs) { MutexOf(cs)->unlock(); }
