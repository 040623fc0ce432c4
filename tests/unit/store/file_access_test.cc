// Store files: download and upload opens, commit by rename, positioned reads
// and writes, size and last-write time, and the store's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/io_ownership.h"
#include "store_fixture.h"
#include "support/clients.h"

namespace {

using store_test::StoreTest;

// Opens an upload of name, writes bytes at 0 as a client's upload does, and
// closes it.
void Upload(const char* name, const std::string& bytes) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenUploadFile(zads_test::TestStore(), name, store_test::kOwner, &h));
  EXPECT_EQ(0u, FDM_WriteFile(h, bytes.data(), 0, static_cast<uint32_t>(bytes.size())));
  FDM_CloseFile(h);
}

TEST_F(StoreTest, StorePathIsBesideTheHostExecutable) {
  char path[kMaxPath];
  FDM_GetStorePath(path);
  std::string expected = zads_test::StoreDir();
#ifdef _WIN32
  expected.back() = '\\';  // the layer's paths are Windows paths
#endif
  EXPECT_EQ(expected, path);
  EXPECT_EQ(expected, zads_test::TestStore()->path);
}

// The store is made by a start and gone after the stop: each one made is
// fresh, with no upload records of an earlier one.
TEST_F(StoreTest, EachStoreMadeIsFresh) {
  Upload("Spring", "data");
  AdStoreRecord* second = nullptr;
  ASSERT_EQ(0u, FDM_CreateStore(&second));
  ASSERT_NE(nullptr, second);
  EXPECT_NE(zads_test::TestStore(), second);
  EXPECT_EQ(std::string(zads_test::TestStore()->path), second->path);
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_CommitUploadFile(second, "Spring", store_test::kOwner));
  FDM_DestroyStore(second);
  FDM_DestroyStore(nullptr);
  EXPECT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
}

TEST_F(StoreTest, DownloadOfAMissingNameIs2AndCreatesNothing) {
  PL_HANDLE h = nullptr;
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, FDM_OpenDownloadFile(zads_test::TestStore(), "Spring", &h));
  EXPECT_FALSE(StoreExists());
  Put("Other.dat", "x");
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_OpenDownloadFile(zads_test::TestStore(), "Spring", &h));
  EXPECT_EQ(nullptr, h);
  EXPECT_FALSE(Exists("Spring.dat"));
}

TEST_F(StoreTest, FirstUploadCreatesTheFolderAndASecondTruncates) {
  ASSERT_FALSE(StoreExists());
  Upload("Spring", std::string(100, 'a'));
  EXPECT_EQ(std::string(100, 'a'), Contents("Spring~.dat"));
  EXPECT_FALSE(Exists("Spring.dat"));

  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner, &h));
  uint32_t size = 1;
  PL_FILETIME t{};
  EXPECT_EQ(0u, FDM_GetFileInfo(h, &size, &t));
  EXPECT_EQ(0u, size);
  FDM_CloseFile(h);
}

TEST_F(StoreTest, CommitRenamesOrReplaces) {
  Upload("Spring", "first");
  ASSERT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ("first", Contents("Spring.dat"));
  EXPECT_FALSE(Exists("Spring~.dat"));

  Upload("Spring", "second!");
  ASSERT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ("second!", Contents("Spring.dat"));
  EXPECT_FALSE(Exists("Spring~.dat"));
}

TEST_F(StoreTest, CommitWithoutTemporaryFileIs2AndKeepsTheFinalFile) {
  Put("Spring.dat", "live");
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ("live", Contents("Spring.dat"));
}

TEST_F(StoreTest, CommitFailsWhileTheFinalFileIsOpenElsewhere) {
  Put("Spring.dat", "live");
  Upload("Spring", "new");
  // A handle that no client owns, so the commit cannot release it.
  PL_HANDLE other = nullptr;
  ASSERT_EQ(0u, FDM_OpenStoreFile(zads_test::TestStore(), "Spring.dat", &other));
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ("live", Contents("Spring.dat"));
  EXPECT_EQ("new", Contents("Spring~.dat"));
  FDM_CloseFile(other);
  EXPECT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ("new", Contents("Spring.dat"));
}

TEST_F(StoreTest, CommitReleasesTheClientDownloadingTheOldFile) {
  Put("Spring.dat", "live");
  Upload("Spring", "new");
  ClientContext* reader = RSM_AddClient(zads_test::TestClients(), 0x0200007F, 0x1234, PL_INVALID_SOCKET);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0u, FDM_OpenDownloadFile(zads_test::TestStore(), "SPRING", &reader->session.fileHandle));
  std::strcpy(reader->session.resourceName, "spring");
  ASSERT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ("new", Contents("Spring.dat"));
  EXPECT_EQ(0u, RSM_RegisteredCount(zads_test::TestClients()));
}

// A worker is serving a reader's chunk when the commit comes: the commit
// waits for that chunk (the worker then closes the file), then replaces it.
TEST_F(StoreTest, CommitWaitsForAReaderWhoseChunkIsBeingServed) {
  Put("Spring.dat", "live");
  Upload("Spring", "new");
  ClientContext* reader = RSM_AddClient(zads_test::TestClients(), 0x0300007F, 0x1234, PL_INVALID_SOCKET);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0u, FDM_OpenDownloadFile(zads_test::TestStore(), "Spring", &reader->session.fileHandle));
  std::strcpy(reader->session.resourceName, "Spring");
  reader->ioState = kIoOutstanding;
  std::atomic<bool> served{false};
  std::thread worker;
  {
    std::atomic<bool> handling{false};
    worker = std::thread([&] {
      ASSERT_TRUE(NET_BeginHandling(zads_test::TestClients(), reader));  // the chunk's request arrived
      handling = true;
      PL_Sleep(100);                           // reading and sending the chunk
      served = true;
      NET_Continue(zads_test::TestClients(), reader, TrnNext::kRecv);    // finds the release, closes the file
    });
    while (!handling) PL_Sleep(1);
  }
  ASSERT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_TRUE(served);
  worker.join();
  EXPECT_EQ("new", Contents("Spring.dat"));
  EXPECT_EQ(0u, RSM_RegisteredCount(zads_test::TestClients()));
}

TEST_F(StoreTest, NamesDifferingInCaseReachTheSameFile) {
  Upload("Spring", "spring data");
  ASSERT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "SPRING", store_test::kOwner));
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenDownloadFile(zads_test::TestStore(), "sPrInG", &h));
  char buf[11] = {};
  EXPECT_EQ(0u, FDM_ReadFile(h, buf, 0, 11));
  EXPECT_EQ("spring data", std::string(buf, 11));
  FDM_CloseFile(h);
}

// Reads and writes of the upload file, as a client's chunks make them.
class ReadWriteTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(0u, FDM_OpenUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner, &file_));
    ASSERT_EQ(0u, FDM_WriteFile(file_, std::string(200, 'z').data(), 0, 200));
  }
  void TearDown() override {
    FDM_CloseFile(file_);
    StoreTest::TearDown();
  }
  PL_HANDLE file_ = nullptr;
};

TEST_F(ReadWriteTest, ReadPastTheEndIsHandleEofAndAnEmptyReadSucceeds) {
  char buf[100];
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 100, 100));
  EXPECT_EQ(PL_ERROR_HANDLE_EOF, FDM_ReadFile(file_, buf, 190, 100));
  EXPECT_EQ('z', buf[9]);  // the bytes before the end are there
  EXPECT_EQ(PL_ERROR_HANDLE_EOF, FDM_ReadFile(file_, buf, 500, 100));
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 0, 0));
}

TEST_F(ReadWriteTest, WritesArePositionedAndErrorsPassThrough) {
  EXPECT_EQ(0u, FDM_WriteFile(file_, "AB", 300, 2));
  uint32_t size = 0;
  PL_FILETIME t{};
  EXPECT_EQ(0u, FDM_GetFileInfo(file_, &size, &t));
  EXPECT_EQ(302u, size);
  char buf[2];
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 300, 2));
  EXPECT_EQ(std::string("AB"), std::string(buf, 2));
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 250, 2));
  EXPECT_EQ(std::string(2, '\0'), std::string(buf, 2)) << "the hole reads as zeros";

  PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(PL_ERROR_DISK_FULL, FDM_WriteFile(file_, "CD", 0, 2));
  PL_TestFault_Arm(PL_FAULT_FILE_READ, 1, PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, FDM_ReadFile(file_, buf, 0, 2));
}

TEST_F(StoreTest, ADownloadCannotWrite) {
  Put("Spring.dat", "live");
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenDownloadFile(zads_test::TestStore(), "Spring", &h));
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, FDM_WriteFile(h, "x", 0, 1));
  FDM_CloseFile(h);
  EXPECT_EQ("live", Contents("Spring.dat"));
}

TEST_F(StoreTest, FileInfoGivesSizeAndLastWriteTime) {
  Put("Spring.dat", std::string(1234, 'q'));
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenDownloadFile(zads_test::TestStore(), "Spring", &h));
  uint32_t size = 0;
  PL_FILETIME t{};
  ASSERT_EQ(0u, FDM_GetFileInfo(h, &size, &t));
  EXPECT_EQ(1234u, size);
  // 100-ns ticks since 1601 against the wall clock, within a minute.
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const int64_t unixSeconds = static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
  EXPECT_NEAR(static_cast<double>(PL_GetUnixTime()), static_cast<double>(unixSeconds), 60.0);
  FDM_CloseFile(h);

  uint32_t badSize = 0;
  EXPECT_NE(0u, FDM_GetFileInfo(PL_INVALID_HANDLE_VALUE, &badSize, &t));
}

}  // namespace

namespace {

// The upload records when every one is taken: one per address, so an
// address whose client is gone gives up its record first, oldest first; a
// connected client's record is never taken, and with no record to take the
// open answers 8 and touches nothing.
struct Presence {
  std::vector<uint32_t> connected;
};
bool IsConnected(uint32_t address, void* user) {
  const auto& c = static_cast<Presence*>(user)->connected;
  return std::find(c.begin(), c.end(), address) != c.end();
}

TEST_F(StoreTest, UploadRecordsAreTakenOnlyFromAbsentClients) {
  AdStoreRecord* store = zads_test::TestStore();
  Presence presence;
  store->releaseReaders = nullptr;  // no client reads: the user is the presence
  store->ownerConnected = IsConnected;
  store->releaseUser = &presence;
  const auto open = [&](uint32_t owner, const std::string& name) {
    PL_HANDLE h = nullptr;
    const uint32_t result = FDM_OpenUploadFile(store, name.c_str(), owner, &h);
    if (result == 0) FDM_CloseFile(h);
    return result;
  };
  // Every record taken, by connected clients, each opening its name twice
  // (the second open replaces its own record).
  for (uint32_t owner = 1; owner <= kUploadRecords; ++owner) {
    presence.connected.push_back(owner);
    ASSERT_EQ(0u, open(owner, "First" + std::to_string(owner)));
    ASSERT_EQ(0u, open(owner, "Up" + std::to_string(owner)));
  }
  EXPECT_FALSE(Exists("Late~.dat"));
  EXPECT_EQ(PL_ERROR_NOT_ENOUGH_MEMORY, open(0x7000, "Late"));
  EXPECT_FALSE(Exists("Late~.dat")) << "a refused open touches nothing";
  // Two clients leave; the newcomers take the older one's record first.
  presence.connected.erase(std::find(presence.connected.begin(), presence.connected.end(), 7u));
  presence.connected.erase(std::find(presence.connected.begin(), presence.connected.end(), 3u));
  presence.connected.push_back(0x7000);
  presence.connected.push_back(0x7001);
  presence.connected.push_back(0x7002);
  EXPECT_EQ(0u, open(0x7000, "Late"));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_CommitUploadFile(store, "Up3", 3)) << "taken first";
  EXPECT_EQ(0u, FDM_CommitUploadFile(store, "Up7", 7)) << "still its own";
  EXPECT_EQ(0u, open(0x7001, "Later"));  // the record Up7's commit freed
  EXPECT_EQ(PL_ERROR_NOT_ENOUGH_MEMORY, open(0x7002, "Latest"));
  // Every connected client still commits its own upload, not its first.
  for (uint32_t owner : {1u, 2u, 899u, 900u}) {
    EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND,
              FDM_CommitUploadFile(store, ("First" + std::to_string(owner)).c_str(), owner));
    EXPECT_EQ(0u, FDM_CommitUploadFile(store, ("Up" + std::to_string(owner)).c_str(), owner));
  }
  EXPECT_EQ(0u, FDM_CommitUploadFile(store, "Late", 0x7000));
  EXPECT_EQ(0u, FDM_CommitUploadFile(store, "Later", 0x7001));
}

}  // namespace
