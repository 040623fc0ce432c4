// Win32 backend: waiting for events.
#include "platform/platform.h"

// WaitForMultipleObjects takes at most this many handles.
static const uint32_t kMaxWaitHandles = MAXIMUM_WAIT_OBJECTS;

// Maps a wait result to the layer's codes: 0, 258 or the wait's error.
static uint32_t WaitResult(DWORD r, DWORD count) {
  if (r == WAIT_TIMEOUT) return WAIT_TIMEOUT;
  if (r == WAIT_FAILED) return GetLastError();
  if (r < WAIT_OBJECT_0 + count) return 0;
  // WAIT_ABANDONED_0 + i belongs to mutexes, which the layer never hands out.
  return ERROR_INVALID_HANDLE;
}

uint32_t PL_WaitForAny(const PL_HANDLE* handles, uint32_t n, uint32_t timeoutMs, uint32_t* index) {
  if (n == 0 || n > kMaxWaitHandles || handles == nullptr || index == nullptr)
    return ERROR_INVALID_PARAMETER;
  DWORD r = WaitForMultipleObjects(n, handles, FALSE, timeoutMs);
  if (r < WAIT_OBJECT_0 + n) *index = r - WAIT_OBJECT_0;
  return WaitResult(r, n);
}

uint32_t PL_WaitForSingleObject(PL_HANDLE h, uint32_t timeoutMs) {
  return WaitResult(WaitForSingleObject(h, timeoutMs), 1);
}
