// The shared test fixtures (support/test_env.h) for the Windows build, where
// drive C: is the machine's own: the engine's log is always c:\zadslog.log,
// so DriveC removes that file before and after each test instead of moving
// drive C: into a temporary folder. The rest of the fixtures is
// tests/support/test_env.cc, shared with POSIX.
#include "support/test_env.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace zads_test {

namespace {

const char kLogPath[] = "C:\\zadslog.log";

void RemoveLog() {
  std::error_code ec;
  fs::remove(kLogPath, ec);
}

}  // namespace

TempDir::TempDir() {
  static int next = 0;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate = base / ("zads-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(next++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  path_ = (base / "zads-test").string();
}

TempDir::~TempDir() { RemoveTree(path_); }

DriveC::DriveC() { RemoveLog(); }

DriveC::~DriveC() { RemoveLog(); }

std::string DriveC::LogPath() const { return kLogPath; }

std::string DriveC::ReadLog() const { return ReadFile(LogPath()); }

}  // namespace zads_test
