// Win32 backend: path helpers. Native paths are Windows paths here, so the
// conversions are copies.
#include "path.h"

#include <cstring>

#include "platform/names.h"
#include "platform/platform.h"

namespace {

// Copies paths whole or not at all, and tests the last component of a path against the device
// names.
bool CopyPath(const char* from, char* to, size_t size) {
  if (from == nullptr || to == nullptr || size == 0) return false;
  size_t n = std::strlen(from);
  // The terminator needs room too: 3 characters fit a size of 4 but not of 3, where the target
  // stays untouched.
  if (n >= size) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

}  // namespace

bool Win32IsReservedName(const char* path) {
  if (path == nullptr) return false;
  const char* name = path;
  // For "c:\a\nul.dat" name ends at "nul.dat".
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return PL_NameIsDevice(name, std::strlen(name));
}

bool PL_ToNativePath(const char* windowsPath, char* native, size_t size) {
  return CopyPath(windowsPath, native, size);
}

bool PL_FromNativePath(const char* nativePath, char* windowsPath, size_t size) {
  return CopyPath(nativePath, windowsPath, size);
}
