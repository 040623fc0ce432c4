// POSIX backend: periodic multimedia timers, one thread per timer. The
// callback runs on that thread every delay milliseconds, measured from the
// creation (fixed rate; a late tick does not make the next ones pile up).
// Killing a timer wakes its thread and returns at once; a callback that is
// running finishes, no new one starts.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"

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
};

struct TimerTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<Timer>> live;
  uint32_t nextId = 1;
};

TimerTable& Timers() {
  static TimerTable* table = new TimerTable;
  return *table;
}

void* TimerMain(void* arg) {
  std::shared_ptr<Timer> timer(std::move(*static_cast<std::shared_ptr<Timer>*>(arg)));
  delete static_cast<std::shared_ptr<Timer>*>(arg);
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(timer->delayMs);
  auto next = Clock::now() + period;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(timer->mutex);
      if (timer->cv.wait_until(lock, next, [&] { return timer->killed; })) break;
    }
    timer->callback(timer->id, 0, timer->user, 0, 0);
    next += period;
    auto now = Clock::now();
    if (next < now) next = now + period;  // fell behind: skip missed ticks
  }
  return nullptr;
}

}  // namespace

uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t resolution,
                         PL_TimerCallback callback, uintptr_t user) {
  if (delayMs == 0 || delayMs > kMaxDelayMs || callback == nullptr) return 0;
  auto timer = std::make_shared<Timer>();
  timer->delayMs = delayMs;
  timer->callback = callback;
  timer->user = user;
  TimerTable& t = Timers();
  {
    // Registered before the thread starts, so the first callback's id is
    // already valid for PL_TimeKillEvent.
    std::lock_guard<std::mutex> lock(t.mutex);
    do {
      timer->id = t.nextId++;
    } while (timer->id == 0 || t.live.count(timer->id) != 0);
    t.live[timer->id] = timer;
  }
  auto* start = new std::shared_ptr<Timer>(timer);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, TimerMain, start) != 0) {
    delete start;
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.erase(timer->id);
    return 0;
  }
  pthread_detach(thread);
  return timer->id;
}

uint32_t PL_TimeKillEvent(uint32_t id) {
  std::shared_ptr<Timer> timer;
  {
    TimerTable& t = Timers();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.live.find(id);
    if (it == t.live.end()) return PL_TIMERR_NOCANDO;
    timer = std::move(it->second);
    t.live.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(timer->mutex);
    timer->killed = true;
  }
  timer->cv.notify_all();
  return 0;
}
