// Reads and writes: positioned and overlapped records, the end of the file,
// holes, the file pointer, sizes and times.
#include <fcntl.h>
#include <sys/stat.h>

#include "files_fixture.h"

namespace {

// Checks reads, writes, seeks, sizes and times on a file that starts each test with 50 known
// bytes. Two tests run the same table of reads near the end of the file, one on an overlapped
// handle and one on a synchronous handle, since the two report the same outcome in different ways.
// The others follow the file pointer, write beyond the end, append, and convert time stamps. One
// manual-reset event from the fixture marks completion and must be reset before each reuse.
constexpr uint32_t kFlags = PL_FILE_FLAG_WRITE_THROUGH;
constexpr uint32_t kOverlapped = PL_FILE_FLAG_WRITE_THROUGH | PL_FILE_FLAG_OVERLAPPED;

// On an overlapped handle error and count come from PL_GetOverlappedResult, on a synchronous one
// from PL_ReadFile itself.
struct EofCase {
  uint32_t offset, length;
  uint32_t error;  // outcome of the operation
  uint32_t count;
};

// A 50-byte file; reads at, past, across and before its end.
const EofCase kEofCases[] = {
    {50, 100, 38, 0},  // at the end
    {60, 100, 38, 0},  // past the end
    {40, 100, 0, 10},  // across the end: the shorter count, no error
    {0, 0, 0, 0},      // nothing asked
    {60, 0, 0, 0},     // nothing asked, past the end
    {0, 50, 0, 50},
};

// Letters repeat every 26 bytes, so a read that is off by a few bytes shows: offset 0 holds 'A',
// offset 40 holds 'O' (40 % 26 = 14), and the last byte is 'X'.
std::string Bytes50() {
  std::string s;
  for (int i = 0; i < 50; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

class IoTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    Put("f.dat", Bytes50());
    // Manual-reset, so that Signalled() can look at the event without clearing it.
    ASSERT_EQ(PL_CreateEvent(true, false, nullptr, &event_), 0u);
  }
  void TearDown() override {
    PL_CloseHandle(event_);
    FilesTest::TearDown();
  }
  bool Signalled() { return PL_WaitForSingleObject(event_, 0) == 0; }

  PL_HANDLE event_ = nullptr;
};

TEST_F(IoTest, OverlappedReadIsPendingThenGivesItsOutcome) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h, kOverlapped), 0u);
  for (const EofCase& c : kEofCases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes at " << c.offset);
    // The previous row left the event set; without the reset, the check below would pass on that
    // old signal.
    ASSERT_EQ(PL_ResetEvent(event_), 0u);
    PL_OVERLAPPED ov = {};
    ov.Offset = c.offset;
    ov.hEvent = event_;
    char buffer[128];
    uint32_t n = 99;
    // Every row answers 997 (pending), even an empty read or one past the end; the real outcome is
    // fetched afterwards.
    EXPECT_EQ(PL_ReadFile(h, buffer, c.length, &n, &ov), 997u);
    EXPECT_TRUE(Signalled());
    // No row expects 99, so a call that leaves count untouched is caught.
    uint32_t count = 99;
    EXPECT_EQ(PL_GetOverlappedResult(h, &ov, &count, false), c.error);
    EXPECT_EQ(count, c.count);
    if (c.count > 0) {
      EXPECT_EQ(std::string(buffer, c.count), Bytes50().substr(c.offset, c.count));
    }
  }
  uint32_t position = 1;
  // Moving by 0 from the current place only reports the pointer.
  EXPECT_EQ(PL_SetFilePointer(h, 0, 1 /* FILE_CURRENT */, &position), 0u);
  EXPECT_EQ(position, 0u) << "positioned reads leave the file pointer alone";
  EXPECT_EQ(PL_CloseHandle(h), 0u);
}

TEST_F(IoTest, PositionedReadOnASynchronousHandleCompletesAtOnce) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h, kFlags), 0u);
  for (const EofCase& c : kEofCases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes at " << c.offset);
    ASSERT_EQ(PL_ResetEvent(event_), 0u);
    PL_OVERLAPPED ov = {};
    ov.Offset = c.offset;
    ov.hEvent = event_;
    char buffer[128];
    uint32_t n = 99;
    // A read with an offset at or past the end gives 38 here, unlike a plain read at the end,
    // which succeeds with 0 bytes. The event is set in both outcomes.
    EXPECT_EQ(PL_ReadFile(h, buffer, c.length, &n, &ov), c.error);
    EXPECT_EQ(n, c.count);
    EXPECT_TRUE(Signalled());
  }
  EXPECT_EQ(PL_CloseHandle(h), 0u);
}

// The pointer goes 0, 20 after the read, 45 by the seek, 40 by stepping back, then 50, because the
// read of 64 finds just 10 bytes.
TEST_F(IoTest, PlainReadsUseAndMoveTheFilePointer) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), PL_GENERIC_READ, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  char buffer[64];
  uint32_t n = 0;
  ASSERT_EQ(PL_ReadFile(h, buffer, 20, &n, nullptr), 0u);
  EXPECT_EQ(std::string(buffer, n), Bytes50().substr(0, 20));
  uint32_t position = 0;
  ASSERT_EQ(PL_SetFilePointer(h, 45, PL_FILE_BEGIN, &position), 0u);
  EXPECT_EQ(position, 45u);
  ASSERT_EQ(PL_SetFilePointer(h, -5, 1 /* FILE_CURRENT */, &position), 0u);
  EXPECT_EQ(position, 40u);
  ASSERT_EQ(PL_ReadFile(h, buffer, 64, &n, nullptr), 0u);
  EXPECT_EQ(std::string(buffer, n), Bytes50().substr(40));
  n = 7;
  EXPECT_EQ(PL_ReadFile(h, buffer, 64, &n, nullptr), 0u) << "at the end: success";
  EXPECT_EQ(n, 0u);
  EXPECT_NE(PL_SetFilePointer(h, -1, PL_FILE_BEGIN, &position), 0u) << "before the start";
  EXPECT_EQ(PL_WriteFile(h, "x", 1, &n, nullptr), 5u) << "no write access";
  EXPECT_EQ(PL_CloseHandle(h), 0u);
}

// The file has 50 bytes and the write starts at 100: 50 old bytes, 50 zeros and 10 new ones make
// 110.
TEST_F(IoTest, WritePastTheEndLeavesAZeroFilledHole) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h, kOverlapped), 0u);
  PL_OVERLAPPED ov = {};
  ov.Offset = 100;
  ov.hEvent = event_;
  uint32_t n = 0;
  EXPECT_EQ(PL_WriteFile(h, "0123456789", 10, &n, &ov), 997u);
  EXPECT_TRUE(Signalled());
  uint32_t count = 0;
  EXPECT_EQ(PL_GetOverlappedResult(h, &ov, &count, true), 0u);
  EXPECT_EQ(count, 10u);
  uint32_t size = 0;
  EXPECT_EQ(PL_GetFileSize(h, &size), 0u);
  EXPECT_EQ(size, 110u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Get("f.dat"), Bytes50() + std::string(50, '\0') + "0123456789");
}

TEST_F(IoTest, AppendAtTheEndLikeTheLog) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), kRW, PL_FILE_SHARE_READ, PL_OPEN_ALWAYS, &h), 0u);
  uint32_t position = 0;
  // PL_OPEN_ALWAYS keeps the existing content and the pointer starts at 0, so without this seek
  // "tail" would overwrite the first four bytes.
  ASSERT_EQ(PL_SetFilePointer(h, 0, PL_FILE_END, &position), 0u);
  EXPECT_EQ(position, 50u);
  uint32_t n = 0;
  EXPECT_EQ(PL_WriteFile(h, "tail", 4, &n, nullptr), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Get("f.dat"), Bytes50() + "tail");
}

// A FILETIME counts 100-ns steps from 1601. The second case is 116444736000000000 + 1700000000 *
// 10000000 + 1234567, where 123456789 ns gives 1234567 whole steps.
TEST_F(IoTest, LastWriteTimeIsAFileTime) {
  struct Case {
    int64_t seconds;
    long nanoseconds;
    uint64_t fileTime;
  };
  const Case cases[] = {
      {0, 0, 116444736000000000ull},                       // 1970-01-01
      {1700000000, 123456789, 133444736001234567ull},      // sub-100-ns part dropped
      {4102444800, 0, 157469184000000000ull},              // 2100-01-01, above 32 bits of seconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // utimensat takes the access time first and the modification time second; the latter is the
    // one read back.
    struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Native("f.dat").c_str(), times, 0), 0);
    PL_HANDLE h = nullptr;
    ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 0u);
    PL_FILETIME ft = {};
    EXPECT_EQ(PL_GetFileLastWriteTime(h, &ft), 0u);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime);
    EXPECT_EQ(PL_CloseHandle(h), 0u);
  }
}

}  // namespace
