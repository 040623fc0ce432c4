// Win32 backend: path helpers. Native paths are Windows paths here, so the
// conversions are copies.
#include "path.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Base names that Windows opens as a device in any folder.
const char* const kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// Longest reserved base name ("CONOUT$").
const size_t kReservedBaseMax = 7;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool CopyPath(const char* from, char* to, size_t size) {
  if (from == nullptr || to == nullptr || size == 0) return false;
  size_t n = std::strlen(from);
  if (n >= size) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

}  // namespace

bool Win32IsReservedName(const char* path) {
  if (path == nullptr) return false;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  size_t n = 0;
  while (name[n] != '\0' && name[n] != '.') ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n < 3 || n > kReservedBaseMax) return false;
  char base[kReservedBaseMax + 1];
  for (size_t i = 0; i < n; ++i) base[i] = Upper(name[i]);
  base[n] = '\0';
  for (const char* device : kDeviceNames)
    if (std::strcmp(base, device) == 0) return true;
  bool port = n == 4 && (std::strncmp(base, "COM", 3) == 0 || std::strncmp(base, "LPT", 3) == 0);
  return port && base[3] >= '1' && base[3] <= '9';
}

bool PL_ToNativePath(const char* windowsPath, char* native, size_t size) {
  return CopyPath(windowsPath, native, size);
}

bool PL_FromNativePath(const char* nativePath, char* windowsPath, size_t size) {
  return CopyPath(nativePath, windowsPath, size);
}
