// Win32 backend: critical sections.
#include "platform/platform.h"

// Passes straight to the system's critical sections: the owning thread may enter again, and must
// leave once per entry.
void PL_InitializeCriticalSection(PL_CRITICAL_SECTION* cs) {
  InitializeCriticalSection(cs);
}
void PL_DeleteCriticalSection(PL_CRITICAL_SECTION* cs) { DeleteCriticalSection(cs); }
void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs) { EnterCriticalSection(cs); }
void PL_LeaveCriticalSection(PL_CRITICAL_SECTION* cs) { LeaveCriticalSection(cs); }
