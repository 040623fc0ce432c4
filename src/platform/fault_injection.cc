// Fault injection for tests, shared by both backends. Each kind has a
// countdown: armed with n, the n-th next call of that kind fails once with
// the armed error, then the kind is disarmed; held, every call fails until
// the kind is armed again or reset. Lock-free, so that any thread may hit a
// fault while a test arms another.
#include <atomic>

#include "platform/platform.h"

namespace {

struct FaultSlot {
  std::atomic<uint32_t> countdown{0};  // 0: disarmed
  std::atomic<uint32_t> error{0};
  std::atomic<bool> held{false};
};

FaultSlot gFaults[PL_FAULT_KIND_COUNT];

bool ValidKind(PL_FaultKind kind) {
  return static_cast<int>(kind) >= 0 && kind < PL_FAULT_KIND_COUNT;
}

}  // namespace

void PL_TestFault_Arm(PL_FaultKind kind, uint32_t nth, uint32_t error) {
  if (!ValidKind(kind)) return;
  gFaults[kind].held.store(false);
  gFaults[kind].countdown.store(0);
  gFaults[kind].error.store(error);
  gFaults[kind].countdown.store(nth);
}

void PL_TestFault_Hold(PL_FaultKind kind, uint32_t error) {
  if (!ValidKind(kind)) return;
  gFaults[kind].countdown.store(0);
  gFaults[kind].error.store(error);
  gFaults[kind].held.store(true);
}

void PL_TestFault_Reset() {
  for (FaultSlot& slot : gFaults) {
    slot.held.store(false);
    slot.countdown.store(0);
  }
}

bool PL_TestFault_Hit(PL_FaultKind kind, uint32_t* error) {
  if (!ValidKind(kind)) return false;
  FaultSlot& slot = gFaults[kind];
  if (slot.held.load()) {
    if (error) *error = slot.error.load();
    return true;
  }
  uint32_t n = slot.countdown.load();
  // Count this call down; exactly one caller sees the step from 1 to 0.
  while (n != 0) {
    if (slot.countdown.compare_exchange_weak(n, n - 1)) {
      if (n != 1) return false;
      if (error) *error = slot.error.load();
      return true;
    }
  }
  return false;
}
