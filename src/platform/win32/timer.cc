// Win32 backend: the periodic multimedia timer.
#include "platform/platform.h"

// after windows.h, which it needs
#include <mmsystem.h>

// Delays the layer accepts, as timeSetEvent does on every Windows version
// (its documented maximum is the device's wPeriodMax, 1000000 ms).
static const uint32_t kTimerMinDelayMs = 1;
static const uint32_t kTimerMaxDelayMs = 1000000;

uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t resolution,
                         PL_TimerCallback callback, uintptr_t user) {
  if (callback == nullptr || delayMs < kTimerMinDelayMs || delayMs > kTimerMaxDelayMs)
    return 0;
  // Same parameters as LPTIMECALLBACK (UINT, UINT, three DWORD_PTR, CALLBACK);
  // only the integer type names differ.
  LPTIMECALLBACK cb = reinterpret_cast<LPTIMECALLBACK>(
      reinterpret_cast<void (*)()>(callback));
  return timeSetEvent(delayMs, resolution, cb, static_cast<DWORD_PTR>(user),
                      TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
}

// Without TIME_KILL_SYNCHRONOUS a callback that is running finishes after
// the kill returns. No timer has id 0, but some Windows versions (and Wine)
// answer 0 for it: the layer refuses it itself, as it refuses any unknown id.
uint32_t PL_TimeKillEvent(uint32_t id) {
  if (id == 0) return TIMERR_NOCANDO;
  return timeKillEvent(id);
}
