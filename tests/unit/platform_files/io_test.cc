// Transfers of open files: positioned reads and writes, appends, size, time
// and flush.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <string>

#include "files_fixture.h"

namespace {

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
  }
};

TEST_F(IoTest, PositionedReadsAreExactOrHandleEof) {
  struct Case {
    uint32_t offset, length, error;
  } cases[] = {
      {0, 50, 0},     // all of it
      {10, 5, 0},     // inside
      {40, 20, PL_ERROR_HANDLE_EOF},   // crosses the end: the bytes before it are read
      {50, 1, PL_ERROR_HANDLE_EOF},    // at the end
      {90, 10, PL_ERROR_HANDLE_EOF},   // past the end
      {90, 0, 0},     // nothing asked
  };
  PL_HANDLE h = nullptr;
  ASSERT_EQ(OpenRead("f.dat", &h), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    char buffer[64] = {};
    EXPECT_EQ(PL_FileReadAt(h, buffer, c.length, c.offset), c.error);
    const size_t have = c.offset < 50 ? std::min<size_t>(c.length, 50 - c.offset) : 0;
    EXPECT_EQ(std::string(buffer, have), Bytes50().substr(std::min<size_t>(c.offset, 50), have));
  }
  EXPECT_EQ(PL_CloseHandle(h), 0u);
}

TEST_F(IoTest, WritesArePositionedAndAHoleReadsAsZeros) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(OpenWrite("f.dat", PL_WRITE_EXISTING, &h), 0u);
  EXPECT_EQ(PL_FileWriteAt(h, "xy", 2, 3), 0u);
  EXPECT_EQ(PL_FileWriteAt(h, "end", 3, 60), 0u);
  uint32_t size = 0;
  EXPECT_EQ(PL_FileSize(h, &size), 0u);
  EXPECT_EQ(size, 63u);
  EXPECT_EQ(PL_FileFlush(h), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  std::string expected = Bytes50();
  expected.replace(3, 2, "xy");
  expected += std::string(10, '\0') + "end";
  EXPECT_EQ(Get("f.dat"), expected);
}

TEST_F(IoTest, OpensThatCreateTruncateOrAppend) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(OpenWrite("f.dat", PL_WRITE_APPEND, &h), 0u);
  uint32_t n = 0;
  EXPECT_EQ(PL_FileAppend(h, "tail", 4, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Get("f.dat"), Bytes50() + "tail");

  ASSERT_EQ(OpenWrite("new.log", PL_WRITE_APPEND, &h), 0u);  // made when missing
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_TRUE(Exists("new.log"));

  ASSERT_EQ(OpenWrite("f.dat", PL_WRITE_TRUNCATE, &h), 0u);
  uint32_t size = 1;
  EXPECT_EQ(PL_FileSize(h, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Get("f.dat"), "");
}

TEST_F(IoTest, AReaderCannotWriteOrFlush) {
  PL_HANDLE h = nullptr;
  ASSERT_EQ(OpenRead("f.dat", &h), 0u);
  uint32_t n = 7;
  EXPECT_EQ(PL_FileWriteAt(h, "x", 1, 0), PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(PL_FileAppend(h, "x", 1, &n), PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(PL_FileFlush(h), PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Get("f.dat"), Bytes50());
}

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
#ifdef _WIN32
    // Set through Windows itself: the layer passes the system's time on.
    HANDLE file = CreateFileA((std::string(Folder()) + "f.dat").c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME set{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &set));
    CloseHandle(file);
#else
    struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Native("f.dat").c_str(), times, 0), 0);
#endif
    PL_HANDLE h = nullptr;
    ASSERT_EQ(OpenRead("f.dat", &h), 0u);
    PL_FILETIME ft = {};
    EXPECT_EQ(PL_FileLastWriteTime(h, &ft), 0u);
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime);
    EXPECT_EQ(PL_CloseHandle(h), 0u);
  }
}

}  // namespace
