// Win32 backend: the host executable's path. From inside the engine DLL a
// null module handle names the process's executable, not the DLL.
#include "platform/platform.h"

// When the buffer is too small the result is cut to size - 1 characters,
// NUL-terminated, and size is returned (as Windows does since Vista; older
// versions and Wine leave the buffer unterminated, so the layer terminates
// it itself).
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
