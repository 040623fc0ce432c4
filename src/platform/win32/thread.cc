// Win32 backend: the last resort for a std::thread that does not end, and
// the sleep.
#include <pthread.h>

#include "platform/platform.h"

void PL_AbandonThread(std::thread* thread) {
  if (!thread->joinable()) return;
  // std::thread runs on the toolchain's POSIX threads; the Win32 thread
  // behind it is what TerminateThread ends.
  HANDLE h = static_cast<HANDLE>(pthread_gethandle(thread->native_handle()));
  if (h != nullptr) TerminateThread(h, 0);
  thread->detach();
}

void PL_Sleep(uint32_t ms) { Sleep(ms); }
