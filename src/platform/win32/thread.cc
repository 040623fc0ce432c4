// Win32 backend: threads.
#include <pthread.h>

#include "platform/platform.h"

uint32_t PL_CreateThread(PL_ThreadRoutine routine, void* param, PL_HANDLE* thread) {
  // The routine has the thread-start signature (one pointer argument, a
  // 32-bit result, the same calling convention); only the type names differ.
  LPTHREAD_START_ROUTINE start = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void (*)()>(routine));
  HANDLE h = CreateThread(nullptr, 0, start, param, 0, nullptr);
  if (h == nullptr) return GetLastError();
  *thread = h;
  return 0;
}

uint32_t PL_TerminateThread(PL_HANDLE thread, uint32_t exitCode) {
  return TerminateThread(thread, exitCode) ? 0 : GetLastError();
}

void PL_AbandonThread(std::thread* thread) {
  if (!thread->joinable()) return;
  // std::thread runs on the toolchain's POSIX threads; the Win32 thread
  // behind it is what TerminateThread ends.
  HANDLE h = static_cast<HANDLE>(pthread_gethandle(thread->native_handle()));
  if (h != nullptr) TerminateThread(h, 0);
  thread->detach();
}

void PL_Sleep(uint32_t ms) { Sleep(ms); }
