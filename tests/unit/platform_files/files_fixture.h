// Fixture for the file tests: the files tested live in a fresh temporary
// folder, removed with everything in it after each test. On POSIX it is
// drive C: (the file calls get PL_LogFolder); on Windows drive C: is the
// machine's own, so the calls get the temporary folder itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_env.h"

class FilesTest : public ::testing::Test {
 protected:
  // The folder of the file calls (drive C:, with its trailing separator).
  const char* Folder() const { return folder_.c_str(); }
  // Native path of a name in it.
  std::string Native(const std::string& name) const { return drive_.path() + "/" + name; }

#ifdef _WIN32
  // Through the ANSI calls, so that a name means what it means to the
  // layer (the system's code page; the C++ library converts otherwise).
  void Put(const std::string& name, const std::string& bytes) {
    HANDLE f = CreateFileA(AnsiPath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << name;
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    CloseHandle(f);
  }
  std::string Get(const std::string& name) const {
    HANDLE f = CreateFileA(AnsiPath(name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char piece[4096];
    DWORD n = 0;
    while (ReadFile(f, piece, sizeof piece, &n, nullptr) && n > 0) bytes.append(piece, n);
    CloseHandle(f);
    return bytes;
  }
  bool Exists(const std::string& name) const {
    return GetFileAttributesA(AnsiPath(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string AnsiPath(const std::string& name) const { return folder_ + name; }
#else
  void Put(const std::string& name, const std::string& bytes) {
    zads_test::WriteFile(Native(name), bytes);
  }
  std::string Get(const std::string& name) const { return zads_test::ReadFile(Native(name)); }
  bool Exists(const std::string& name) const { return zads_test::FileExists(Native(name)); }
#endif

  uint32_t OpenRead(const std::string& name, PL_HANDLE* h) const {
    *h = nullptr;
    return PL_FileOpenRead(Folder(), name.c_str(), h);
  }
  uint32_t OpenWrite(const std::string& name, PL_WriteOpen how, PL_HANDLE* h) const {
    *h = nullptr;
    return PL_FileOpenWrite(Folder(), name.c_str(), how, h);
  }

  // The folder's file names, in the order listed.
  std::vector<std::string> List(const std::string& folder, uint32_t* error = nullptr) const {
    std::vector<std::string> names;
    const uint32_t e = PL_FolderList(
        folder.c_str(),
        [](const char* name, void* user) {
          static_cast<std::vector<std::string>*>(user)->emplace_back(name);
        },
        &names);
    if (error != nullptr) *error = e;
    return names;
  }

  void SetUp() override {
#ifdef _WIN32
    folder_ = drive_.path() + "\\";
#else
    char folder[4096] = "";
    ASSERT_TRUE(PL_LogFolder(folder, sizeof folder));
    folder_ = folder;
#endif
  }

 private:
  zads_test::DriveC drive_;
  std::string folder_;
};
