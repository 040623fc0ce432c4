// The files of a folder by name: error codes, names in any case, device
// names, listings, the folder calls and the two folders the engine uses.
#include <stdlib.h>

#include <functional>
#include <utility>

#include "files_fixture.h"

namespace {

// Wine keeps a file's old case when a rename changes only the case (NTFS
// takes the new one).
bool KeepsTheCaseOnACaseOnlyRename() {
#ifdef _WIN32
  // Wine's ntdll.dll exports wine_get_version and Windows' own does not, so finding the function
  // tells the two apart.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// The calls run against a folder that holds file.dat and dir/ and against one that does not exist,
// which separates a missing file (2) from a missing folder (3). The rows are lambdas that run in
// the loop below, in table order. None of them changes the disk; a new row that does would alter
// what the later ones meet.
TEST_F(FilesTest, ErrorCodesFollowWindows) {
  ASSERT_EQ(PL_FolderCreate((std::string(Folder()) + "dir/").c_str()), 0u);
  Put("file.dat", "x");
  const std::string missing = std::string(Folder()) + "nodir/";
  PL_HANDLE h = nullptr;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
  } cases[] = {
      {"read a missing file", [&] { return OpenRead("none.dat", &h); }, PL_ERROR_FILE_NOT_FOUND},
      {"read in a missing folder", [&] { return PL_FileOpenRead(missing.c_str(), "a.dat", &h); }, PL_ERROR_PATH_NOT_FOUND},
      {"read a folder", [&] { return OpenRead("dir", &h); }, PL_ERROR_ACCESS_DENIED},
      {"write-open a missing file", [&] { return OpenWrite("none.dat", PL_WRITE_EXISTING, &h); }, PL_ERROR_FILE_NOT_FOUND},
      {"upload in a missing folder",
       [&] { return PL_FileOpenWrite(missing.c_str(), "a.dat", PL_WRITE_TRUNCATE, &h); }, PL_ERROR_PATH_NOT_FOUND},
      {"delete a missing file", [&] { return PL_FileDelete(Folder(), "none.dat"); }, PL_ERROR_FILE_NOT_FOUND},
      {"delete in a missing folder", [&] { return PL_FileDelete(missing.c_str(), "a.dat"); }, PL_ERROR_PATH_NOT_FOUND},
      {"rename a missing file", [&] { return PL_FileRename(Folder(), "none.dat", "b.dat"); }, PL_ERROR_FILE_NOT_FOUND},
      {"rename onto a folder", [&] { return PL_FileRename(Folder(), "file.dat", "dir"); }, PL_ERROR_ACCESS_DENIED},
      {"list a missing folder", [&] { uint32_t e; List(missing, &e); return e; }, PL_ERROR_PATH_NOT_FOUND},
      {"make an existing folder", [&] { return PL_FolderCreate((std::string(Folder()) + "dir/").c_str()); }, PL_ERROR_ALREADY_EXISTS},
      {"make a folder in a missing one",
       [&] { return PL_FolderCreate((missing + "sub/").c_str()); }, PL_ERROR_PATH_NOT_FOUND},
      {"sync a missing folder", [&] { return PL_FolderSync(missing.c_str()); }, PL_ERROR_PATH_NOT_FOUND},
      {"sync a folder", [&] { return PL_FolderSync(Folder()); }, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // A failed open leaves no handle behind; one that wrongly succeeded would show here.
    EXPECT_EQ(h, nullptr) << c.what;
  }
  EXPECT_EQ(Get("file.dat"), "x");
}

TEST_F(FilesTest, ClosedOrUnknownHandlesGiveInvalidHandle) {
  PL_HANDLE closed = nullptr;
  ASSERT_EQ(OpenWrite("f.dat", PL_WRITE_TRUNCATE, &closed), 0u);
  ASSERT_EQ(PL_CloseHandle(closed), 0u);
  // PL_INVALID_HANDLE_VALUE is the process pseudo handle: it can be waited on, but it is no file.
  // The cast gives the list a single element type, which a bare nullptr would break.
  for (PL_HANDLE h : {closed, static_cast<PL_HANDLE>(nullptr), PL_INVALID_HANDLE_VALUE}) {
    char buffer[4];
    uint32_t n = 0;
    PL_FILETIME time{};
    EXPECT_EQ(PL_FileReadAt(h, buffer, sizeof buffer, 0), PL_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PL_FileWriteAt(h, buffer, sizeof buffer, 0), PL_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PL_FileAppend(h, buffer, sizeof buffer, &n), PL_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PL_FileSize(h, &n), PL_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PL_FileLastWriteTime(h, &time), PL_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PL_FileFlush(h), PL_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(PL_CloseHandle(closed), PL_ERROR_INVALID_HANDLE);
}

// Arming names the kind of call, which of the coming calls of that kind fails, and its error. A
// fault fires once: the second read below succeeds with nothing disarmed in between.
TEST_F(FilesTest, FaultInjectionFailsTheNextCallOfItsKind) {
  Put("f.dat", "abc");
  PL_HANDLE h = nullptr;
  // With 2, the write-open passes and the read-open after it fails: both count as opens, though
  // they are different calls.
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 2, PL_ERROR_TOO_MANY_OPEN_FILES);
  ASSERT_EQ(OpenWrite("f.dat", PL_WRITE_EXISTING, &h), 0u);
  PL_HANDLE other = nullptr;
  EXPECT_EQ(OpenRead("f.dat", &other), PL_ERROR_TOO_MANY_OPEN_FILES) << "the second open";
  char buffer[3];
  PL_TestFault_Arm(PL_FAULT_FILE_READ, 1, PL_ERROR_HANDLE_EOF);
  EXPECT_EQ(PL_FileReadAt(h, buffer, 3, 0), PL_ERROR_HANDLE_EOF);
  EXPECT_EQ(PL_FileReadAt(h, buffer, 3, 0), 0u);
  PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(PL_FileWriteAt(h, "zz", 2, 0), PL_ERROR_DISK_FULL);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  PL_TestFault_Arm(PL_FAULT_MOVE, 1, PL_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(PL_FileRename(Folder(), "f.dat", "g.dat"), PL_ERROR_SHARING_VIOLATION);
  PL_TestFault_Reset();
  // Neither the failed write nor the failed rename touched the file: it keeps its name and its
  // bytes.
  EXPECT_EQ(Get("f.dat"), "abc");
}

// A name finds the entry on disk that differs from it only in case, so
// only one case variant of a name ever exists.
TEST_F(FilesTest, NamesAreOneFileInAnyCase) {
  Put("Spring.dat", "spring");
  PL_HANDLE h = nullptr;
  ASSERT_EQ(OpenRead("SPRING.DAT", &h), 0u);
  char buffer[6];
  EXPECT_EQ(PL_FileReadAt(h, buffer, 6, 0), 0u);
  EXPECT_EQ(std::string(buffer, 6), "spring");
  EXPECT_EQ(PL_CloseHandle(h), 0u);

  ASSERT_EQ(OpenWrite("SPRING~.DAT", PL_WRITE_TRUNCATE, &h), 0u);
  EXPECT_EQ(PL_FileWriteAt(h, "new", 3, 0), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  // Finds SPRING~.DAT and empties it; a second file here would leave an extra name in the listing
  // after the rename.
  ASSERT_EQ(OpenWrite("spring~.dat", PL_WRITE_TRUNCATE, &h), 0u) << "the same file";
  EXPECT_EQ(PL_FileWriteAt(h, "newer", 5, 0), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  // The commit replaces the live file under its own spelling.
  EXPECT_EQ(PL_FileRename(Folder(), "Spring~.dat", "spring.dat"), 0u);
  // The rename asked for spring.dat, yet the spelling already on disk, Spring.dat, stays.
  EXPECT_EQ(List(Folder()), std::vector<std::string>{"Spring.dat"});
  EXPECT_EQ(Get("Spring.dat"), "newer");
  // A rename to another case of the same name renames it.
  EXPECT_EQ(PL_FileRename(Folder(), "spring.dat", "SpRiNg.dat"), 0u);
  EXPECT_EQ(List(Folder()), std::vector<std::string>{
                                KeepsTheCaseOnACaseOnlyRename() ? "Spring.dat" : "SpRiNg.dat"});
  EXPECT_EQ(PL_FileDelete(Folder(), "SPRING.dat"), 0u);
  EXPECT_TRUE(List(Folder()).empty());
}

// The names cover what still counts as a device: any case, an extension after it (con.dat), a
// space before the dot (aux .dat) and a name with a $ (CONOUT$.dat). The truncating open would
// create an ordinary file, so the empty listing at the end shows that none was made.
TEST_F(FilesTest, DeviceNamesNeverReachTheDisk) {
  for (const char* name : {"NUL", "con.dat", "Com1.dat", "lpt9", "CONOUT$.dat", "aux .dat"}) {
    PL_HANDLE h = nullptr;
    EXPECT_EQ(OpenWrite(name, PL_WRITE_TRUNCATE, &h), PL_ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(OpenRead(name, &h), PL_ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(PL_FileDelete(Folder(), name), PL_ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_TRUE(List(Folder()).empty());
}

// What the layer refuses before any system call, through each public call:
// a missing argument is 87 and comes before the name's check; a device is
// no file to open, move or delete (2), nor one a rename may replace (5).
// Nothing on disk changes.
TEST_F(FilesTest, RefusedInputsGiveTheSameCodesOnEveryCall) {
  Put("file.dat", "x");
  const char* f = Folder();
  PL_HANDLE h = nullptr;
  // A callback that does nothing, so that the missing folder is the only thing wrong in its row.
  auto none = [](const char*, void*) {};
  // Rows with two things wrong settle the order of the checks: a device without a handle gives 87,
  // and a device renamed onto a device gives 2, not 5, since the source is judged before the
  // target.
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
  } cases[] = {
      {"read-open, no folder", [&] { return PL_FileOpenRead(nullptr, "file.dat", &h); }, PL_ERROR_INVALID_PARAMETER},
      {"read-open, no name", [&] { return PL_FileOpenRead(f, nullptr, &h); }, PL_ERROR_INVALID_PARAMETER},
      {"read-open, no handle", [&] { return PL_FileOpenRead(f, "file.dat", nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"read-open a device, no handle", [&] { return PL_FileOpenRead(f, "NUL", nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"read-open a device", [&] { return PL_FileOpenRead(f, "con.dat", &h); }, PL_ERROR_FILE_NOT_FOUND},
      {"write-open, no folder",
       [&] { return PL_FileOpenWrite(nullptr, "file.dat", PL_WRITE_TRUNCATE, &h); }, PL_ERROR_INVALID_PARAMETER},
      {"write-open, no name", [&] { return PL_FileOpenWrite(f, nullptr, PL_WRITE_TRUNCATE, &h); }, PL_ERROR_INVALID_PARAMETER},
      {"write-open, no handle",
       [&] { return PL_FileOpenWrite(f, "file.dat", PL_WRITE_TRUNCATE, nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"write-open a device", [&] { return PL_FileOpenWrite(f, "lpt1", PL_WRITE_APPEND, &h); }, PL_ERROR_FILE_NOT_FOUND},
      {"rename, no folder", [&] { return PL_FileRename(nullptr, "file.dat", "b.dat"); }, PL_ERROR_INVALID_PARAMETER},
      {"rename, no source", [&] { return PL_FileRename(f, nullptr, "b.dat"); }, PL_ERROR_INVALID_PARAMETER},
      {"rename, no target", [&] { return PL_FileRename(f, "file.dat", nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"rename a device", [&] { return PL_FileRename(f, "aux", "b.dat"); }, PL_ERROR_FILE_NOT_FOUND},
      {"rename onto a device", [&] { return PL_FileRename(f, "file.dat", "Com3.dat"); }, PL_ERROR_ACCESS_DENIED},
      {"rename a device onto a device", [&] { return PL_FileRename(f, "prn", "nul"); }, PL_ERROR_FILE_NOT_FOUND},
      {"delete, no folder", [&] { return PL_FileDelete(nullptr, "file.dat"); }, PL_ERROR_INVALID_PARAMETER},
      {"delete, no name", [&] { return PL_FileDelete(f, nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"delete a device", [&] { return PL_FileDelete(f, "CONIN$"); }, PL_ERROR_FILE_NOT_FOUND},
      {"list, no folder", [&] { return PL_FolderList(nullptr, none, nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"list, no callback", [&] { return PL_FolderList(f, nullptr, nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"make, no folder", [&] { return PL_FolderCreate(nullptr); }, PL_ERROR_INVALID_PARAMETER},
      {"sync, no folder", [&] { return PL_FolderSync(nullptr); }, PL_ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // The rows call the layer directly, not through OpenRead or OpenWrite, so nothing resets h: it
    // must still be the null it began with.
    EXPECT_EQ(h, nullptr) << c.what;
  }
  EXPECT_EQ(List(Folder()), std::vector<std::string>{"file.dat"});
  // Some of the refused truncating opens named this file: had one reached the disk, the content
  // would be gone.
  EXPECT_EQ(Get("file.dat"), "x");
}

TEST_F(FilesTest, ListingHasTheFilesInUpperCaseOrder) {
  uint32_t error = 1;
  EXPECT_TRUE(List(Folder(), &error).empty());
  EXPECT_EQ(error, 0u);
  for (const char* name : {"b.dat", "A.dat", "c~.dat", "README"}) Put(name, "x");
  // Only files are listed: Sub/ is missing from the expected names, and stays on disk, unlisted,
  // when the files are deleted below.
  ASSERT_EQ(PL_FolderCreate((std::string(Folder()) + "Sub/").c_str()), 0u);
  // Compared in upper case, b.dat comes before README; by plain byte values README would come
  // second, since capitals sort before small letters.
  EXPECT_EQ(List(Folder()), (std::vector<std::string>{"A.dat", "b.dat", "c~.dat", "README"}));
  // The names are collected first: the callback may delete them.
  const std::string folder = Folder();
  std::vector<uint32_t> deleted;
  // The callback is a plain function pointer and cannot capture, so what it needs travels through
  // the user pointer.
  struct Ctx {
    const std::string* folder;
    std::vector<uint32_t>* deleted;
  } ctx{&folder, &deleted};
  EXPECT_EQ(PL_FolderList(
                Folder(),
                [](const char* name, void* user) {
                  Ctx* c = static_cast<Ctx*>(user);
                  c->deleted->push_back(PL_FileDelete(c->folder->c_str(), name));
                },
                &ctx),
            0u);
  // Four zeros: each file was reported once and its deletion succeeded, so deleting one did not
  // make the listing skip or repeat another.
  EXPECT_EQ(deleted, (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(List(Folder()).empty());
}

#ifndef _WIN32
// Drive C: is ZADS_DRIVE_C, read on every call, else the executable's
// folder; the store folder is ZADS_STORE_FOLDER, else beside the executable. (The Win32 backend's
// folders are Windows paths and drive C: is the machine's own:
// Win32Paths.TheEngineFoldersAreWindowsPaths.)
TEST_F(FilesTest, TheEngineFoldersFollowTheEnvironmentAndTheExecutable) {
  // ZADS_STORE_FOLDER has to be unset when the test starts, or the first store folder below would
  // not be the one beside the executable. Environment settings belong to the whole process, so the
  // test removes its own after use.
  char folder[4096];
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof folder));
  // Ends in a slash already: names are appended to it directly.
  const std::string exe = folder;
  char out[4096];
  ASSERT_TRUE(PL_StoreFolderOf("ZormADSPath", out, sizeof out));
  EXPECT_EQ(std::string(out), exe + "ZormADSPath/");
  // Too small on purpose: ZormADSPath/ alone needs 13 bytes with its terminating zero. The call
  // then reports false.
  char small[8];
  EXPECT_FALSE(PL_StoreFolderOf("ZormADSPath", small, sizeof small));

  // ZADS_STORE_FOLDER names the store folder itself, with or without its
  // slash; empty is unset
  zads_test::TempDir other;
  const std::pair<std::string, std::string> stores[] = {
      {other.path(), other.path() + "/"},
      {other.path() + "/", other.path() + "/"},
      {"", exe + "ZormADSPath/"},
  };
  for (const auto& [setting, expected] : stores) {
    // The last setting is an empty string, set and not removed: it has to give the same default as
    // no variable.
    setenv("ZADS_STORE_FOLDER", setting.c_str(), 1);
    ASSERT_TRUE(PL_StoreFolderOf("ZormADSPath", out, sizeof out)) << setting;
    EXPECT_EQ(std::string(out), expected) << setting;
  }
  setenv("ZADS_STORE_FOLDER", other.path().c_str(), 1);
  EXPECT_FALSE(PL_StoreFolderOf("ZormADSPath", small, sizeof small));
  unsetenv("ZADS_STORE_FOLDER");
  ASSERT_TRUE(PL_StoreFolderOf("ZormADSPath", out, sizeof out));
  EXPECT_EQ(std::string(out), exe + "ZormADSPath/");


  // Replaces the fixture's setting. Folder() is unaffected: it keeps the path that SetUp read.
  setenv("ZADS_DRIVE_C", other.path().c_str(), 1);
  ASSERT_TRUE(PL_LogFolder(out, sizeof out));
  EXPECT_EQ(std::string(out), other.path() + "/");
  setenv("ZADS_DRIVE_C", (other.path() + "/").c_str(), 1);
  ASSERT_TRUE(PL_LogFolder(out, sizeof out));
  EXPECT_EQ(std::string(out), other.path() + "/");
  EXPECT_FALSE(PL_LogFolder(small, sizeof small));
  unsetenv("ZADS_DRIVE_C");
  ASSERT_TRUE(PL_LogFolder(out, sizeof out));
  EXPECT_EQ(std::string(out), exe);
  // the fixture restores the variable it set
}
#endif  // _WIN32

}  // namespace
