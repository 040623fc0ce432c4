// POSIX backend: periodic timers, one std::thread per timer, which sleeps on
// the timer's condition variable until the next tick or the kill. The
// callback runs on that thread every delay milliseconds, measured from the
// creation (fixed rate; a late tick does not make the next ones pile up, and
// callbacks of one timer never overlap).
//
// Killing a timer wakes its thread and joins it: when the kill returns, no
// callback of the timer runs and none can start. A kill from the timer's own
// callback cannot join the thread it runs on: it marks the timer killed and
// detaches the thread, which ends as soon as that callback returns.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "registry.h"

namespace {

constexpr uint32_t kMaxDelayMs = 1000000;

struct Timer {
  uint32_t id = 0;
  uint32_t delayMs = 0;
  PL_TimerCallback callback = nullptr;
  uintptr_t user = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool killed = false;  // guarded by mutex
  std::thread thread;   // guarded by mutex; taken by the kill
};

PosixRegistry<uint32_t, Timer>& Timers() {
  static auto* registry = new PosixRegistry<uint32_t, Timer>;
  return *registry;
}

void Run(const std::shared_ptr<Timer>& timer) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(timer->delayMs);
  auto next = Clock::now() + period;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(timer->mutex);
      if (timer->cv.wait_until(lock, next, [&] { return timer->killed; })) return;
    }
    timer->callback(timer->id, 0, timer->user, 0, 0);
    next += period;
    auto now = Clock::now();
    if (next < now) next = now + period;  // fell behind: skip missed ticks
  }
}

}  // namespace

uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t resolution,
                         PL_TimerCallback callback, uintptr_t user) {
  if (delayMs == 0 || delayMs > kMaxDelayMs || callback == nullptr) return 0;
  auto timer = std::make_shared<Timer>();
  timer->delayMs = delayMs;
  timer->callback = callback;
  timer->user = user;
  // Registered before the thread starts, so the first callback's id is
  // already valid for PL_TimeKillEvent; the timer's lock is held until the
  // thread is stored, so a kill that comes in between finds it to join.
  std::unique_lock<std::mutex> lock(timer->mutex);
  timer->id = Timers().AddNew([&](uint32_t) { return timer; });
  try {
    timer->thread = std::thread(Run, timer);
  } catch (const std::system_error&) {
    lock.unlock();
    Timers().Remove(timer->id);
    return 0;
  }
  return timer->id;
}

uint32_t PL_TimeKillEvent(uint32_t id) {
  std::shared_ptr<Timer> timer = Timers().Remove(id);
  if (!timer) return PL_TIMERR_NOCANDO;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(timer->mutex);
    timer->killed = true;
    thread = std::move(timer->thread);
  }
  timer->cv.notify_all();
  if (!thread.joinable()) return 0;  // its creation failed
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // from its own callback: ends when that returns
  } else {
    thread.join();
  }
  return 0;
}
