// POSIX backend: the last resort for a std::thread that does not end, and
// the sleep. A thread cannot be killed safely on POSIX (pthread_cancel
// unwinds through the engine's catch-all blocks and aborts the process), so
// it is detached and runs on, unchecked, until it returns by itself or the
// process ends. The shared object that holds this code is made
// undeletable first (as the Win32 backend pins its DLL), so that the host's
// dlclose after the stop leaves it mapped for the thread.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace {

void PinThisModule() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&PinThisModule), &info) == 0 || info.dli_fname == nullptr) return;
  // A reference that is never closed, on an object that is never deleted.
  // For the main program the look-up finds nothing: nothing to pin.
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void PL_AbandonThread(std::thread* thread) {
  if (!thread->joinable()) return;
  PinThisModule();
  thread->detach();
}

void PL_Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
