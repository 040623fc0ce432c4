/*
 * Places the drive and store folders beside the running executable, whatever the working
 * directory, and keeps the drive path in gDriveC, so SetUpDriveC must run before TrimLog.
 */
#include "fuzz_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz {

namespace fs = std::filesystem;

namespace {

std::string ExecutableFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link falls back to the working directory.
  return ec ? std::string(".") : self.parent_path().string();
}

std::string gDriveC;
uint32_t gLogTrimCount = 0;
constexpr uint32_t kLogTrimEvery = 4096;  // inputs between two log removals

}  // namespace

void SetUpDriveC() {
  gDriveC = ExecutableFolder() + "/fuzz-drive-c";
  std::error_code ec;
  fs::create_directories(gDriveC, ec);
  setenv("ZADS_DRIVE_C", gDriveC.c_str(), 1);
}

const std::string& StoreDir() {
  static const std::string dir = ExecutableFolder() + "/ZormADSPath/";
  return dir;
}

void EmptyStore() {
  std::error_code ec;
  for (fs::directory_iterator it(StoreDir(), ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one failed removal does not end the loop.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void TrimLog() {
  // Removes the log on calls 4096, 8192 and so on.
  if (++gLogTrimCount % kLogTrimEvery != 0) return;
  unlink((gDriveC + "/zadslog.log").c_str());
}

size_t StoreFileCount() {
  size_t n = 0;
  std::error_code ec;
  // A missing folder sets ec and counts as 0.
  for (fs::directory_iterator it(StoreDir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace fuzz
