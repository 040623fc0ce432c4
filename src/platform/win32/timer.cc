// Win32 backend: the periodic timer, a timer-queue timer of the process's
// default queue (CreateTimerQueueTimer). Its callbacks run on the system's
// thread pool; the layer keeps a record per timer, found by the id the
// engine holds.
//
// Killing a timer deletes it with DeleteTimerQueueTimer and
// INVALID_HANDLE_VALUE, which cancels it and returns only when its callbacks
// have completed: when the kill returns, no callback runs and none can
// start, and the record is freed. A kill from the timer's own callback may
// not wait for itself (Windows documents that this blocking delete cannot be
// made on the timer of the running callback): it marks the timer killed, so
// no further callback reaches the engine, and hands the blocking delete and
// the freeing to a thread-pool work item, which waits for that callback to
// return.
//
// Multimedia timers (timeSetEvent) are not used: their kill waits for a
// running callback only with TIME_KILL_SYNCHRONOUS, whose documentation
// promises no more than that no event occurs after the kill, and says
// nothing of a kill from a callback; and where the system's longest period
// is shorter than the engine's five minutes (Wine: 65535 ms), they needed a
// stretched period of their own. A timer-queue timer takes any period.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace {

// Delays the layer accepts, as on the POSIX backend (those timeSetEvent
// took on Windows); the resolution is not used: the timer-queue timer runs
// at the system's timer resolution, which is far finer than the engine's
// five minutes.
const uint32_t kTimerMinDelayMs = 1;
const uint32_t kTimerMaxDelayMs = 1000000;
// Tries of a blocking delete that fails; Windows asks for a retry on any
// error other than ERROR_IO_PENDING.
const int kDeleteTries = 100;

struct Timer {
  uint32_t id = 0;
  HANDLE handle = nullptr;
  PL_TimerCallback callback = nullptr;
  uintptr_t user = 0;
  // Set by the kill: a callback that starts afterwards does not call back.
  std::atomic<bool> killed{false};
  // A callback of this timer is inside: a tick that comes meanwhile (a
  // callback longer than the period) is skipped, as on the POSIX backend.
  std::atomic<bool> running{false};
  // The thread whose callback calls the engine now; 0 when none.
  std::atomic<DWORD> caller{0};
};

std::mutex gTimersLock;
std::map<uint32_t, Timer*> gTimers;  // under gTimersLock
uint32_t gNextId = 1;                // under gTimersLock

VOID CALLBACK OnTick(PVOID parameter, BOOLEAN) {
  Timer* timer = static_cast<Timer*>(parameter);
  if (timer->running.exchange(true)) return;
  if (!timer->killed.load()) {
    timer->caller.store(GetCurrentThreadId());
    timer->callback(timer->id, 0, timer->user, 0, 0);
    timer->caller.store(0);
  }
  timer->running.store(false);
}

// Deletes the timer-queue timer, waiting for its callbacks, and frees the
// record. Should the delete fail for good, the record stays (a callback may
// still come and find it); the killed flag keeps such a callback from the
// engine, and the wait for `running` outlasts one that already did.
void DeleteAndFree(Timer* timer) {
  for (int i = 0; i < kDeleteTries; ++i) {
    if (DeleteTimerQueueTimer(nullptr, timer->handle, INVALID_HANDLE_VALUE)) {
      delete timer;
      return;
    }
    if (GetLastError() == ERROR_IO_PENDING) break;
    Sleep(1);
  }
  while (timer->running.load()) Sleep(1);
}

DWORD WINAPI DeleteLater(LPVOID parameter) {
  DeleteAndFree(static_cast<Timer*>(parameter));
  return 0;
}

}  // namespace

uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t /*resolution*/,
                         PL_TimerCallback callback, uintptr_t user) {
  if (callback == nullptr || delayMs < kTimerMinDelayMs || delayMs > kTimerMaxDelayMs)
    return 0;
  Timer* timer = new Timer;
  timer->callback = callback;
  timer->user = user;
  // The lock is held until the handle is stored: a kill of the new id (or a
  // callback that kills it) waits for it. The first callback comes a whole
  // delay later, and it does not take the lock.
  std::lock_guard<std::mutex> lock(gTimersLock);
  do {
    timer->id = gNextId++;
  } while (timer->id == 0 || gTimers.count(timer->id) != 0);
  // WT_EXECUTELONGFUNCTION: the idle sweep may wait for the client table.
  if (!CreateTimerQueueTimer(&timer->handle, nullptr, OnTick, timer, delayMs, delayMs,
                             WT_EXECUTEDEFAULT | WT_EXECUTELONGFUNCTION)) {
    delete timer;
    return 0;
  }
  gTimers[timer->id] = timer;
  return timer->id;
}

uint32_t PL_TimeKillEvent(uint32_t id) {
  Timer* timer = nullptr;
  {
    std::lock_guard<std::mutex> lock(gTimersLock);
    auto it = gTimers.find(id);
    if (it == gTimers.end()) return PL_TIMERR_NOCANDO;  // 0 included
    timer = it->second;
    gTimers.erase(it);
  }
  timer->killed.store(true);
  if (timer->caller.load() != GetCurrentThreadId()) {
    DeleteAndFree(timer);
    return 0;
  }
  // From its own callback. Should no work item be had, the delete does not
  // wait and the record stays: a few bytes, for a kill the engine never
  // makes.
  if (!QueueUserWorkItem(DeleteLater, timer, WT_EXECUTEDEFAULT))
    DeleteTimerQueueTimer(nullptr, timer->handle, nullptr);
  return 0;
}
