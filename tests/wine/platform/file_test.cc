// The Win32 backend's file calls: the codes and share rules the engine
// relies on, and the reserved device names that must never be opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

// The folder of the file calls: the temporary folder with its separator.
std::string FolderOf(const TempFolder& dir) { return dir.path() + "\\"; }

uint32_t Upload(const TempFolder& dir, const char* name, PL_HANDLE* h) {
  *h = nullptr;
  return PL_FileOpenWrite(FolderOf(dir).c_str(), name, PL_WRITE_TRUNCATE, h);
}

uint32_t Read(const TempFolder& dir, const char* name, PL_HANDLE* h) {
  *h = nullptr;
  return PL_FileOpenRead(FolderOf(dir).c_str(), name, h);
}

bool OnDisk(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> List(const std::string& folder, uint32_t* error) {
  std::vector<std::string> names;
  *error = PL_FolderList(
      folder.c_str(),
      [](const char* name, void* user) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(name);
      },
      &names);
  return names;
}

}  // namespace

TEST(Win32Files, DeviceNamesAreRefusedAndNeverCreated) {
  TempFolder dir;
  const std::string folder = FolderOf(dir);
  const char* reserved[] = {"nul.dat", "NUL",      "con",      "CON.dat",  "con .dat",
                            "Aux.dat", "prn.x.dat", "COM1.dat", "lpt9.dat", "conin$",
                            "CONOUT$.dat"};
  for (const char* name : reserved) {
    PL_HANDLE h;
    EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, Upload(dir, name, &h)) << name;
    EXPECT_EQ(nullptr, h) << name;
    EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, Read(dir, name, &h)) << name;
    EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_FileDelete(folder.c_str(), name)) << name;
  }
  PL_HANDLE plain;
  ASSERT_EQ(0u, Upload(dir, "plain.dat", &plain));
  EXPECT_EQ(0u, PL_CloseHandle(plain));
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, PL_FileRename(folder.c_str(), "plain.dat", "com2.dat"));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_FileRename(folder.c_str(), "nul", "x.dat"));
  EXPECT_TRUE(OnDisk(dir.Path("plain.dat")));
  // only the exact device names are reserved: these are ordinary files
  const char* ordinary[] = {"COM10.dat", "conout.dat", "console.dat", "LPT0.dat", "nul_.dat"};
  for (const char* name : ordinary) {
    PL_HANDLE h;
    ASSERT_EQ(0u, Upload(dir, name, &h)) << name;
    EXPECT_EQ(0u, PL_CloseHandle(h));
    EXPECT_TRUE(OnDisk(dir.Path(name))) << name;
  }
}

TEST(Win32Files, OpenAndFolderErrors) {
  TempFolder dir;
  const std::string folder = FolderOf(dir);
  const std::string missing = dir.Path("nodir") + "\\";
  PL_HANDLE h;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, Read(dir, "missing.dat", &h));
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, PL_FileOpenRead(missing.c_str(), "x.dat", &h));
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, PL_FileOpenWrite(missing.c_str(), "x.dat", PL_WRITE_TRUNCATE, &h));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_FileOpenWrite(folder.c_str(), "missing.dat", PL_WRITE_EXISTING, &h));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_FileDelete(folder.c_str(), "missing.dat"));
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, PL_FileDelete(missing.c_str(), "x.dat"));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_FileRename(folder.c_str(), "missing.dat", "x.dat"));
  uint32_t error = 0;
  List(missing, &error);
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, error);
  EXPECT_EQ(PL_ERROR_ALREADY_EXISTS, PL_FolderCreate(folder.c_str()));
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, PL_FolderCreate((missing + "sub\\").c_str()));
  EXPECT_EQ(PL_ERROR_PATH_NOT_FOUND, PL_FolderSync(missing.c_str())) << "a flush of a missing folder";
  EXPECT_EQ(0u, PL_FolderCreate(missing.c_str()));
  EXPECT_EQ(0u, PL_FolderSync(folder.c_str()));
  EXPECT_EQ(0u, PL_FolderSync(missing.c_str()));
  RemoveDirectoryA(dir.Path("nodir").c_str());
}

// The share modes the backend opens with give the rules of the contract.
TEST(Win32Files, ShareRules) {
  TempFolder dir;
  const std::string folder = FolderOf(dir);
  PL_HANDLE upload;
  ASSERT_EQ(0u, Upload(dir, "a~.dat", &upload));
  ASSERT_EQ(0u, PL_FileWriteAt(upload, "data", 4, 0));
  PL_HANDLE second;
  EXPECT_EQ(PL_ERROR_SHARING_VIOLATION, Upload(dir, "A~.DAT", &second)) << "one uploader per name";
  PL_HANDLE reader;
  ASSERT_EQ(0u, Read(dir, "a~.dat", &reader)) << "a writer shares reading";
  EXPECT_EQ(0u, PL_CloseHandle(reader));
  EXPECT_EQ(PL_ERROR_SHARING_VIOLATION, PL_FileDelete(folder.c_str(), "a~.dat"));
  EXPECT_EQ(PL_ERROR_SHARING_VIOLATION, PL_FileRename(folder.c_str(), "a~.dat", "a.dat"));
  EXPECT_EQ(0u, PL_CloseHandle(upload));

  ASSERT_EQ(0u, PL_FileRename(folder.c_str(), "a~.dat", "a.dat"));
  ASSERT_EQ(0u, Upload(dir, "a~.dat", &upload));
  EXPECT_EQ(0u, PL_CloseHandle(upload));
  ASSERT_EQ(0u, Read(dir, "A.dat", &reader));
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, PL_FileRename(folder.c_str(), "a~.dat", "a.dat")) << "onto an open file";
  EXPECT_EQ(PL_ERROR_SHARING_VIOLATION, PL_FileDelete(folder.c_str(), "a.dat"));
  EXPECT_EQ(0u, PL_CloseHandle(reader));
  EXPECT_EQ(0u, PL_FileRename(folder.c_str(), "a~.dat", "a.dat"));
  EXPECT_EQ(0u, PL_FileDelete(folder.c_str(), "a.dat"));
}

TEST(Win32Files, BadHandles) {
  uint32_t size = 7;
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_FileSize(PL_INVALID_HANDLE_VALUE, &size));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_CloseHandle(nullptr));
  EXPECT_EQ(0u, PL_CloseHandle(PL_INVALID_HANDLE_VALUE));
  char one;
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_FileReadAt(PL_INVALID_HANDLE_VALUE, &one, 1, 0));
  uint32_t n = 7;
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_FileAppend(PL_INVALID_HANDLE_VALUE, &one, 1, &n));
  EXPECT_EQ(0u, n);
}

// Positioned reads on a synchronous handle: exact, or 38 at or across the
// end; a write past the end leaves a hole; an append lands at the end.
TEST(Win32Files, PositionedTransfersAndAppends) {
  TempFolder dir;
  PL_HANDLE h;
  ASSERT_EQ(0u, Upload(dir, "ten.dat", &h));
  ASSERT_EQ(0u, PL_FileWriteAt(h, "0123456789", 10, 0));
  uint32_t size = 0;
  EXPECT_EQ(0u, PL_FileSize(h, &size));
  EXPECT_EQ(10u, size);
  struct Case {
    uint32_t offset, length, error;
  } cases[] = {{0, 10, 0}, {6, 4, 0}, {6, 5, PL_ERROR_HANDLE_EOF}, {10, 1, PL_ERROR_HANDLE_EOF}, {20, 5, PL_ERROR_HANDLE_EOF}, {20, 0, 0}};
  for (const Case& c : cases) {
    char buffer[16] = {};
    EXPECT_EQ(c.error, PL_FileReadAt(h, buffer, c.length, c.offset)) << c.offset << "+" << c.length;
  }
  char four[4];
  ASSERT_EQ(0u, PL_FileReadAt(h, four, 4, 6));
  EXPECT_EQ(std::string("6789"), std::string(four, 4));
  EXPECT_EQ(0u, PL_FileWriteAt(h, "end", 3, 12));
  ASSERT_EQ(0u, PL_FileReadAt(h, four, 4, 10));
  EXPECT_EQ(std::string("\0\0en", 4), std::string(four, 4));
  EXPECT_EQ(0u, PL_FileFlush(h));
  PL_FILETIME t{};
  EXPECT_EQ(0u, PL_FileLastWriteTime(h, &t));
  EXPECT_NE(0u, t.dwHighDateTime);
  EXPECT_EQ(0u, PL_CloseHandle(h));

  ASSERT_EQ(0u, PL_FileOpenWrite(FolderOf(dir).c_str(), "ten.dat", PL_WRITE_APPEND, &h));
  uint32_t n = 0;
  EXPECT_EQ(0u, PL_FileAppend(h, "!", 1, &n));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(0u, PL_FileSize(h, &size));
  EXPECT_EQ(16u, size);
  EXPECT_EQ(0u, PL_CloseHandle(h));

  ASSERT_EQ(0u, Read(dir, "ten.dat", &h));
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, PL_FileWriteAt(h, "x", 1, 0)) << "a reader cannot write";
  EXPECT_EQ(0u, PL_CloseHandle(h));
}

TEST(Win32Files, FolderListing) {
  TempFolder dir;
  uint32_t error = 1;
  EXPECT_TRUE(List(FolderOf(dir), &error).empty());
  EXPECT_EQ(0u, error);
  PL_HANDLE h;
  ASSERT_EQ(0u, Upload(dir, "Spring.dat", &h));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  ASSERT_EQ(0u, Upload(dir, "README", &h));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  CreateDirectoryA(dir.Path("Sub").c_str(), nullptr);
  EXPECT_EQ((std::vector<std::string>{"README", "Spring.dat"}), List(FolderOf(dir), &error));
  RemoveDirectoryA(dir.Path("Sub").c_str());
}

TEST(Win32Files, FaultsAreInjectedBeforeTheSystemCall) {
  TempFolder dir;
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_DISK_FULL);
  PL_HANDLE h;
  EXPECT_EQ(PL_ERROR_DISK_FULL, Upload(dir, "x.dat", &h));
  EXPECT_FALSE(OnDisk(dir.Path("x.dat")));
  PL_TestFault_Reset();
}

TEST(Win32Paths, TheEngineFoldersAreWindowsPaths) {
  char out[MAX_PATH];
  EXPECT_TRUE(PL_LogFolder(out, sizeof(out)));
  EXPECT_STREQ("c:\\", out);
  EXPECT_FALSE(PL_LogFolder(out, 3));
  char exe[MAX_PATH];
  uint32_t n = PL_GetModuleFileName(exe, sizeof(exe));
  ASSERT_GT(n, 4u);
  EXPECT_EQ(0, _stricmp(exe + n - 4, ".exe"));
  char small[8];
  EXPECT_EQ(PL_ERROR_NOT_ENOUGH_MEMORY, PL_GetModuleFileName(small, sizeof(small)));
  EXPECT_EQ('\0', small[7]);
  char folder[MAX_PATH];
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof(folder)));
  EXPECT_EQ(0, std::strncmp(folder, exe, std::strlen(folder)));
  EXPECT_EQ('\\', folder[std::strlen(folder) - 1]);
  ASSERT_TRUE(PL_StoreFolderOf("ZormADSPath", out, sizeof(out)));
  EXPECT_EQ(std::string(folder) + "ZormADSPath\\", out);
  EXPECT_FALSE(PL_StoreFolderOf("ZormADSPath", small, sizeof(small)));
}
