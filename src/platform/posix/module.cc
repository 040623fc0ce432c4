// POSIX backend: the executable's path (its Windows form, PL_GetModuleFileName,
// is in platform_testing.cc: only the platform's tests ask for it).
#include <unistd.h>

#include <climits>

#include "exe_path.h"

std::string PosixExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}
