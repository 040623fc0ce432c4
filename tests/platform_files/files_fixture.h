// Fixture for the file tests: drive C: is a fresh temporary folder, removed
// with everything in it after each test; the files tested live in it.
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

  void Put(const std::string& name, const std::string& bytes) {
    zads_test::WriteFile(Native(name), bytes);
  }
  std::string Get(const std::string& name) const { return zads_test::ReadFile(Native(name)); }
  bool Exists(const std::string& name) const { return zads_test::FileExists(Native(name)); }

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
    char folder[4096] = "";
    ASSERT_TRUE(PL_LogFolder(folder, sizeof folder));
    folder_ = folder;
  }

 private:
  zads_test::DriveC drive_;
  std::string folder_;
};
