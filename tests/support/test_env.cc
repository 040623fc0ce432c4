// The parts of the shared test fixtures that are the same on every system;
// TempDir and DriveC are in drive_posix.cc (and the Windows build's own file).
#include "support/test_env.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace zads_test {

std::string StoreDir() {
  char folder[4096];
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
