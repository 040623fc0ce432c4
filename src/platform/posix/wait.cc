// POSIX backend: signals and the waits on threads and events.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "waitable.h"

namespace {

std::mutex& WaitMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& WaitCv() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

constexpr uint32_t kMaxWaitHandles = 64;

}  // namespace

void PosixSignalSet(PosixSignal& signal) {
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    signal.signalled = true;
  }
  WaitCv().notify_all();
}

void PosixSignalReset(PosixSignal& signal) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  signal.signalled = false;
}

std::shared_ptr<PosixWaitable> PosixLookupWaitable(PL_HANDLE h) {
  std::shared_ptr<PosixObject> object = PosixLookup(h);
  if (!object) return nullptr;
  if (object->kind() != PosixKind::Thread && object->kind() != PosixKind::Event)
    return nullptr;
  return std::static_pointer_cast<PosixWaitable>(object);
}

// Every handle is checked before waiting; PL_INVALID_HANDLE_VALUE is the
// process pseudo handle: waitable, never signalled. Auto-reset events are
// consumed only when the whole wait succeeds.
uint32_t PL_WaitForAll(const PL_HANDLE* handles, uint32_t n, uint32_t timeoutMs) {
  if (n == 0 || n > kMaxWaitHandles || handles == nullptr)
    return PL_ERROR_INVALID_PARAMETER;
  std::vector<std::shared_ptr<PosixSignal>> signals;
  signals.reserve(n);
  bool neverSignalled = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (handles[i] == PL_INVALID_HANDLE_VALUE) {
      neverSignalled = true;
      continue;
    }
    std::shared_ptr<PosixWaitable> w = PosixLookupWaitable(handles[i]);
    if (!w) return PL_ERROR_INVALID_HANDLE;
    signals.push_back(w->signal());
  }
  PosixParkIfAbandoned();

  auto allSet = [&] {
    if (neverSignalled) return false;
    for (const auto& s : signals)
      if (!s->signalled) return false;
    return true;
  };
  std::unique_lock<std::mutex> lock(WaitMutex());
  if (timeoutMs == PL_INFINITE) {
    WaitCv().wait(lock, allSet);
  } else {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeoutMs);
    if (!WaitCv().wait_until(lock, deadline, allSet)) return PL_WAIT_TIMEOUT;
  }
  if (PosixCurrentThreadAbandoned()) {  // terminated while waiting
    lock.unlock();
    PosixParkIfAbandoned();
  }
  for (const auto& s : signals)
    if (s->autoReset) s->signalled = false;
  return 0;
}

uint32_t PL_WaitForAny(const PL_HANDLE* handles, uint32_t n, uint32_t timeoutMs, uint32_t* index) {
  if (n == 0 || n > kMaxWaitHandles || handles == nullptr || index == nullptr)
    return PL_ERROR_INVALID_PARAMETER;
  std::vector<std::shared_ptr<PosixSignal>> signals(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (handles[i] == PL_INVALID_HANDLE_VALUE) continue;  // never signalled
    std::shared_ptr<PosixWaitable> w = PosixLookupWaitable(handles[i]);
    if (!w) return PL_ERROR_INVALID_HANDLE;
    signals[i] = w->signal();
  }
  PosixParkIfAbandoned();
  auto firstSet = [&]() -> int {
    for (uint32_t i = 0; i < n; ++i)
      if (signals[i] && signals[i]->signalled) return static_cast<int>(i);
    return -1;
  };
  std::unique_lock<std::mutex> lock(WaitMutex());
  auto anySet = [&] { return firstSet() >= 0; };
  if (timeoutMs == PL_INFINITE) {
    WaitCv().wait(lock, anySet);
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!WaitCv().wait_until(lock, deadline, anySet)) return PL_WAIT_TIMEOUT;
  }
  const uint32_t first = static_cast<uint32_t>(firstSet());
  if (signals[first]->autoReset) signals[first]->signalled = false;
  *index = first;
  return 0;
}

uint32_t PL_WaitForSingleObject(PL_HANDLE h, uint32_t timeoutMs) {
  return PL_WaitForAll(&h, 1, timeoutMs);
}
