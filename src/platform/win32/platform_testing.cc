// Win32 backend: the calls of the layer that only the platform's own tests
// make (a reset event, a single-buffer send, the module's name). Built into
// zads_platform_testing only: the engine never makes them.
#include <winsock2.h>

#include "platform/platform.h"

uint32_t PL_ResetEvent(PL_HANDLE event) {
  return ResetEvent(event) ? 0 : GetLastError();
}

uint32_t PL_WSASend(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped) {
  return PL_WSASendGather(socket, buffer, 1, overlapped);
}

// From inside the engine DLL a null module handle names the process's
// executable, not the DLL. When the buffer is too small the result is cut to
// size - 1 characters, NUL-terminated, and size is returned (as Windows does
// since Vista; older versions and Wine leave the buffer unterminated, so the
// layer terminates it itself).
uint32_t PL_GetModuleFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  DWORD n = GetModuleFileNameA(nullptr, buffer, size);
  if (n == 0) {
    buffer[0] = '\0';
    return 0;
  }
  if (n >= size) {
    buffer[size - 1] = '\0';
    return size;
  }
  buffer[n] = '\0';
  return n;
}
