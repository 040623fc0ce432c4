// The share rules inside the process: readers share everything, one writer
// per name shares reading only, and no open shares deletion.
#include <atomic>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace {

enum Open { kRead, kUpload, kLog };

struct ShareCase {
  Open first, second;
  uint32_t expected;
};

TEST_F(FilesTest, SecondOpenFollowsTheShareRules) {
  const ShareCase cases[] = {
      {kRead, kRead, 0},      // downloads of one file
      {kRead, kUpload, 0},    // a reader shares writing
      {kUpload, kRead, 0},    // a writer shares reading
      {kUpload, kUpload, PL_ERROR_SHARING_VIOLATION}, // one uploader per name
      {kLog, kLog, PL_ERROR_SHARING_VIOLATION},       // the log opened twice
      {kLog, kRead, 0},       // zads log --follow
      {kUpload, kLog, PL_ERROR_SHARING_VIOLATION},
  };
  Put("f.dat", "data");
  auto open = [&](Open how, const char* name, PL_HANDLE* h) {
    if (how == kRead) return OpenRead(name, h);
    return OpenWrite(name, how == kUpload ? PL_WRITE_TRUNCATE : PL_WRITE_APPEND, h);
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    PL_HANDLE first = nullptr;
    PL_HANDLE second = nullptr;
    ASSERT_EQ(open(c.first, "f.dat", &first), 0u);
    EXPECT_EQ(open(c.second, "F.DAT", &second), c.expected);  // in any case
    if (second != nullptr) {
      EXPECT_EQ(PL_CloseHandle(second), 0u);
    }
    EXPECT_EQ(PL_CloseHandle(first), 0u);
  }
}

TEST_F(FilesTest, RefusedUploadOpenTouchesNothing) {
  PL_HANDLE first = nullptr;
  ASSERT_EQ(OpenWrite("up~.dat", PL_WRITE_TRUNCATE, &first), 0u);
  ASSERT_EQ(PL_FileWriteAt(first, "first", 5, 0), 0u);
  PL_HANDLE second = nullptr;
  EXPECT_EQ(OpenWrite("UP~.DAT", PL_WRITE_TRUNCATE, &second), PL_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Get("up~.dat"), "first");
  EXPECT_EQ(PL_CloseHandle(first), 0u);
  ASSERT_EQ(OpenWrite("UP~.DAT", PL_WRITE_TRUNCATE, &second), 0u) << "free once closed";
  EXPECT_EQ(PL_CloseHandle(second), 0u);
  EXPECT_EQ(Get("up~.dat"), "");
}

TEST_F(FilesTest, DeleteOfAnOpenFileIsRefused) {
  Put("f.dat", "x");
  for (bool writer : {false, true}) {
    PL_HANDLE h = nullptr;
    ASSERT_EQ(writer ? OpenWrite("f.dat", PL_WRITE_EXISTING, &h) : OpenRead("f.dat", &h), 0u);
    EXPECT_EQ(PL_FileDelete(Folder(), "F.dat"), PL_ERROR_SHARING_VIOLATION) << writer;
    EXPECT_TRUE(Exists("f.dat"));
    EXPECT_EQ(PL_CloseHandle(h), 0u);
  }
  EXPECT_EQ(PL_FileDelete(Folder(), "F.dat"), 0u);
  EXPECT_FALSE(Exists("f.dat"));
}

// A commit renames the upload over the live file: refused with 5 while the
// live file is open, with 32 while the upload is.
TEST_F(FilesTest, RenameOfOrOntoAnOpenFileIsRefused) {
  Put("live.dat", "old");
  Put("live~.dat", "new");
  PL_HANDLE reader = nullptr;
  ASSERT_EQ(OpenRead("LIVE.dat", &reader), 0u);
  EXPECT_EQ(PL_FileRename(Folder(), "live~.dat", "live.dat"), PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get("live.dat"), "old");
  EXPECT_EQ(PL_CloseHandle(reader), 0u);

  PL_HANDLE writer = nullptr;
  ASSERT_EQ(OpenWrite("live~.dat", PL_WRITE_EXISTING, &writer), 0u);
  EXPECT_EQ(PL_FileRename(Folder(), "live~.dat", "live.dat"), PL_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(PL_FileRename(Folder(), "live~.dat", "absent.dat"), PL_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(PL_CloseHandle(writer), 0u);

  EXPECT_EQ(PL_FileRename(Folder(), "live~.dat", "live.dat"), 0u);
  EXPECT_EQ(Get("live.dat"), "new");
  EXPECT_FALSE(Exists("live~.dat"));
}

// Threads append records on one handle as the log does while the engine
// runs: every record lands whole, none is lost.
TEST_F(FilesTest, AppendsOnOneHandleNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  const std::string record = "0123456789abcdef";
  PL_HANDLE log = nullptr;
  ASSERT_EQ(OpenWrite("zadslog.log", PL_WRITE_APPEND, &log), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        uint32_t n = 0;
        EXPECT_EQ(PL_FileAppend(log, record.data(), static_cast<uint32_t>(record.size()), &n), 0u);
        EXPECT_EQ(n, record.size());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(PL_CloseHandle(log), 0u);
  const std::string content = Get("zadslog.log");
  ASSERT_EQ(content.size(), record.size() * kThreads * kRounds);
  for (size_t at = 0; at < content.size(); at += record.size()) {
    ASSERT_EQ(content.compare(at, record.size(), record), 0) << "at " << at;
  }
}

}  // namespace
