// POSIX backend: the executable's path, presented as Windows presents it.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "exe_path.h"
#include "platform/platform.h"

std::string PosixExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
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
