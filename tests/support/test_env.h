// Shared test fixtures: a temporary drive C: for the engine's log, and the
// store folder beside the test executable.
#pragma once

#include <string>

namespace zads_test {

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points the engine's drive C: (ZADS_DRIVE_C) at a fresh temporary folder for
// the lifetime of the object and restores the previous value afterwards.
class DriveC {
 public:
  DriveC();
  ~DriveC();
  const std::string& path() const { return dir_.path(); }
  // Native path of the engine's log file, and its contents ("" if missing).
  std::string LogPath() const;
  std::string ReadLog() const;

 private:
  TempDir dir_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Native path of the store folder the engine uses (ZormADSPath beside the
// running executable), with a trailing slash.
std::string StoreDir();
// Removes the store folder and everything in it.
void ClearStore();

std::string ReadFile(const std::string& nativePath);
void WriteFile(const std::string& nativePath, const std::string& bytes);
bool FileExists(const std::string& nativePath);
void RemoveTree(const std::string& nativePath);

// Number of times needle occurs in haystack.
size_t CountOf(const std::string& haystack, const std::string& needle);

}  // namespace zads_test
