// The diagnostic log: record layout, file handling, GBK text, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "platform/platform.h"
#include "support/stderr_capture.h"
#include "support/test_env.h"

namespace {

using zads_test::DriveC;

// Drive C: as the log finds it.
std::string LogFolder() {
  char folder[4096] = "";
  EXPECT_TRUE(PL_LogFolder(folder, sizeof folder));
  return folder;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PL_SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 7;
    t.wMinute = 8;
    t.wSecond = 9;
    PL_TestClock_SetLocalTime(&t);
  }
  void TearDown() override { PL_TestClock_Reset(); }
  DriveC drive_;
};

TEST_F(LogTest, RecordFramesTheMessage) {
  LOG_Write("hello %d from %s\n", 5, "127.0.0.2");
  LOG_Write("no line ending");
  EXPECT_EQ(drive_.ReadLog(),
            "ADS1.0 [2026-03-05 07:08:09] [hello 5 from 127.0.0.2\n]\r\n\r\n"
            "ADS1.0 [2026-03-05 07:08:09] [no line ending]\r\n\r\n");
}

TEST_F(LogTest, AppendsAfterExistingContents) {
  zads_test::WriteFile(drive_.LogPath(), "earlier run\r\n");
  LOG_Write("next\n");
  EXPECT_EQ(drive_.ReadLog(), "earlier run\r\nADS1.0 [2026-03-05 07:08:09] [next\n]\r\n\r\n");
}

TEST_F(LogTest, LongMessagesAreCutAt255) {
  std::string exact(255, 'a');
  std::string longer(300, 'b');
  LOG_Write("%s", exact.c_str());
  LOG_Write("%s", longer.c_str());
  std::string log = drive_.ReadLog();
  EXPECT_NE(log.find("[" + exact + "]\r\n"), std::string::npos);
  EXPECT_NE(log.find("[" + std::string(255, 'b') + "]\r\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(256, 'b')), std::string::npos);
}

TEST_F(LogTest, ChineseTextIsWrittenAsGbk) {
  LOG_Write(MSG_CLEAR_ADS);
  const std::string gbk = "[\xc7\xe5\xb3\xfd\xb9\xe3\xb8\xe6\xcf\xb5\xcd\xb3]\n";
  EXPECT_NE(drive_.ReadLog().find(gbk), std::string::npos);
}

// Standard error is the debugger output on POSIX.
using zads_test::StderrCapture;

TEST_F(LogTest, LockedFileStillReachesDebugOutput) {
  LOG_Write("first\n");
  PL_HANDLE holder = nullptr;
  // Another writer holds the file, sharing reading only.
  ASSERT_EQ(PL_FileOpenWrite(LogFolder().c_str(), LOG_FILE_NAME, PL_WRITE_EXISTING, &holder), 0u);
  StderrCapture capture;
  EXPECT_EQ(LOG_Write("while locked\n"), 0);
  std::string debug = capture.Finish();
  PL_CloseHandle(holder);
  EXPECT_EQ(debug, "while locked\n");
  std::string log = drive_.ReadLog();
  EXPECT_NE(log.find("first"), std::string::npos);
  EXPECT_EQ(log.find("while locked"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersLoseNoRecord) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) LOG_Write("thread %d message %d\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::string log = drive_.ReadLog();
  EXPECT_EQ(zads_test::CountOf(log, "ADS1.0 ["), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      std::string line = "] [thread " + std::to_string(t) + " message " + std::to_string(i) + "\n]\r\n\r\n";
      EXPECT_EQ(zads_test::CountOf(log, line), 1u) << line;
    }
  }
}

// While the engine runs the log stays open: other programs can read it, and
// nothing is lost or split when it rotates.
class OpenLogTest : public LogTest {
 protected:
  void TearDown() override {
    LOG_Close();
    LogTest::TearDown();
  }
  std::string Older(int n) const { return zads_test::ReadFile(drive_.LogPath() + "." + std::to_string(n)); }
  bool HasOlder(int n) const { return zads_test::FileExists(drive_.LogPath() + "." + std::to_string(n)); }
};

TEST_F(OpenLogTest, OpenFileCanBeReadWhileWritten) {
  LOG_Open();
  LOG_Write("one\n");
  PL_HANDLE reader = nullptr;
  ASSERT_EQ(PL_FileOpenRead(LogFolder().c_str(), LOG_FILE_NAME, &reader), 0u);
  LOG_Write("two\n");
  char buf[256] = {};
  uint32_t got = 0;
  EXPECT_EQ(PL_FileSize(reader, &got), 0u);
  ASSERT_LT(got, sizeof buf);
  EXPECT_EQ(PL_FileReadAt(reader, buf, got, 0), 0u);
  PL_CloseHandle(reader);
  EXPECT_EQ(std::string(buf, got),
            "ADS1.0 [2026-03-05 07:08:09] [one\n]\r\n\r\nADS1.0 [2026-03-05 07:08:09] [two\n]\r\n\r\n");
}

TEST_F(OpenLogTest, RotatesBySizeKeepingWholeRecordsAndTheNewestFiles) {
  constexpr uint64_t kLimit = 4096;
  LOG_Open(kLimit);
  std::string all;
  for (int i = 0; i < 400; ++i) {
    LOG_Write("record %04d %s\n", i, std::string(40, 'x').c_str());
  }
  std::string live = drive_.ReadLog();
  ASSERT_LT(live.size(), kLimit + 200);
  for (int n = 1; n <= kLogKeptFiles; ++n) {
    ASSERT_TRUE(HasOlder(n)) << n;
    std::string older = Older(n);
    EXPECT_GE(older.size(), kLimit) << n;
    EXPECT_EQ(older.rfind("ADS1.0 [", 0), 0u) << n;  // begins with a record
    EXPECT_EQ(older.substr(older.size() - 5), "]\r\n\r\n") << n;
  }
  EXPECT_FALSE(HasOlder(kLogKeptFiles + 1));
  // Oldest to newest, the kept files and the live one are one unbroken run.
  std::string joined;
  for (int n = kLogKeptFiles; n >= 1; --n) joined += Older(n);
  joined += live;
  int first = std::stoi(joined.substr(joined.find("record ") + 7, 4));
  for (int i = first; i < 400; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "[record %04d ", i);
    EXPECT_EQ(zads_test::CountOf(joined, want), 1u) << want;
  }
  EXPECT_EQ(zads_test::CountOf(joined, "ADS1.0 ["), static_cast<size_t>(400 - first));
}

TEST_F(OpenLogTest, HeldFileKeepsTheLiveFileUntilTheRenameWorks) {
  constexpr uint64_t kLimit = 2048;
  LOG_Open(kLimit);
  LOG_Write("start\n");
  // A reader does not share delete access: the rename must fail.
  PL_HANDLE reader = nullptr;
  ASSERT_EQ(PL_FileOpenRead(LogFolder().c_str(), LOG_FILE_NAME, &reader), 0u);
  for (int i = 0; i < 100; ++i) LOG_Write("held %03d %s\n", i, std::string(40, 'y').c_str());
  EXPECT_FALSE(HasOlder(1));
  EXPECT_EQ(zads_test::CountOf(drive_.ReadLog(), "ADS1.0 ["), 101u);
  PL_CloseHandle(reader);
  const std::string filler(200, 'z');  // 236 bytes a record with its frame
  // Tried again after another kLogRetryBytes: the held file rotates whole.
  int records = 0;
  while (!HasOlder(1) && records < 10000) {
    LOG_Write("%s\n", filler.c_str());
    ++records;
  }
  ASSERT_TRUE(HasOlder(1));
  EXPECT_GT(static_cast<uint64_t>(records) * (filler.size() + 36), kLogRetryBytes - 20000);
  std::string rotated = Older(1);
  EXPECT_EQ(rotated.find("ADS1.0 [2026-03-05 07:08:09] [start\n]"), 0u);
  EXPECT_NE(rotated.find("[held 099 "), std::string::npos);
  EXPECT_GT(rotated.size(), kLogRetryBytes);
}

TEST_F(OpenLogTest, BatchRecordsStayTogetherAmongOtherWriters) {
  LOG_Open();
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) LOG_Write("noise %d\n", i);
  });
  for (int b = 0; b < 20; ++b) {
    LogBatch batch;
    for (int i = 0; i < 50; ++i) LOG_Write("batch %d row %d\n", b, i);
  }
  stop = true;
  noise.join();
  std::string log = drive_.ReadLog();
  for (int b = 0; b < 20; ++b) {
    std::string run;
    for (int i = 0; i < 50; ++i) {
      run += "ADS1.0 [2026-03-05 07:08:09] [batch " + std::to_string(b) + " row " + std::to_string(i) +
             "\n]\r\n\r\n";
    }
    EXPECT_NE(log.find(run), std::string::npos) << b;
  }
}

}  // namespace
