#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/platform.h"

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
