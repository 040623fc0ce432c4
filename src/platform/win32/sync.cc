// Win32 backend: critical sections and interlocked operations.
#include "platform/platform.h"

void PL_InitializeCriticalSection(PL_CRITICAL_SECTION* cs) {
  InitializeCriticalSection(cs);
}
void PL_DeleteCriticalSection(PL_CRITICAL_SECTION* cs) { DeleteCriticalSection(cs); }
void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs) { EnterCriticalSection(cs); }
void PL_LeaveCriticalSection(PL_CRITICAL_SECTION* cs) { LeaveCriticalSection(cs); }

// int32_t is int and LONG is long on Windows: both 32 bits, different names.
static volatile LONG* AsLong(volatile int32_t* p) {
  static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32 bits");
  return reinterpret_cast<volatile LONG*>(p);
}

int32_t PL_InterlockedCompareExchange(volatile int32_t* dest, int32_t exchange,
                                      int32_t comparand) {
  return InterlockedCompareExchange(AsLong(dest), exchange, comparand);
}

int32_t PL_InterlockedRead(volatile int32_t* src) {
  return InterlockedCompareExchange(AsLong(src), 0, 0);
}

void PL_InterlockedWrite(volatile int32_t* dest, int32_t value) {
  InterlockedExchange(AsLong(dest), value);
}
