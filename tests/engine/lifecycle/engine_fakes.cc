// The fakes of engine_fakes.h.
//
// The timer replaces the layer's timer outright: this file defines
// PL_TimeSetEvent and PL_TimeKillEvent, so the linker never takes the
// backend's timer from the platform library. The other fakes wrap single
// calls with the linker's --wrap (libs.cmake): the engine's calls reach the
// __wrap_ function here, which passes them on to the real one (__real_)
// unless a fault is armed. The symbols are the mangled C++ names of the
// layer's functions.
#include "engine/lifecycle/engine_fakes.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/io_ownership.h"

namespace {

struct FakeTimer {
  uint32_t period;
  PL_TimerCallback callback;
  uintptr_t user;
  uint32_t nextDue;  // tick count of the next callback
};

std::mutex gTimerMutex;
std::map<uint32_t, FakeTimer> gTimers;  // guarded by gTimerMutex
uint32_t gNextTimerId = 1;              // guarded by gTimerMutex
std::function<void()> gBeforeCallback;  // guarded by gTimerMutex
// The timer whose callback (with the hook before it) runs now, 0 when none,
// and the thread it runs on; a kill waits on gCallbackEnded.
uint32_t gRunningId = 0;              // guarded by gTimerMutex
std::thread::id gRunningThread;       // guarded by gTimerMutex
std::condition_variable gCallbackEnded;

std::atomic<uint32_t> gSetUpDelayMs{0};

std::atomic<bool> gHangArmed{false};
std::atomic<uint32_t> gHangSteps{0};
std::atomic<bool> gThrowArmed{false};

}  // namespace

// ---------------------------------------------------------------- timer
uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t, PL_TimerCallback callback, uintptr_t user) {
  if (delayMs == 0 || delayMs > 1000000 || callback == nullptr) return 0;
  std::lock_guard<std::mutex> lock(gTimerMutex);
  const uint32_t id = gNextTimerId++;
  gTimers[id] = FakeTimer{delayMs, callback, user, PL_GetTickCount() + delayMs};
  return id;
}

// As the layer's kill: it returns when no callback of the timer runs or can
// start; from the timer's own callback it does not wait for itself.
uint32_t PL_TimeKillEvent(uint32_t id) {
  std::unique_lock<std::mutex> lock(gTimerMutex);
  if (gTimers.erase(id) != 1) return PL_TIMERR_NOCANDO;
  gCallbackEnded.wait(lock, [id] {
    return gRunningId != id || gRunningThread == std::this_thread::get_id();
  });
  return 0;
}

namespace engine_fakes {

// Tick counts wrap: a timer is due when its next tick lies within the span
// from the clock's present reading forward to `ticks`.
void AdvanceClockTo(uint32_t ticks) {
  for (;;) {
    uint32_t id = 0;
    FakeTimer due{};
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(gTimerMutex);
      const uint32_t now = PL_GetTickCount();
      const uint32_t span = ticks - now;
      for (const auto& [key, timer] : gTimers) {
        const uint32_t wait = timer.nextDue - now;
        if (wait <= span && (id == 0 || wait < due.nextDue - now)) {
          id = key;
          due = timer;
        }
      }
      if (id == 0) {
        PL_TestClock_SetTicks(ticks);
        return;
      }
      gTimers[id].nextDue += due.period;
      PL_TestClock_SetTicks(due.nextDue);
      hook = gBeforeCallback;
      gRunningId = id;
      gRunningThread = std::this_thread::get_id();
    }
    if (hook) hook();
    due.callback(id, 0, due.user, 0, 0);
    {
      std::lock_guard<std::mutex> lock(gTimerMutex);
      gRunningId = 0;
    }
    gCallbackEnded.notify_all();
  }
}

uint32_t LiveTimers() {
  std::lock_guard<std::mutex> lock(gTimerMutex);
  return static_cast<uint32_t>(gTimers.size());
}

void SetBeforeCallback(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gTimerMutex);
  gBeforeCallback = std::move(hook);
}

void DelayNextListenerSetUp(uint32_t delayMs) { gSetUpDelayMs.store(delayMs); }

void HangNextCompletionWait() {
  gHangSteps.store(0);
  gHangArmed.store(true);
}

uint32_t HangSteps() { return gHangSteps.load(); }

void ThrowInNextHandling() { gThrowArmed.store(true); }

void Reset() {
  gSetUpDelayMs.store(0);
  gHangArmed.store(false);
  gThrowArmed.store(false);
  SetBeforeCallback(nullptr);
  std::lock_guard<std::mutex> lock(gTimerMutex);
  gTimers.clear();
}

}  // namespace engine_fakes

// ---------------------------------------------------------------- wrapped calls
uint32_t RealCreateIoCompletionPort(PL_HANDLE*) __asm__("__real__Z25PL_CreateIoCompletionPortPPv");
uint32_t WrapCreateIoCompletionPort(PL_HANDLE*) __asm__("__wrap__Z25PL_CreateIoCompletionPortPPv");
uint32_t RealGetQueuedCompletionStatus(PL_HANDLE, uint32_t*, uintptr_t*, PL_OVERLAPPED**,
                                       uint32_t)
    __asm__("__real__Z28PL_GetQueuedCompletionStatusPvPjPmPP13PL_OVERLAPPEDj");
uint32_t WrapGetQueuedCompletionStatus(PL_HANDLE, uint32_t*, uintptr_t*, PL_OVERLAPPED**,
                                       uint32_t)
    __asm__("__wrap__Z28PL_GetQueuedCompletionStatusPvPjPmPP13PL_OVERLAPPEDj");
uint32_t RealGetTickCount() __asm__("__real__Z15PL_GetTickCountv");
uint32_t WrapGetTickCount() __asm__("__wrap__Z15PL_GetTickCountv");

uint32_t WrapCreateIoCompletionPort(PL_HANDLE* port) {
  const uint32_t delay = gSetUpDelayMs.exchange(0);
  if (delay != 0) PL_Sleep(delay);
  return RealCreateIoCompletionPort(port);
}

uint32_t WrapGetQueuedCompletionStatus(PL_HANDLE port, uint32_t* bytes, uintptr_t* key,
                                       PL_OVERLAPPED** overlapped, uint32_t timeoutMs) {
  bool armed = true;
  if (gHangArmed.compare_exchange_strong(armed, false)) {
    // Hangs for 30 s, counting its steps; an abandoned thread runs on.
    for (uint32_t i = 0; i < 30000; ++i) {
      PL_Sleep(1);
      gHangSteps.fetch_add(1);
    }
    *overlapped = nullptr;
    return PL_WAIT_TIMEOUT;
  }
  return RealGetQueuedCompletionStatus(port, bytes, key, overlapped, timeoutMs);
}

uint32_t WrapGetTickCount() {
  if (NET_HandledByThisThread() != nullptr) {
    bool armed = true;
    if (gThrowArmed.compare_exchange_strong(armed, false)) {
      throw std::runtime_error("fault in the worker loop");
    }
  }
  return RealGetTickCount();
}
