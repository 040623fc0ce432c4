// POSIX backend: the last resort for a std::thread that does not end, and
// the sleep. A thread cannot be killed safely on POSIX (pthread_cancel
// unwinds through the engine's catch-all blocks and aborts the process), so
// it is detached and runs on unchecked until it returns by itself or the
// process ends.
#include <chrono>
#include <thread>

#include "platform/platform.h"

void PL_AbandonThread(std::thread* thread) {
  if (thread->joinable()) thread->detach();
}

void PL_Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
