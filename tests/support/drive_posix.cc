// POSIX side of the shared test fixtures: a temporary folder, and drive C:
// moved into one through ZADS_DRIVE_C.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace zads_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zads-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? std::string(made) : pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

DriveC::DriveC() {
  if (const char* old = std::getenv("ZADS_DRIVE_C")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("ZADS_DRIVE_C", dir_.path().c_str(), 1);
}

DriveC::~DriveC() {
  if (hadPrevious_) {
    setenv("ZADS_DRIVE_C", previous_.c_str(), 1);
  } else {
    unsetenv("ZADS_DRIVE_C");
  }
}

std::string DriveC::LogPath() const { return dir_.path() + "/zadslog.log"; }

std::string DriveC::ReadLog() const { return ReadFile(LogPath()); }

}  // namespace zads_test
