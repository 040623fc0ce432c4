// Store files: download and upload opens, commit by rename, positioned reads
// and writes on the client's event, size and last-write time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/io_ownership.h"
#include "store_fixture.h"
#include "support/clients.h"

namespace {

using store_test::StoreTest;

// Opens an upload of name, writes bytes at 0 on a file event as a client's
// upload does, and closes it.
void Upload(const char* name, const std::string& bytes) {
  PL_HANDLE event = nullptr;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &event));
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenUploadFile(&AdStore, name, store_test::kOwner, &h));
  EXPECT_EQ(0u, FDM_WriteFile(h, bytes.data(), 0, static_cast<uint32_t>(bytes.size()), event));
  FDM_CloseFile(h);
  PL_CloseHandle(event);
}

TEST_F(StoreTest, StorePathIsBesideTheHostExecutable) {
  char exe[kMaxPath];
  PL_GetModuleFileName(exe, kMaxPath);
  std::string expected(exe);
  expected = expected.substr(0, expected.rfind('\\') + 1) + "ZormADSPath\\";
  char path[kMaxPath];
  FDM_GetStorePath(path);
  EXPECT_EQ(expected, path);
  EXPECT_EQ(expected, AdStore.path);
}

TEST_F(StoreTest, DownloadOfAMissingNameIs2AndCreatesNothing) {
  PL_HANDLE h = nullptr;
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, FDM_OpenDownloadFile(&AdStore, "Spring", &h));
  EXPECT_FALSE(StoreExists());
  Put("Other.dat", "x");
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_OpenDownloadFile(&AdStore, "Spring", &h));
  EXPECT_EQ(nullptr, h);
  EXPECT_FALSE(Exists("Spring.dat"));
}

TEST_F(StoreTest, FirstUploadCreatesTheFolderAndASecondTruncates) {
  ASSERT_FALSE(StoreExists());
  Upload("Spring", std::string(100, 'a'));
  EXPECT_EQ(std::string(100, 'a'), Contents("Spring~.dat"));
  EXPECT_FALSE(Exists("Spring.dat"));

  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenUploadFile(&AdStore, "Spring", store_test::kOwner, &h));
  uint32_t size = 1;
  PL_FILETIME t{};
  EXPECT_EQ(0u, FDM_GetFileInfo(h, &size, &t));
  EXPECT_EQ(0u, size);
  FDM_CloseFile(h);
}

TEST_F(StoreTest, CommitRenamesOrReplaces) {
  Upload("Spring", "first");
  ASSERT_EQ(0u, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
  EXPECT_EQ("first", Contents("Spring.dat"));
  EXPECT_FALSE(Exists("Spring~.dat"));

  Upload("Spring", "second!");
  ASSERT_EQ(0u, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
  EXPECT_EQ("second!", Contents("Spring.dat"));
  EXPECT_FALSE(Exists("Spring~.dat"));
}

TEST_F(StoreTest, CommitWithoutTemporaryFileIs2AndKeepsTheFinalFile) {
  Put("Spring.dat", "live");
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
  EXPECT_EQ("live", Contents("Spring.dat"));
}

TEST_F(StoreTest, CommitFailsWhileTheFinalFileIsOpenElsewhere) {
  Put("Spring.dat", "live");
  Upload("Spring", "new");
  // A handle that no client owns, so the commit cannot release it.
  PL_HANDLE other = nullptr;
  std::string final = std::string(AdStore.path) + "Spring.dat";
  ASSERT_EQ(0u, FDM_OpenFile(final.c_str(), false, false, &other));
  EXPECT_NE(0u, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
  EXPECT_EQ("live", Contents("Spring.dat"));
  EXPECT_EQ("new", Contents("Spring~.dat"));
  FDM_CloseFile(other);
  EXPECT_EQ(0u, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
  EXPECT_EQ("new", Contents("Spring.dat"));
}

TEST_F(StoreTest, CommitReleasesTheClientDownloadingTheOldFile) {
  Put("Spring.dat", "live");
  Upload("Spring", "new");
  ClientContext* reader = RSM_AddClient(zads_test::TestClients(), 0x0200007F, 0x1234, PL_INVALID_SOCKET);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0u, FDM_OpenDownloadFile(&AdStore, "SPRING", &reader->session.fileHandle));
  std::strcpy(reader->session.resourceName, "spring");
  ASSERT_EQ(0u, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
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
  ASSERT_EQ(0u, FDM_OpenDownloadFile(&AdStore, "Spring", &reader->session.fileHandle));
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
  ASSERT_EQ(0u, FDM_CommitUploadFile(&AdStore, "Spring", store_test::kOwner));
  EXPECT_TRUE(served);
  worker.join();
  EXPECT_EQ("new", Contents("Spring.dat"));
  EXPECT_EQ(0u, RSM_RegisteredCount(zads_test::TestClients()));
}

TEST_F(StoreTest, NamesDifferingInCaseReachTheSameFile) {
  Upload("Spring", "spring data");
  ASSERT_EQ(0u, FDM_CommitUploadFile(&AdStore, "SPRING", store_test::kOwner));
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenDownloadFile(&AdStore, "sPrInG", &h));
  PL_HANDLE event = nullptr;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &event));
  char buf[11] = {};
  EXPECT_EQ(0u, FDM_ReadFile(h, buf, 0, 11, event));
  PL_CloseHandle(event);
  EXPECT_EQ("spring data", std::string(buf, 11));
  FDM_CloseFile(h);
}

// Reads and writes on an overlapped handle with the client's event, and on a
// plain handle without one (as the scan reads): the outcome is the same, and
// the event is left clear after every call.
class ReadWriteTest : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (GetParam()) {
      ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &event_));
    }
    Put("Spring.dat", std::string(200, 'z'));
    const std::string path = std::string(AdStore.path) + "Spring.dat";
    ASSERT_EQ(0u, FDM_OpenFile(path.c_str(), GetParam(), false, &file_));
  }
  void TearDown() override {
    FDM_CloseFile(file_);
    if (event_ != nullptr) {
      EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(event_, 0)) << "event left set";
      PL_CloseHandle(event_);
    }
    StoreTest::TearDown();
  }
  PL_HANDLE event_ = nullptr;
  PL_HANDLE file_ = nullptr;
};

TEST_P(ReadWriteTest, ReadPastTheEndIs38AndAnEmptyReadIs0) {
  char buf[100];
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 100, 100, event_));
  EXPECT_EQ(PL_ERROR_HANDLE_EOF, FDM_ReadFile(file_, buf, 190, 100, event_));
  EXPECT_EQ('z', buf[9]);  // the bytes before the end are there
  EXPECT_EQ(PL_ERROR_HANDLE_EOF, FDM_ReadFile(file_, buf, 500, 100, event_));
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 0, 0, event_));
}

TEST_P(ReadWriteTest, WritesArePositionedAndErrorsPassThrough) {
  EXPECT_EQ(0u, FDM_WriteFile(file_, "AB", 300, 2, event_));
  uint32_t size = 0;
  PL_FILETIME t{};
  EXPECT_EQ(0u, FDM_GetFileInfo(file_, &size, &t));
  EXPECT_EQ(302u, size);
  char buf[2];
  EXPECT_EQ(0u, FDM_ReadFile(file_, buf, 300, 2, event_));
  EXPECT_EQ(std::string("AB"), std::string(buf, 2));

  PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(PL_ERROR_DISK_FULL, FDM_WriteFile(file_, "CD", 0, 2, event_));
  PL_TestFault_Arm(PL_FAULT_FILE_READ, 1, PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, FDM_ReadFile(file_, buf, 0, 2, event_));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutEvent, ReadWriteTest, ::testing::Bool());

TEST_F(StoreTest, FileInfoGivesSizeAndLastWriteTime) {
  Put("Spring.dat", std::string(1234, 'q'));
  PL_HANDLE h = nullptr;
  ASSERT_EQ(0u, FDM_OpenDownloadFile(&AdStore, "Spring", &h));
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
