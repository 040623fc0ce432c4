// The diagnostic log: record layout, file handling, GBK text, threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/messages.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace {

using zads_test::DriveC;

// Pins the local time, so every record a test writes carries the stamp 2026-03-05 07:08:09 and
// whole records can be compared byte for byte.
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

// The message goes between the brackets unchanged: its own line feed stays in front of the closing
// bracket, and a message without one gets none. The frame adds two CR LF pairs either way.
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

// 255 characters pass whole and 300 lose their last 45. The bracket expected right behind the text
// shows that the cut shortens the message and not the frame.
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
  // Spelled as bytes so that the check does not depend on this source file's encoding. The frame
  // closes with a bracket and CR LF, so the bracket and bare line feed sought here belong to the
  // message itself.
  const std::string gbk = "[\xc7\xe5\xb3\xfd\xb9\xe3\xb8\xe6\xcf\xb5\xcd\xb3]\n";
  EXPECT_NE(drive_.ReadLog().find(gbk), std::string::npos);
}

// Standard error is the debugger output on POSIX: capture it in a pipe.
class StderrCapture {
 public:
  // Nothing reads the pipe before Finish, so the captured text must fit in the pipe's buffer or
  // the writer blocks. The old descriptor 2 has to be duplicated before it is replaced, or it
  // could not be restored.
  StderrCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(2);
    dup2(fds_[1], 2);
  }
  // Must be called once for each capture, as only this puts standard error back. Restoring
  // descriptor 2 drops one copy of the pipe's write end and the close drops the other; with either
  // still open, the read loop would never see the end of the data.
  std::string Finish() {
    dup2(saved_, 2);
    close(saved_);
    close(fds_[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds_[0]);
    return out;
  }

 private:
  int fds_[2];
  int saved_;
};

TEST_F(LogTest, LockedFileStillReachesDebugOutput) {
  LOG_Write("first\n");
  PL_HANDLE holder = nullptr;
  // Another program holds the file without write sharing.
  ASSERT_EQ(PL_CreateFile(LOG_FILE_PATH, PL_GENERIC_READ | PL_GENERIC_WRITE, PL_FILE_SHARE_READ,
                          PL_OPEN_EXISTING, 0, &holder),
            0u);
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
  // The total of 320 rules out extra records, and the loop below finds each expected one exactly
  // once.
  EXPECT_EQ(zads_test::CountOf(log, "ADS1.0 ["), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      // The line feed after the number keeps message 1 from matching message 10, and the frame at
      // both ends makes a record split by another thread fail to match.
      std::string line = "] [thread " + std::to_string(t) + " message " + std::to_string(i) + "\n]\r\n\r\n";
      EXPECT_EQ(zads_test::CountOf(log, line), 1u) << line;
    }
  }
}

}  // namespace
