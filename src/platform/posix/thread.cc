// POSIX backend: threads. Each is a std::thread, detached at once, so that
// nothing has to join it; its handle shares a signal that is set when the
// routine returns.
//
// PL_TerminateThread cannot end a thread on POSIX (pthread_cancel unwinds
// through the engine's catch-all blocks and aborts the process). It abandons
// the thread instead: the handle counts as ended at once, so the caller goes
// on, and the thread runs on unchecked until it returns by itself or the
// process ends.
#include <chrono>
#include <system_error>
#include <thread>

#include "waitable.h"

uint32_t PL_CreateThread(PL_ThreadRoutine routine, void* param, PL_HANDLE* thread) {
  if (routine == nullptr || thread == nullptr) return PL_ERROR_INVALID_PARAMETER;
  auto ended = std::make_shared<PosixSignal>();  // manual reset, clear
  try {
    std::thread([routine, param, ended] {
      routine(param);
      PosixSignalSet(*ended);
    }).detach();
  } catch (const std::system_error&) {
    return PL_ERROR_NOT_ENOUGH_MEMORY;
  }
  *thread = PosixRegister(std::make_shared<PosixWaitable>(PosixKind::Thread, ended));
  return 0;
}

uint32_t PL_TerminateThread(PL_HANDLE thread, uint32_t exitCode) {
  std::shared_ptr<PosixWaitable> object =
      PosixLookupAs<PosixWaitable>(thread, PosixKind::Thread);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  PosixSignalSet(*object->signal());
  return 0;
}

void PL_AbandonThread(std::thread* thread) {
  if (thread->joinable()) thread->detach();
}

void PL_Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
