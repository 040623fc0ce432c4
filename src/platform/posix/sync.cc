// POSIX backend: critical sections (a std::mutex kept in the caller's
// PL_CRITICAL_SECTION; not recursive) and the interlocked operations.
#include <mutex>
#include <new>

#include "platform/platform.h"

static_assert(sizeof(std::mutex) <= sizeof(PL_CRITICAL_SECTION::storage),
              "a std::mutex must fit in PL_CRITICAL_SECTION");
static_assert(alignof(std::mutex) <= alignof(PL_CRITICAL_SECTION),
              "PL_CRITICAL_SECTION must be aligned for a std::mutex");

namespace {

std::mutex* MutexOf(PL_CRITICAL_SECTION* cs) {
  return std::launder(reinterpret_cast<std::mutex*>(cs->storage));
}

}  // namespace

void PL_InitializeCriticalSection(PL_CRITICAL_SECTION* cs) { new (cs->storage) std::mutex; }

void PL_DeleteCriticalSection(PL_CRITICAL_SECTION* cs) { MutexOf(cs)->~mutex(); }

void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs) { MutexOf(cs)->lock(); }

void PL_LeaveCriticalSection(PL_CRITICAL_SECTION* cs) { MutexOf(cs)->unlock(); }

int32_t PL_InterlockedCompareExchange(volatile int32_t* dest, int32_t exchange,
                                      int32_t comparand) {
  int32_t expected = comparand;
  __atomic_compare_exchange_n(dest, &expected, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;  // the value found
}

int32_t PL_InterlockedRead(volatile int32_t* src) {
  return __atomic_load_n(src, __ATOMIC_SEQ_CST);
}

void PL_InterlockedWrite(volatile int32_t* dest, int32_t value) {
  __atomic_store_n(dest, value, __ATOMIC_SEQ_CST);
}
