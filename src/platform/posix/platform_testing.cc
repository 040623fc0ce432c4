// POSIX backend: the calls of the layer that only the platform's own tests
// make (a reset event, a single-buffer send, the module's Windows name).
// Built into zads_platform_testing only: the engine never makes them.
#include <cstring>
#include <mutex>
#include <string>

#include "exe_path.h"
#include "platform/platform.h"
#include "waitable.h"

uint32_t PL_ResetEvent(PL_HANDLE event) {
  std::shared_ptr<PosixWaitable> waitable = PosixLookupWaitable(event);
  if (!waitable) return PL_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(PosixProcess().waitMutex);
  waitable->signal()->signalled = false;
  return 0;
}

uint32_t PL_WSASend(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped) {
  return PL_WSASendGather(socket, buffer, 1, overlapped);
}

// "Z:" + the native path with backslashes (Z:\ is the root). When the
// buffer is too small the result is cut to size - 1 characters,
// NUL-terminated, and size is returned (GetModuleFileNameA since Vista).
uint32_t PL_GetModuleFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string path = PosixExecutablePath();
  std::string windows = path.empty() ? std::string() : "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  if (windows.size() >= size) {
    std::memcpy(buffer, windows.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, windows.data(), windows.size());
  buffer[windows.size()] = '\0';
  return static_cast<uint32_t>(windows.size());
}
