// A store call that fails with a system code says which call it was and on
// which name: its counter moves by one, the recent list holds it, the
// debugger output has a line for it, and the log file has nothing new.
// Refusals (a name, an owner, a gap, a missing file to delete) are no
// failures of the store.
#include <gtest/gtest.h>
#ifndef _WIN32
#include "support/stderr_capture.h"
#endif

#include <functional>
#include <string>
#include <vector>

#include "base/counters.h"
#include "platform/counter_block.h"
#include "store/store_failures.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using counters::StoreCall;

uint64_t Failures(StoreCall call) {
  return PL_CountRead(PL_SharedCounterBlock(), counters::kStoreFailure0 + static_cast<uint32_t>(call));
}

std::vector<uint64_t> AllFailures() {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < counters::kStoreCallCount; ++i) out.push_back(Failures(static_cast<StoreCall>(i)));
  return out;
}

#ifndef _WIN32
// Standard error is the debugger output on POSIX.
using DebugCapture = zads_test::StderrCapture;
#endif

class StoreFailureTest : public StoreTest {
 protected:
  AdStoreRecord* store() { return zads_test::TestStore(); }
  // An upload of name opened, one chunk written and closed, as a commit needs.
  void Uploaded(const char* name) {
    PL_HANDLE file = nullptr;
    ASSERT_EQ(0u, FDM_OpenUploadFile(store(), name, kOwner, &file));
    const std::string bytes = Header(1, 2, name);
    ASSERT_EQ(0u, FDM_WriteUploadChunk(store(), name, file, bytes.data(), 0,
                                       static_cast<uint32_t>(bytes.size())));
    FDM_CloseFile(file);
  }
};

struct FailureCase {
  const char* label;
  StoreCall call;
  const char* name;  // as the recent list shows it
  std::function<void()> arrange;   // files and faults
  std::function<uint32_t()> act;    // the failing call; its code, or 0 when it returns none
};

TEST_F(StoreFailureTest, EachFailingCallMovesItsCounterAndIsListedWithItsName) {
  const std::vector<FailureCase> cases = {
      {"download open", counters::kStoreOpenDownload, "Spring",
       [] {
         Put("Spring.dat", Header(1, 2, "Spring"));
         PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_ACCESS_DENIED);
       },
       [this] {
         PL_HANDLE file = nullptr;
         return FDM_OpenDownloadFile(store(), "Spring", &file);
       }},
      {"upload open", counters::kStoreOpenUpload, "Summer",
       [] { PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_DISK_FULL); },
       [this] {
         PL_HANDLE file = nullptr;
         return FDM_OpenUploadFile(store(), "Summer", kOwner, &file);
       }},
      {"chunk write", counters::kStoreWriteChunk, "Autumn",
       [] {},
       [this] {
         PL_HANDLE file = nullptr;
         EXPECT_EQ(0u, FDM_OpenUploadFile(store(), "Autumn", kOwner, &file));
         PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, PL_ERROR_DISK_FULL);
         const uint32_t result = FDM_WriteUploadChunk(store(), "Autumn", file, "abcd", 0, 4);
         FDM_CloseFile(file);
         return result;
       }},
      {"commit's rename", counters::kStoreCommit, "Winter",
       [this] {
         Uploaded("Winter");
         PL_TestFault_Arm(PL_FAULT_MOVE, 1, PL_ERROR_NOT_SAME_DEVICE);
       },
       [this] { return FDM_CommitUploadFile(store(), "Winter", kOwner); }},
      {"commit's flush", counters::kStoreCommit, "Winter",
       [this] {
         Uploaded("Winter");
         PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_TOO_MANY_OPEN_FILES);
       },
       [this] { return FDM_CommitUploadFile(store(), "Winter", kOwner); }},
      {"delete", counters::kStoreDelete, "Rain",
       [] {
         Put("Rain.dat", Header(1, 2, "Rain"));
         PL_TestFault_Arm(PL_FAULT_DELETE, 1, PL_ERROR_IO_DEVICE);
       },
       [this] { return AVM_DeleteAdFile(store(), &catalogue_, "Rain"); }},
      {"clear", counters::kStoreClear, "Snow.dat",
       [] {
         Put("Snow.dat", Header(1, 2, "Snow"));
         PL_TestFault_Arm(PL_FAULT_DELETE, 1, PL_ERROR_GEN_FAILURE);
       },
       [this] { return AVM_ProcessADSVersion(store(), &catalogue_, 1); }},
      {"scan's read", counters::kStoreScan, "Cloud.dat",
       [] {
         Put("Cloud.dat", Header(1, 2, "Cloud"));
         PL_TestFault_Arm(PL_FAULT_FILE_READ, 1, PL_ERROR_IO_DEVICE);
       },
       [this] { return AVM_ProcessADSVersion(store(), &catalogue_, 0); }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    c.arrange();
    const std::string logBefore = drive_.ReadLog();
    std::vector<uint64_t> expected = AllFailures();
    ++expected[c.call];
#ifndef _WIN32
    DebugCapture capture;
#endif
    const uint32_t returned = c.act();
#ifndef _WIN32
    const std::string debug = capture.Finish();
#endif
    EXPECT_EQ(expected, AllFailures());

    std::vector<StoreFailure> recent;
    FDM_RecentFailures(&recent);
    ASSERT_FALSE(recent.empty());
    const StoreFailure& last = recent.back();
    EXPECT_EQ(c.call, last.call);
    EXPECT_STREQ(c.name, last.name);
    EXPECT_NE(0u, last.code);
    EXPECT_NE(PL_ERROR_FILE_NOT_FOUND, last.code);
    if (returned != 0) {
      EXPECT_EQ(returned, last.code);  // delete, clear and scan answer 0 all the same
    }
    EXPECT_NE(0u, last.at);

    const std::string line = std::string("Store ") + counters::kStoreCallNames[c.call] + " of " + c.name +
                             " failed: " + std::to_string(last.code) + " (" + PL_ErrorMeaning(last.code) + ")\n";
#ifndef _WIN32
    EXPECT_NE(std::string::npos, debug.find(line)) << debug;
#endif
    // The log file's records are those of before, with nothing added.
    EXPECT_EQ(logBefore, drive_.ReadLog());
  }
}

TEST_F(StoreFailureTest, RefusalsAndMissingFilesToDeleteAreNoFailures) {
  Uploaded("Spring");
  const std::vector<uint64_t> before = AllFailures();
  PL_HANDLE file = nullptr;
  EXPECT_EQ(PL_ERROR_INVALID_NAME, FDM_OpenDownloadFile(store(), "CON", &file));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FDM_CommitUploadFile(store(), "Spring", kOwner + 1));  // not its upload
  ASSERT_EQ(0u, FDM_OpenUploadFile(store(), "Summer", kOwner, &file));
  EXPECT_EQ(PL_ERROR_INVALID_PARAMETER, FDM_WriteUploadChunk(store(), "Summer", file, "ab", 10, 2));  // a gap
  FDM_CloseFile(file);
  AVM_DeleteAdFile(store(), &catalogue_, "Gone");  // no file: only the row goes
  EXPECT_EQ(before, AllFailures());
}

TEST_F(StoreFailureTest, TheListKeepsTheLastEightOldestFirst) {
  for (uint32_t i = 0; i < kRecentStoreFailures + 3; ++i) {
    FDM_NoteFailure(counters::kStoreScan, ("File" + std::to_string(i)).c_str(), 100 + i);
  }
  std::vector<StoreFailure> recent;
  FDM_RecentFailures(&recent);
  ASSERT_EQ(kRecentStoreFailures, recent.size());
  for (uint32_t i = 0; i < kRecentStoreFailures; ++i) {
    EXPECT_EQ(100 + 3 + i, recent[i].code);
    EXPECT_EQ("File" + std::to_string(3 + i), recent[i].name);
  }
}

}  // namespace
}  // namespace store_test
