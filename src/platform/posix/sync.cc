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

// Tries to take a busy critical section this many times, pausing between
// tries, before the thread sleeps on it (InitializeCriticalSectionAndSpinCount
// on Windows). The engine's sections are held for microseconds (a log
// append, a table update), much less than a sleep and a wake-up cost; a
// waiter that sleeps also leaves the section idle until it runs again.
constexpr int kSpinTries = 2000;
constexpr int kPausesPerTry = 8;

pthread_mutex_t* MutexOf(PL_CRITICAL_SECTION* cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->storage));
}

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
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

// True while the mutex is visibly taken. Reading the lock word (glibc) lets
// a waiter spin on its own cached copy; trying the lock in a loop would pull
// the line away from the owner, who needs it to unlock.
inline bool LooksTaken(pthread_mutex_t* m) {
#if defined(__GLIBC__)
  return __atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) != 0;
#else
  (void)m;
  return false;
#endif
}

void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs) {
  pthread_mutex_t* m = MutexOf(cs);
  // The first try also takes a section this thread already owns (recursion).
  if (pthread_mutex_trylock(m) == 0) return;
  for (int i = 0; i < kSpinTries; ++i) {
    for (int p = 0; p < kPausesPerTry; ++p) CpuPause();
    if (!LooksTaken(m) && pthread_mutex_trylock(m) == 0) return;
  }
  pthread_mutex_lock(m);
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
