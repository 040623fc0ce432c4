// Error codes of the file calls: missing files and folders, existing names,
// and handles that are not open files.
#include <functional>
#include <vector>

#include "files_fixture.h"

namespace {

// Checks the Win32 error numbers that the file calls return, by running them against a small tree
// on drive C: and comparing plain numbers. The first test walks a table of calls that share one
// tree, the second passes handles of several wrong kinds to each handle call, and the third arms
// injected faults and checks that the file survives them. The two helpers reduce an open or a
// search to its error code and close whatever they opened.
struct ErrorCase {
  const char* what;
  std::function<uint32_t()> call;
  uint32_t expected;
};

// Only the error matters to the table, so a handle that did open is closed at once. Both share
// flags are given, so sharing is not what makes an open in the table fail.
uint32_t OpenWith(const std::string& win, uint32_t disposition) {
  PL_HANDLE h = nullptr;
  uint32_t error = PL_CreateFile(win.c_str(), PL_GENERIC_READ | PL_GENERIC_WRITE,
                                 PL_FILE_SHARE_READ | PL_FILE_SHARE_WRITE, disposition,
                                 PL_FILE_ATTRIBUTE_NORMAL, &h);
  if (error == 0) PL_CloseHandle(h);
  return error;
}

// A search handle is closed with PL_FindClose, and only on success, since a failed search leaves h
// null here.
uint32_t FindWith(const std::string& pattern) {
  PL_FIND_DATA data;
  PL_HANDLE h = nullptr;
  uint32_t error = PL_FindFirstFile(pattern.c_str(), &data, &h);
  if (error == 0) PL_FindClose(h);
  return error;
}

TEST_F(FilesTest, ErrorCodesFollowWindows) {
  Put("dir/file.dat", "x");
  Put("dir/other.dat", "y");
  ASSERT_EQ(PL_CreateDirectory(Win("dir\\sub").c_str()), 0u);
  ASSERT_EQ(PL_CreateDirectory(Win("empty").c_str()), 0u);

  // The lambdas run later, in table order and against the same tree, so a row sees what earlier
  // rows left behind. Codes: 2 is a missing file, 3 a missing folder on the way, 5 access denied,
  // 80 an existing file for create-new, 183 an existing name for a move or mkdir.
  const std::vector<ErrorCase> cases = {
      {"open missing file", [&] { return OpenWith(Win("dir\\none.dat"), PL_OPEN_EXISTING); }, 2},
      {"open in missing folder", [&] { return OpenWith(Win("nodir\\a.dat"), PL_OPEN_EXISTING); }, 3},
      {"create in missing folder", [&] { return OpenWith(Win("nodir\\a.dat"), PL_CREATE_ALWAYS); }, 3},
      {"open-always in missing folder two deep",
       [&] { return OpenWith(Win("nodir\\deeper\\a.dat"), PL_OPEN_ALWAYS); }, 3},
      {"a file used as a folder", [&] { return OpenWith(Win("dir\\file.dat\\a"), PL_OPEN_ALWAYS); }, 3},
      {"create-new on existing", [&] { return OpenWith(Win("dir\\file.dat"), PL_CREATE_NEW); }, 80},
      {"open a folder as a file", [&] { return OpenWith(Win("dir\\sub"), PL_OPEN_EXISTING); }, 5},
      {"unknown drive", [&] { return OpenWith("D:\\dir\\file.dat", PL_OPEN_EXISTING); }, 3},
      {"delete missing file", [&] { return PL_DeleteFile(Win("dir\\none.dat").c_str()); }, 2},
      {"delete in missing folder", [&] { return PL_DeleteFile(Win("nodir\\a.dat").c_str()); }, 3},
      {"move missing source",
       [&] { return PL_MoveFileEx(Win("dir\\none.dat").c_str(), Win("dir\\b.dat").c_str(), 1); }, 2},
      {"move into missing folder",
       [&] { return PL_MoveFileEx(Win("dir\\file.dat").c_str(), Win("nodir\\b.dat").c_str(), 1); }, 3},
      {"move onto existing without replace",
       [&] { return PL_MoveFileEx(Win("dir\\file.dat").c_str(), Win("dir\\other.dat").c_str(), 0); },
       183},
      {"mkdir existing folder", [&] { return PL_CreateDirectory(Win("dir\\sub").c_str()); }, 183},
      {"mkdir on a file's name", [&] { return PL_CreateDirectory(Win("dir\\file.dat").c_str()); }, 183},
      {"mkdir with parent missing", [&] { return PL_CreateDirectory(Win("nodir\\sub").c_str()); }, 3},
      {"mkdir with a trailing separator", [&] { return PL_CreateDirectory(Win("made\\").c_str()); }, 0},
      {"list missing folder", [&] { return FindWith(Win("nodir\\*.*")); }, 3},
      {"pattern matching nothing", [&] { return FindWith(Win("empty\\*.dat")); }, 2},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
  }
  // The refused create-new and moves must have left both files as they were, and no target behind.
  EXPECT_EQ(Get("dir/file.dat"), "x");
  EXPECT_EQ(Get("dir/other.dat"), "y");
  EXPECT_FALSE(Exists("dir/b.dat"));
}

// Every file call refuses a handle that is not an open file with 6.
TEST_F(FilesTest, InvalidHandlesGiveSix) {
  // A live handle of another kind: the file calls must look at what a handle refers to, not just
  // whether it is open.
  PL_HANDLE event = nullptr;
  ASSERT_EQ(PL_CreateEvent(true, false, nullptr, &event), 0u);
  PL_HANDLE closed = nullptr;
  ASSERT_EQ(Open(Win("c.dat"), kRW, kShareRW, PL_CREATE_ALWAYS, &closed), 0u);
  ASSERT_EQ(PL_CloseHandle(closed), 0u);
  EXPECT_EQ(PL_CloseHandle(closed), 6u) << "second close";

  const PL_HANDLE handles[] = {nullptr, PL_INVALID_HANDLE_VALUE, closed, event};
  for (PL_HANDLE h : handles) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    char buffer[8] = {};
    // 77 is a marker: the 0 expected after the failed read shows that the call itself clears the
    // count.
    uint32_t n = 77;
    EXPECT_EQ(PL_ReadFile(h, buffer, sizeof buffer, &n, nullptr), 6u);
    EXPECT_EQ(n, 0u);
    PL_OVERLAPPED ov = {};
    n = 77;
    EXPECT_EQ(PL_ReadFile(h, buffer, sizeof buffer, &n, &ov), 6u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(PL_WriteFile(h, buffer, sizeof buffer, &n, nullptr), 6u);
    EXPECT_EQ(PL_WriteFile(h, buffer, sizeof buffer, &n, &ov), 6u);
    EXPECT_EQ(PL_GetOverlappedResult(h, &ov, &n, false), 6u);
    uint32_t size = 0;
    EXPECT_EQ(PL_GetFileSize(h, &size), 6u);
    // As with Win32's INVALID_FILE_SIZE, a failure also sets the size to all ones.
    EXPECT_EQ(size, 0xFFFFFFFFu);
    PL_FILETIME time;
    EXPECT_EQ(PL_GetFileLastWriteTime(h, &time), 6u);
    EXPECT_EQ(PL_SetFilePointer(h, 0, PL_FILE_END, nullptr), 6u);
    PL_FIND_DATA data;
    EXPECT_EQ(PL_FindNextFile(h, &data), 6u);
    EXPECT_EQ(PL_FindClose(h), 6u);
  }
  EXPECT_EQ(PL_CloseHandle(nullptr), 6u);
  // Unlike the calls in the loop, closing this value succeeds: on Windows it is also the pseudo
  // handle of the current process, which CloseHandle accepts.
  EXPECT_EQ(PL_CloseHandle(PL_INVALID_HANDLE_VALUE), 0u);
  // Still open, so none of the refused calls above, PL_FindClose among them, closed it.
  EXPECT_EQ(PL_CloseHandle(event), 0u);
}

TEST_F(FilesTest, FaultInjectionFailsTheNextCall) {
  Put("f.dat", "abc");
  // Arguments are the kind of call, which call of that kind fails, and the code it returns. The
  // fault is spent after one use, so the same open succeeds right after.
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, 5);
  PL_HANDLE h = nullptr;
  EXPECT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 5u);
  ASSERT_EQ(Open(Win("f.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  char buffer[4];
  uint32_t n = 9;
  PL_TestFault_Arm(PL_FAULT_FILE_READ, 1, 38);
  EXPECT_EQ(PL_ReadFile(h, buffer, 3, &n, nullptr), 38u);
  // An injected read failure clears the count as a real one does, here from 9.
  EXPECT_EQ(n, 0u);
  PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, 112);
  EXPECT_EQ(PL_WriteFile(h, "zz", 2, &n, nullptr), 112u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  PL_TestFault_Arm(PL_FAULT_MOVE, 1, 32);
  EXPECT_EQ(PL_MoveFileEx(Win("f.dat").c_str(), Win("g.dat").c_str(), 1), 32u);
  PL_TestFault_Reset();
  // Neither the failed write of "zz" nor the failed move touched the file.
  EXPECT_EQ(Get("f.dat"), "abc");
  EXPECT_FALSE(Exists("g.dat"));
}

}  // namespace
