// Win32 backend: the periodic multimedia timer.
#include <atomic>

#include "platform/platform.h"

// after windows.h, which it needs
#include <mmsystem.h>

namespace {

// Delays the layer accepts: those timeSetEvent takes on Windows, where the
// device's longest period (wPeriodMax) is 1000000 ms.
const uint32_t kTimerMinDelayMs = 1;
const uint32_t kTimerMaxDelayMs = 1000000;

// Some systems offer shorter periods only (Wine: 65535 ms, less than the
// engine's five minutes). A longer delay then runs as a timer of a period
// that divides it, and every ticksPerFire-th tick calls the callback. Such
// timers are few (the engine has one), so they live in a small fixed table.
const int kStretchedSlots = 8;
// How many periods above the shortest possible count are tried to find one
// that divides the delay exactly (otherwise the period is rounded up).
const uint32_t kDivisorSearch = 64;

struct StretchedTimer {
  std::atomic<uint32_t> id{0};       // the timer's id; 0: slot free
  std::atomic<bool> taken{false};    // slot reserved (id may still be 0)
  PL_TimerCallback callback = nullptr;
  uintptr_t user = 0;
  uint32_t ticksPerFire = 1;
  std::atomic<uint32_t> ticks{0};
};

StretchedTimer gStretched[kStretchedSlots];

void CALLBACK OnStretchedTick(UINT id, UINT, DWORD_PTR slotIndex, DWORD_PTR, DWORD_PTR) {
  StretchedTimer& t = gStretched[slotIndex];
  if (t.id.load() != id) return;  // killed (or not yet registered)
  PL_TimerCallback callback = t.callback;
  uintptr_t user = t.user;
  if (t.ticks.fetch_add(1) + 1 < t.ticksPerFire) return;
  t.ticks.store(0);
  callback(id, 0, user, 0, 0);
}

uint32_t LongestPeriod() {
  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return 0;
  return caps.wPeriodMax;
}

// A timer of a shorter period that fires the callback every delayMs.
uint32_t SetStretched(uint32_t delayMs, uint32_t longest, uint32_t resolution,
                      PL_TimerCallback callback, uintptr_t user) {
  uint32_t ticks = (delayMs + longest - 1) / longest;
  uint32_t exact = 0;
  for (uint32_t k = ticks; k < ticks + kDivisorSearch && k <= delayMs; ++k) {
    if (delayMs % k == 0) {
      exact = k;
      break;
    }
  }
  if (exact != 0) ticks = exact;
  uint32_t period = (delayMs + ticks - 1) / ticks;
  for (int i = 0; i < kStretchedSlots; ++i) {
    StretchedTimer& t = gStretched[i];
    bool expected = false;
    if (!t.taken.compare_exchange_strong(expected, true)) continue;
    t.callback = callback;
    t.user = user;
    t.ticksPerFire = ticks;
    t.ticks.store(0);
    uint32_t id = timeSetEvent(period, resolution, OnStretchedTick, static_cast<DWORD_PTR>(i),
                               TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    if (id == 0) {
      t.taken.store(false);
      return 0;
    }
    t.id.store(id);
    return id;
  }
  return 0;  // table full
}

}  // namespace

uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t resolution,
                         PL_TimerCallback callback, uintptr_t user) {
  if (callback == nullptr || delayMs < kTimerMinDelayMs || delayMs > kTimerMaxDelayMs)
    return 0;
  // Same parameters as LPTIMECALLBACK (UINT, UINT, three DWORD_PTR, CALLBACK);
  // only the integer type names differ.
  LPTIMECALLBACK cb = reinterpret_cast<LPTIMECALLBACK>(
      reinterpret_cast<void (*)()>(callback));
  uint32_t id = timeSetEvent(delayMs, resolution, cb, static_cast<DWORD_PTR>(user),
                             TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
  if (id != 0) return id;
  uint32_t longest = LongestPeriod();
  if (longest == 0 || delayMs <= longest) return 0;
  return SetStretched(delayMs, longest, resolution, callback, user);
}

// Without TIME_KILL_SYNCHRONOUS a callback that is running finishes after
// the kill returns. No timer has id 0, but some Windows versions (and Wine)
// answer 0 for it: the layer refuses it itself, as it refuses any unknown id.
uint32_t PL_TimeKillEvent(uint32_t id) {
  if (id == 0) return TIMERR_NOCANDO;
  uint32_t result = timeKillEvent(id);
  for (StretchedTimer& t : gStretched) {
    uint32_t expected = id;
    if (t.id.compare_exchange_strong(expected, 0)) t.taken.store(false);
  }
  return result;
}
