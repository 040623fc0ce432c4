// Fixture for the file tests: drive C: is a fresh temporary folder, removed
// with everything in it after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

class FilesTest : public ::testing::Test {
 protected:
  // Windows path of a name below drive C: ("a\\b.dat" -> "C:\\a\\b.dat").
  static std::string Win(const std::string& relative) { return "C:\\" + relative; }
  // Native path of the same name; relative uses '/'.
  std::string Native(const std::string& relative) const { return drive_.path() + "/" + relative; }

  void Put(const std::string& relative, const std::string& bytes) {
    zads_test::WriteFile(Native(relative), bytes);
  }
  std::string Get(const std::string& relative) const {
    return zads_test::ReadFile(Native(relative));
  }
  bool Exists(const std::string& relative) const { return zads_test::FileExists(Native(relative)); }

  // Opens with the access, share mode and disposition given; returns the
  // error and the handle in *h (null on failure).
  static uint32_t Open(const std::string& win, uint32_t access, uint32_t share,
                       uint32_t disposition, PL_HANDLE* h, uint32_t flags = 0) {
    *h = nullptr;
    return PL_CreateFile(win.c_str(), access, share, disposition,
                         PL_FILE_ATTRIBUTE_NORMAL | flags, h);
  }

  static constexpr uint32_t kRW = PL_GENERIC_READ | PL_GENERIC_WRITE;
  static constexpr uint32_t kShareRW = PL_FILE_SHARE_READ | PL_FILE_SHARE_WRITE;

 private:
  zads_test::DriveC drive_;
};
