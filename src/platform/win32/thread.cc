// Win32 backend: the last resort for a std::thread that does not end, and
// the sleep. A thread is never terminated: TerminateThread can stop it
// inside the heap, the log's lock or any critical section, which then stays
// held for the rest of the process, and the next start or close hangs. So
// the thread is detached and runs on, as on POSIX, and the module pins
// itself, so that an unload by the host cannot pull the code away from
// under it.
#include "platform/platform.h"

namespace {

void PinThisModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&PinThisModule), &self);
}

}  // namespace

void PL_AbandonThread(std::thread* thread) {
  if (!thread->joinable()) return;
  PinThisModule();
  thread->detach();
}

void PL_Sleep(uint32_t ms) { Sleep(ms); }
