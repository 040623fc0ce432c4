// POSIX backend: signals and the waits on events.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "waitable.h"

// The state of this copy of the layer. The host program exports this
// function (posix/process_state.list), so that the engine library's copy
// finds it and uses the host's state; the library itself exports nothing
// but its entry points, so no other program finds its state.
extern "C" void* ZadsPlatformProcessState() {
  static PosixProcessState* state = new PosixProcessState;  // never destroyed
  return state;
}

PosixProcessState& PosixProcess() {
  static PosixProcessState* state = [] {
    using Get = void* (*)();
    if (auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "ZadsPlatformProcessState"))) {
      auto* exported = static_cast<PosixProcessState*>(get());
      if (exported->size == sizeof(PosixProcessState)) return exported;
    }
    return static_cast<PosixProcessState*>(ZadsPlatformProcessState());
  }();
  return *state;
}

PL_CounterBlock* PL_SharedCounterBlock() { return &PosixProcess().counters; }

namespace {

std::mutex& WaitMutex() { return PosixProcess().waitMutex; }

std::condition_variable& WaitCv() { return PosixProcess().waitCv; }

constexpr uint32_t kMaxWaitHandles = 64;

}  // namespace

void PosixSignalSet(PosixSignal& signal) {
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    signal.signalled = true;
  }
  WaitCv().notify_all();
}

std::shared_ptr<PosixWaitable> PosixLookupWaitable(PL_HANDLE h) {
  std::shared_ptr<PosixObject> object = PosixLookup(h);
  if (!object) return nullptr;
  if (object->kind() != PosixKind::Event) return nullptr;
  return std::static_pointer_cast<PosixWaitable>(object);
}

// Every handle is checked before waiting; PL_INVALID_HANDLE_VALUE is the
// process pseudo handle: waitable, never signalled. Only the event that
// ends the wait is consumed when it is an auto-reset one.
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
  uint32_t index = 0;
  return PL_WaitForAny(&h, 1, timeoutMs, &index);
}
