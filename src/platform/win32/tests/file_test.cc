// The Win32 backend's file calls: the codes the engine relies on, and the
// reserved device names that must never be opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

// Runs the layer's file, event and path calls against real Windows and compares the error numbers
// they return, 0 being success. Tests that need a file go through Create, which fixes access and
// sharing, so a result depends on path, disposition and flags alone. OnDisk then asks Windows
// directly, past the layer. Each test that touches the disk declares its own TempFolder and closes
// its handles before that object goes out of scope.
const uint32_t kRW = PL_GENERIC_READ | PL_GENERIC_WRITE;
// Delete sharing is left out on purpose of the tests below: it is why renaming onto an open file
// answers 5 and deleting it answers 32.
const uint32_t kShareRW = PL_FILE_SHARE_READ | PL_FILE_SHARE_WRITE;

uint32_t Create(const std::string& path, uint32_t disposition, PL_HANDLE* h,
                uint32_t flags = 0) {
  *h = nullptr;
  // *h was cleared first, so a null handle after a refusal shows that the call stored none.
  return PL_CreateFile(path.c_str(), kRW, kShareRW, disposition,
                       PL_FILE_ATTRIBUTE_NORMAL | flags, h);
}

bool OnDisk(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

TEST(Win32Files, DeviceNamesAreRefusedAndNeverCreated) {
  TempFolder dir;
  // The spellings vary case, extension, a space before the dot and a second extension: "con .dat"
  // and "prn.x.dat" must still count as CON and PRN.
  const char* reserved[] = {"nul.dat", "NUL",      "con",      "CON.dat",  "con .dat",
                            "Aux.dat", "prn.x.dat", "COM1.dat", "lpt9.dat", "conin$",
                            "CONOUT$.dat"};
  for (const char* name : reserved) {
    PL_HANDLE h;
    EXPECT_EQ(2u, Create(dir.Path(name), PL_CREATE_ALWAYS, &h)) << name;
    EXPECT_EQ(nullptr, h) << name;
    EXPECT_EQ(2u, PL_DeleteFile(dir.Path(name).c_str())) << name;
    EXPECT_EQ(183u, PL_CreateDirectory(dir.Path(name).c_str())) << name;
  }
  PL_HANDLE plain;
  ASSERT_EQ(0u, Create(dir.Path("plain.dat"), PL_CREATE_ALWAYS, &plain));
  EXPECT_EQ(0u, PL_CloseHandle(plain));
  // A device name as the target gives 5, as the source 2; the refused rename must leave plain.dat
  // in place.
  EXPECT_EQ(5u, PL_MoveFileEx(dir.Path("plain.dat").c_str(), dir.Path("com2.dat").c_str(),
                              PL_MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(2u, PL_MoveFileEx(dir.Path("nul").c_str(), dir.Path("x.dat").c_str(), 0));
  EXPECT_TRUE(OnDisk(dir.Path("plain.dat")));
  // only the exact device names are reserved: these are ordinary files
  const char* ordinary[] = {"COM10.dat", "conout.dat", "console.dat", "LPT0.dat", "nul_.dat"};
  for (const char* name : ordinary) {
    PL_HANDLE h;
    ASSERT_EQ(0u, Create(dir.Path(name), PL_CREATE_ALWAYS, &h)) << name;
    EXPECT_EQ(0u, PL_CloseHandle(h));
    EXPECT_TRUE(OnDisk(dir.Path(name))) << name;
  }
}

TEST(Win32Files, OpenAndFolderErrors) {
  TempFolder dir;
  PL_HANDLE h;
  // 2 means the folder exists but the file does not; 3 means the folder itself is missing.
  EXPECT_EQ(2u, Create(dir.Path("missing.dat"), PL_OPEN_EXISTING, &h));
  EXPECT_EQ(3u, Create(dir.Path("nodir\\x.dat"), PL_CREATE_ALWAYS, &h));
  ASSERT_EQ(0u, Create(dir.Path("a.dat"), PL_CREATE_ALWAYS, &h));
  PL_HANDLE again;
  // Both handles ask for and share read and write, so the second open is no sharing conflict.
  EXPECT_EQ(0u, Create(dir.Path("a.dat"), PL_CREATE_ALWAYS, &again));  // 183 is a success
  EXPECT_EQ(0u, PL_CloseHandle(again));
  EXPECT_EQ(80u, Create(dir.Path("a.dat"), PL_CREATE_NEW, &again));
  // a rename onto an open file and a delete of it are refused
  PL_HANDLE other;
  ASSERT_EQ(0u, Create(dir.Path("b.dat"), PL_CREATE_ALWAYS, &other));
  EXPECT_EQ(0u, PL_CloseHandle(other));
  EXPECT_EQ(5u, PL_MoveFileEx(dir.Path("b.dat").c_str(), dir.Path("a.dat").c_str(),
                              PL_MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(32u, PL_DeleteFile(dir.Path("a.dat").c_str()));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  // The same rename that gave 5 succeeds once the last handle to a.dat is closed; the 2 from the
  // delete below shows that b.dat really moved.
  EXPECT_EQ(0u, PL_MoveFileEx(dir.Path("b.dat").c_str(), dir.Path("a.dat").c_str(),
                              PL_MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(2u, PL_DeleteFile(dir.Path("b.dat").c_str()));
  EXPECT_EQ(183u, PL_CreateDirectory(dir.path().c_str()));
  EXPECT_EQ(3u, PL_CreateDirectory(dir.Path("nodir\\sub").c_str()));
}

TEST(Win32Files, BadHandles) {
  uint32_t size = 0;
  EXPECT_EQ(6u, PL_GetFileSize(PL_INVALID_HANDLE_VALUE, &size));
  // A failed size query must overwrite the 0 set above with this value.
  EXPECT_EQ(0xFFFFFFFFu, size);
  EXPECT_EQ(6u, PL_CloseHandle(nullptr));
  EXPECT_EQ(0u, PL_CloseHandle(PL_INVALID_HANDLE_VALUE));
  // Starts at 7 so that the 0 expected below proves that the failed read cleared the count.
  uint32_t n = 7;
  char one;
  EXPECT_EQ(6u, PL_ReadFile(PL_INVALID_HANDLE_VALUE, &one, 1, &n, nullptr));
  EXPECT_EQ(0u, n);
}

// An overlapped read past the end: pending then 38, or 38 at once (both
// happen on Windows); a read across the end gives the shorter count.
TEST(Win32Files, OverlappedReadsAtTheEnd) {
  TempFolder dir;
  PL_HANDLE h;
  ASSERT_EQ(0u, Create(dir.Path("ten.dat"), PL_CREATE_ALWAYS, &h, PL_FILE_FLAG_OVERLAPPED));
  PL_HANDLE event;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &event));
  const char ten[] = "0123456789";
  PL_OVERLAPPED ov;
  std::memset(&ov, 0, sizeof(ov));
  ov.hEvent = event;
  uint32_t n = 0;
  uint32_t rc = PL_WriteFile(h, ten, 10, &n, &ov);
  // The write may finish at once or stay pending; waiting here brings both outcomes to the same rc
  // and n.
  if (rc == PL_ERROR_IO_PENDING) rc = PL_GetOverlappedResult(h, &ov, &n, true);
  ASSERT_EQ(0u, rc);
  EXPECT_EQ(10u, n);
  uint32_t size = 0;
  EXPECT_EQ(0u, PL_GetFileSize(h, &size));
  EXPECT_EQ(10u, size);

  // With ten bytes on disk, a 100-byte read at offset 6 gets 10 - 6 = 4 bytes; offset 10 is
  // exactly the end and 20 lies beyond it, and both give 38.
  struct Case {
    uint32_t offset, expectError, expectCount;
  } cases[] = {{10, 38, 0}, {20, 38, 0}, {6, 0, 4}};
  for (const Case& c : cases) {
    char buffer[100];
    std::memset(&ov, 0, sizeof(ov));
    ov.hEvent = event;
    ov.Offset = c.offset;
    // The event may still be signalled by the operation before; a wait must end only for this
    // read.
    PL_ResetEvent(event);
    n = 99;
    rc = PL_ReadFile(h, buffer, sizeof(buffer), &n, &ov);
    if (rc == PL_ERROR_IO_PENDING) rc = PL_GetOverlappedResult(h, &ov, &n, true);
    EXPECT_EQ(c.expectError, rc) << "offset " << c.offset;
    // The count is compared on success only, so the zeros in the two error rows are not checked.
    if (rc == 0) {
      EXPECT_EQ(c.expectCount, n) << "offset " << c.offset;
    }
  }
  EXPECT_EQ(0u, PL_CloseHandle(event));
  EXPECT_EQ(0u, PL_CloseHandle(h));
}

TEST(Win32Files, FolderListing) {
  TempFolder dir;
  PL_FIND_DATA data;
  PL_HANDLE find;
  // A missing folder gives 3, an existing folder without a match 2.
  EXPECT_EQ(3u, PL_FindFirstFile((dir.Path("missing") + "\\*.*").c_str(), &data, &find));
  EXPECT_EQ(2u, PL_FindFirstFile(dir.Path("*.dat").c_str(), &data, &find));
  PL_HANDLE h;
  ASSERT_EQ(0u, Create(dir.Path("Spring.dat"), PL_CREATE_ALWAYS, &h));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  ASSERT_EQ(0u, PL_FindFirstFile(dir.Path("*.dat").c_str(), &data, &find));
  EXPECT_STREQ("Spring.dat", data.fileName);
  // Spring.dat is the sole match, so the second step already reports 18, the end of the listing.
  EXPECT_EQ(18u, PL_FindNextFile(find, &data));
  EXPECT_EQ(0u, PL_FindClose(find));
}

TEST(Win32Files, FaultsAreInjectedBeforeTheSystemCall) {
  TempFolder dir;
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, 112);
  PL_HANDLE h;
  EXPECT_EQ(112u, Create(dir.Path("x.dat"), PL_CREATE_ALWAYS, &h));
  // No file on disk shows that the injected 112 came back before Windows was asked to create one.
  EXPECT_FALSE(OnDisk(dir.Path("x.dat")));
  // The checks above are EXPECTs, so even a failing run gets here and leaves no armed fault to
  // later tests.
  PL_TestFault_Reset();
}

TEST(Win32Paths, NativePathsAreWindowsPaths) {
  char out[32];
  EXPECT_TRUE(PL_ToNativePath("C:\\zadslog.log", out, sizeof(out)));
  EXPECT_STREQ("C:\\zadslog.log", out);
  EXPECT_FALSE(PL_FromNativePath("C:\\a-name-longer-than-the-buffer.dat", out, 8));
  char exe[MAX_PATH];
  uint32_t n = PL_GetModuleFileName(exe, sizeof(exe));
  ASSERT_GT(n, 4u);
  EXPECT_EQ(0, _stricmp(exe + n - 4, ".exe"));
  char small[8];
  // A path too long for the buffer returns the buffer size, 8, with seven characters and a
  // terminator stored.
  EXPECT_EQ(8u, PL_GetModuleFileName(small, sizeof(small)));
  EXPECT_EQ('\0', small[7]);
  char folder[MAX_PATH];
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof(folder)));
  EXPECT_EQ(0, std::strncmp(folder, exe, std::strlen(folder)));
  // The folder keeps its trailing backslash, so a file name can be appended directly.
  EXPECT_EQ('\\', folder[std::strlen(folder) - 1]);
}
