// Win32 backend: closing kernel handles.
#include "platform/platform.h"

uint32_t PL_CloseHandle(PL_HANDLE h) {
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  // INVALID_HANDLE_VALUE is the current-process pseudo handle: closing it
  // succeeds and does nothing.
  if (h == INVALID_HANDLE_VALUE) return 0;
  return CloseHandle(h) ? 0 : GetLastError();
}
