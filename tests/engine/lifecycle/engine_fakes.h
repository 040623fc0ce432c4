// Fakes of this test build only (see engine_fakes.cc and libs.cmake): a
// periodic timer driven by the test clock, and faults at a few calls the
// engine makes into the platform layer, substituted at link time so that
// the shipped library carries none of them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace engine_fakes {

// ---- the timer: PL_TimeSetEvent / PL_TimeKillEvent of this build.
// A timer never fires by itself: AdvanceClockTo sets the test clock and runs,
// on the calling thread, every callback that falls due up to that tick, in
// order, with the clock reading the due tick while each runs. A kill waits,
// as the layer's does, while a callback of that timer (or the hook before
// it) runs on another thread.
void AdvanceClockTo(uint32_t ticks);
// Timers set and not killed.
uint32_t LiveTimers();
// Runs just before each callback that AdvanceClockTo fires (null: none).
void SetBeforeCallback(std::function<void()> hook);

// ---- listener: its next set-up takes `delayMs` longer (the completion
// port, its first step, is made that late).
void DelayNextListenerSetUp(uint32_t delayMs);

// ---- workers: the next wait for a completion hangs (for at most 30 s); a
// terminated thread parks in it for good.
void HangNextCompletionWait();
// Steps the hanging wait has taken so far; it stops counting once the thread
// was terminated.
uint32_t HangSteps();

// ---- a fault in the worker loop: the next clock reading taken by a worker
// while it handles a client throws.
void ThrowInNextHandling();

void Reset();

}  // namespace engine_fakes
