// POSIX backend: critical sections (recursive pthread mutexes kept in the
// caller's PL_CRITICAL_SECTION) and the interlocked operations.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(PL_CRITICAL_SECTION::storage),
              "a pthread mutex must fit in PL_CRITICAL_SECTION");
static_assert(alignof(pthread_mutex_t) <= alignof(PL_CRITICAL_SECTION),
              "PL_CRITICAL_SECTION must be aligned for a pthread mutex");

namespace {
pthread_mutex_t* MutexOf(PL_CRITICAL_SECTION* cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->storage));
}
}  // namespace

void PL_InitializeCriticalSection(PL_CRITICAL_SECTION* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t* m = new (cs->storage) pthread_mutex_t;
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

void PL_DeleteCriticalSection(PL_CRITICAL_SECTION* cs) {
  pthread_mutex_destroy(MutexOf(cs));
}

void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs) {
  pthread_mutex_lock(MutexOf(cs));
}

void PL_LeaveCriticalSection(PL_CRITICAL_SECTION* cs) {
  pthread_mutex_unlock(MutexOf(cs));
}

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
