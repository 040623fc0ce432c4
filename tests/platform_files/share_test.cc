// Share modes inside the process: opens, deletes and renames of open files.
#include <atomic>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace {

// Opens the same file through several handles and checks which combinations of access and sharing
// are accepted. Refused opens answer 32, the Win32 sharing violation, and must leave the file as
// it was; once the handle in the way is closed, the same request goes through. Deletes and renames
// are held to the open handles too. The last test puts the rule to work, with threads that use a
// refused open as their only mutual exclusion.
constexpr uint32_t R = PL_GENERIC_READ;
constexpr uint32_t W = PL_GENERIC_WRITE;
constexpr uint32_t SR = PL_FILE_SHARE_READ;
constexpr uint32_t SW = PL_FILE_SHARE_WRITE;

// expected is the result of the second open; the first one has to succeed in every row.
struct ShareCase {
  uint32_t firstAccess, firstShare, secondAccess, secondShare, expected;
};

// The check runs both ways: the second access must be within the first share, and the first access
// within the second share. With R | W, SR followed by R, SR, the reading is allowed, but the first
// handle writes and the second does not share writing, so the result is 32.
TEST_F(FilesTest, SecondOpenFollowsTheShareMatrix) {
  const ShareCase cases[] = {
      {R | W, SR | SW, R | W, SR | SW, 0},  // same share
      {R | W, SR | SW, R | W, SR, 32},      // first handle writes, second does not share writing
      {R | W, SR | SW, R, SR, 32},
      {R | W, SR | SW, R, SR | SW, 0},      // a reader that shares everything
      {R, SR, R, SR, 0},
      {R, SR, R | W, SR | SW, 32},          // writing is not shared by the first
      {R | W, SR, R | W, SR, 32},           // the log opened twice
      {R | W, SR, R, SR | SW, 0},           // a reader of the log
      {R | W, SR, R, SR, 32},               // a reader that does not share writing
      {R, SR | SW, W, SR | SW, 0},
      {W, SW, R, SR | SW, 32},              // reading is not shared by the first
  };
  Put("f.dat", "data");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    // Cleared for each row, so that a non-null second below means this row's open succeeded and
    // has to be closed. A handle left open would change the result of the next row.
    PL_HANDLE first = nullptr;
    PL_HANDLE second = nullptr;
    ASSERT_EQ(Open(Win("f.dat"), c.firstAccess, c.firstShare, PL_OPEN_EXISTING, &first), 0u);
    // The other spelling must reach the same file and its share record; keyed by the exact name,
    // the two opens would not conflict.
    EXPECT_EQ(Open(Win("F.DAT"), c.secondAccess, c.secondShare, PL_OPEN_EXISTING, &second),
              c.expected);
    if (second != nullptr) {
      EXPECT_EQ(PL_CloseHandle(second), 0u);
    }
    EXPECT_EQ(PL_CloseHandle(first), 0u);
  }
}

TEST_F(FilesTest, LogOpenedTwiceIsRefusedUntilClosed) {
  PL_HANDLE first = nullptr;
  PL_HANDLE second = nullptr;
  // The handle writes but shares reading only, which shuts out every second writer, including one
  // that asks for the same mode.
  ASSERT_EQ(Open(Win("zadslog.log"), kRW, SR, PL_OPEN_ALWAYS, &first), 0u);
  EXPECT_EQ(Open(Win("zadslog.log"), kRW, SR, PL_OPEN_ALWAYS, &second), 32u);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(PL_CloseHandle(first), 0u);
  ASSERT_EQ(Open(Win("zadslog.log"), kRW, SR, PL_OPEN_ALWAYS, &second), 0u);
  EXPECT_EQ(PL_CloseHandle(second), 0u);
}

TEST_F(FilesTest, CreateAlwaysTruncatesUnderAnOpenHandleOnlyWhenShared) {
  Put("f.dat", "0123456789");
  PL_HANDLE first = nullptr;
  PL_HANDLE second = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), kRW, SR, PL_OPEN_EXISTING, &first), 0u);
  // The share check has to come before the truncation, or the refused open would already have
  // emptied the file.
  EXPECT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_CREATE_ALWAYS, &second), 32u);
  EXPECT_EQ(Get("f.dat"), "0123456789") << "a refused open truncates nothing";
  ASSERT_EQ(PL_CloseHandle(first), 0u);

  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &first), 0u);
  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_CREATE_ALWAYS, &second), 0u);
  uint32_t size = 0;
  // Asked through the older handle: it sees the size drop from 10 to 0, as both handles refer to
  // one file.
  EXPECT_EQ(PL_GetFileSize(first, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(PL_CloseHandle(second), 0u);
  EXPECT_EQ(PL_CloseHandle(first), 0u);
}

TEST_F(FilesTest, DeleteOfAnOpenFileNeedsDeleteSharing) {
  Put("f.dat", "x");
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  // Sharing reading and writing does not cover deletion; that takes PL_FILE_SHARE_DELETE, as in
  // the second half.
  EXPECT_EQ(PL_DeleteFile(Win("f.dat").c_str()), 32u);
  EXPECT_TRUE(Exists("f.dat"));
  ASSERT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(PL_DeleteFile(Win("f.dat").c_str()), 0u);
  EXPECT_FALSE(Exists("f.dat"));

  Put("g.dat", "x");
  ASSERT_EQ(Open(Win("g.dat"), R, SR | SW | PL_FILE_SHARE_DELETE, PL_OPEN_EXISTING, &h), 0u);
  // Accepted while h is still open, and closing h afterwards must work as usual.
  EXPECT_EQ(PL_DeleteFile(Win("g.dat").c_str()), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
}

// The code tells which side is open: 5 for the destination, 32 for the source. Callers that swap
// in a new file can keep both files after either refusal.
TEST_F(FilesTest, RenameOfOrOntoAnOpenFileIsRefused) {
  Put("live.dat", "old");
  Put("live~.dat", "new");
  PL_HANDLE h = nullptr;
  // onto an open destination: 5
  ASSERT_EQ(Open(Win("live.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  EXPECT_EQ(PL_MoveFileEx(Win("live~.dat").c_str(), Win("live.dat").c_str(),
                          PL_MOVEFILE_REPLACE_EXISTING),
            5u);
  ASSERT_EQ(PL_CloseHandle(h), 0u);
  // an open source, destination present or absent: 32
  ASSERT_EQ(Open(Win("live~.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  EXPECT_EQ(PL_MoveFileEx(Win("live~.dat").c_str(), Win("live.dat").c_str(),
                          PL_MOVEFILE_REPLACE_EXISTING),
            32u);
  // Nothing exists under the destination name, so the open source alone causes this refusal.
  EXPECT_EQ(PL_MoveFileEx(Win("live~.dat").c_str(), Win("absent.dat").c_str(), 0), 32u);
  ASSERT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Get("live.dat"), "old");
  EXPECT_EQ(Get("live~.dat"), "new");

  // The same call as before, now with no handle open: it succeeds, which ties the refusals to the
  // handles.
  EXPECT_EQ(PL_MoveFileEx(Win("live~.dat").c_str(), Win("live.dat").c_str(),
                          PL_MOVEFILE_REPLACE_EXISTING),
            0u);
  EXPECT_EQ(Get("live.dat"), "new");
  EXPECT_FALSE(Exists("live~.dat"));
}

// Four threads append records the way the log does: open with read sharing
// only, seek to the end, write, close. Opens that collide are refused, and
// the records that are written never mix.
TEST_F(FilesTest, ConcurrentExclusiveWritersNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  const std::string record = "0123456789abcdef";
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        PL_HANDLE h = nullptr;
        uint32_t error = Open(Win("zadslog.log"), kRW, SR, PL_OPEN_ALWAYS, &h);
        if (error != 0) {
          EXPECT_EQ(error, 32u);
          // A refused round is skipped, not retried, so the number of records varies from run to
          // run, up to 4 * 200 = 800.
          continue;
        }
        uint32_t n = 0;
        // Seeking after the open is what makes this an append: no other writer can get in until
        // the close, so the end cannot move before the write.
        EXPECT_EQ(PL_SetFilePointer(h, 0, PL_FILE_END, nullptr), 0u);
        EXPECT_EQ(PL_WriteFile(h, record.data(), static_cast<uint32_t>(record.size()), &n, nullptr),
                  0u);
        PL_CloseHandle(h);
        ++written;
      }
    });
  }
  // Only after the joins are the file and the counter final.
  for (std::thread& t : threads) t.join();
  std::string content = Get("zadslog.log");
  // Two writers at the same end would overwrite each other and leave the file shorter than 16
  // bytes per counted record.
  ASSERT_EQ(content.size(), record.size() * static_cast<size_t>(written.load()));
  // Without at least one record the loop below would check nothing.
  EXPECT_GT(written.load(), 0);
  // Steps through the file in slices of 16 bytes; each must be one whole record, so a torn or
  // shifted one fails at its offset.
  for (size_t at = 0; at < content.size(); at += record.size()) {
    ASSERT_EQ(content.compare(at, record.size(), record), 0) << "at " << at;
  }
}

}  // namespace
