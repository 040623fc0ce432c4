// The maintenance timer: every five minutes the idle sweep, every twelfth
// tick (hourly) the re-arm of both permits.
#include "engine/timer.h"

#include "base/guard.h"
#include "engine/tokens.h"
#include "net/client_table.h"

uint32_t MaintenanceTimerId = 0;
uint32_t TimerTickCount = 0;

namespace {
// Callbacks still running. Killing a multimedia timer does not wait for a
// running callback, and the stop sequence frees the client table right
// after; IOCM_StopTimer therefore waits until no callback runs any more.
volatile int32_t CallbacksRunning = 0;
constexpr uint32_t kCallbackDrainMs = 5000;

void AddRunning(int32_t delta) {
  for (;;) {
    int32_t seen = PL_InterlockedRead(&CallbacksRunning);
    if (PL_InterlockedCompareExchange(&CallbacksRunning, seen + delta, seen) == seen) return;
  }
}
}  // namespace

void IOCM_StartTimer() {
  // An id of 0 (no timer) leaves the engine without sweeps and re-arms.
  MaintenanceTimerId = PL_TimeSetEvent(kTimerPeriodMs, 0, IOCM_OnTimer, 0);
}

void IOCM_StopTimer() {
  if (MaintenanceTimerId == 0) return;
  PL_TimeKillEvent(MaintenanceTimerId);
  MaintenanceTimerId = 0;
  for (uint32_t waited = 0;
       PL_InterlockedRead(&CallbacksRunning) != 0 && waited < kCallbackDrainMs;
       ++waited) {
    PL_Sleep(1);
  }
}

void PL_CALLBACK IOCM_OnTimer(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  AddRunning(1);
  ++TimerTickCount;
  if (TimerTickCount == kRearmTicks) {
    TOK_RearmPermit(&ClickSendPermit);
    TOK_RearmPermit(&ExternalDownloadPermit);
    TimerTickCount = 0;
  }
  ZADS_Guard("IOCM_OnTimer Exception is catched!\r\n", [] { RSM_CheckIdleClients(); });
  AddRunning(-1);
}
