// The shared test fixtures (support/test_env.h) for the Windows build, where
// drive C: is the machine's own: the engine's log is always c:\zadslog.log,
// so DriveC removes that file before and after each test instead of moving
// drive C: into a temporary folder. Everything else is the same as on POSIX.
#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string StoreDir() {
  char folder[MAX_PATH];
  if (!PL_ExecutableFolder(folder, sizeof folder)) return "ZormADSPath/";
  return std::string(folder) + "ZormADSPath/";
}

void ClearStore() { RemoveTree(StoreDir()); }

std::string ReadFile(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& nativePath, const std::string& bytes) {
  fs::create_directories(fs::path(nativePath).parent_path());
  std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& nativePath) {
  std::error_code ec;
  return fs::exists(nativePath, ec);
}

void RemoveTree(const std::string& nativePath) {
  std::error_code ec;
  fs::remove_all(nativePath, ec);
}

size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace zads_test
