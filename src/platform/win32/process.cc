// Win32 backend: the process environment and the executable's folder, for
// the engine and the host.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

// GetEnvironmentVariableA reads the process environment itself (the C
// runtime linked into the DLL has only its own copy from the time it was
// loaded). The text is kept per name: valid until the next call for the
// same name.
const char* PL_GetEnv(const char* name) {
  if (name == nullptr) return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::string> values;
  std::lock_guard<std::mutex> lock(mutex);
  DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
  if (n == 0) return nullptr;
  std::string value(n, '\0');
  DWORD got = GetEnvironmentVariableA(name, value.data(), n);
  if (got == 0 || got >= n) return nullptr;
  value.resize(got);
  std::string& kept = values[name];
  if (kept != value) kept = value;
  return kept.c_str();
}

bool PL_ExecutableFolder(char* out, size_t size) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (out == nullptr || n == 0 || n >= sizeof(path)) return false;
  size_t slash = n;
  while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/') --slash;
  if (slash == 0 || slash + 1 > size) return false;
  std::memcpy(out, path, slash);
  out[slash] = '\0';
  return true;
}
