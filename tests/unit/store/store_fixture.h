// Fixture of the store tests: a drive C: of their own for the log, a fresh
// store folder beside the test executable, fresh managers, and a file lock
// so that test processes run side by side by CTest never share the store
// folder at the same time.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/client_table.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "store/ad_store.h"
#include "store/catalogue.h"
#include "support/test_env.h"
#include "support/clients.h"

namespace store_test {

// The client address the store tests upload and commit as.
constexpr uint32_t kOwner = 0x0200007F;

// Holds an exclusive lock on a file beside the store folder (flock on
// POSIX, LockFileEx on Windows); gives up after about a minute so that a
// stuck peer fails the test instead of hanging it.
class StoreFolderLock {
 public:
  StoreFolderLock() {
    const std::string path = zads_test::StoreDir().substr(
        0, zads_test::StoreDir().size() - std::strlen("ZormADSPath/")) + "store-tests.lock";
#ifdef _WIN32
    file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    for (int i = 0; file_ != INVALID_HANDLE_VALUE && i < 600; ++i) {
      OVERLAPPED whole{};
      if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &whole)) {
        held_ = true;
        return;
      }
      Sleep(100);
    }
#else
    fd_ = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    for (int i = 0; fd_ >= 0 && i < 600; ++i) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      usleep(100 * 1000);
    }
#endif
  }
  ~StoreFolderLock() {
#ifdef _WIN32
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);  // releases the lock
#else
    if (fd_ >= 0) close(fd_);  // releases the lock
#endif
  }
  bool held() const { return held_; }

 private:
#ifdef _WIN32
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

// Header of a store file as a client uploads it: version at 16, name at 32.
inline std::string Header(uint32_t high, uint32_t low, const std::string& name,
                          size_t size = 64) {
  std::string bytes(size, '\0');
  uint8_t raw[8];
  wire::PutU32(raw, low);
  wire::PutU32(raw + 4, high);
  if (size >= 24) bytes.replace(16, 8, reinterpret_cast<const char*>(raw), 8);
  if (size >= 64) bytes.replace(32, std::min<size_t>(name.size(), 32), name.substr(0, 32));
  return bytes;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lock_.held()) << "store folder lock";
    zads_test::ClearStore();
    ASSERT_EQ(0u, RSM_Initialize(zads_test::TestClients(), 8, zads_test::Election()));
    ASSERT_EQ(0u, catalogue_.Initialize());
    // The store an engine's start makes, wired as the engine wires it.
    ASSERT_EQ(0u, FDM_CreateStore(&zads_test::TestStore()));
    zads_test::TestStore()->releaseReaders = RSM_ReleaseStoreReaders;
    zads_test::TestStore()->releaseUser = zads_test::TestClients();
    zads_test::TestStore()->ownerConnected = RSM_StoreOwnerConnected;
  }
  void TearDown() override {
    PL_TestFault_Reset();
    catalogue_.Uninitialize();
    RSM_Uninitialize(zads_test::TestClients());
    FDM_DestroyStore(zads_test::TestStore());
    zads_test::TestStore() = nullptr;
    zads_test::ClearStore();
  }

  static std::string Native(const std::string& fileName) {
    return zads_test::StoreDir() + fileName;
  }
  static void Put(const std::string& fileName, const std::string& bytes) {
    zads_test::WriteFile(Native(fileName), bytes);
  }
  static bool Exists(const std::string& fileName) {
    return zads_test::FileExists(Native(fileName));
  }
  static std::string Contents(const std::string& fileName) {
    return zads_test::ReadFile(Native(fileName));
  }
  static bool StoreExists() { return zads_test::FileExists(zads_test::StoreDir()); }

  // The live rows of the catalogue, in row order.
  std::vector<AdCatalogueEntry> Listing() const {
    std::vector<AdCatalogueEntry> rows(kCatalogueRows);
    uint32_t count = 0xFFFFFFFFu;
    EXPECT_EQ(0u, catalogue_.GetAdVersions(rows.data(), &count));
    rows.resize(count);
    return rows;
  }

  StoreFolderLock lock_;
  AdCatalogue catalogue_;
  zads_test::DriveC drive_;
};

}  // namespace store_test
