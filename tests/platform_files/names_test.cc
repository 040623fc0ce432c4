// The Windows namespace: drives, case-insensitive names and device names.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "files_fixture.h"

namespace {

// Names in a native folder, as on disk.
std::set<std::string> Listing(const std::string& folder) {
  // A set, so comparisons do not depend on the order in which the directory is read. Subfolders
  // are named but not entered.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string ReadAllOf(PL_HANDLE h) {
  // Enough for the short texts of these tests: one read takes at most 64 bytes, and the returned
  // count, not a terminator, sets the length.
  char buffer[64];
  uint32_t n = 0;
  EXPECT_EQ(PL_ReadFile(h, buffer, sizeof buffer, &n, nullptr), 0u);
  return std::string(buffer, n);
}

std::string ToNative(const std::string& win) {
  char native[4096];
  // A refusal becomes a text that no absolute path equals, so tests can check it with EXPECT_EQ
  // like any result.
  if (!PL_ToNativePath(win.c_str(), native, sizeof native)) return "<none>";
  return native;
}

std::string WindowsFromNative(const std::string& native) {
  // The native path must be absolute, as its leading '/' becomes the root: "/a/b" gives "Z:\a\b".
  std::string win = "Z:";
  for (char c : native) win += (c == '/') ? '\\' : c;
  return win;
}

TEST_F(FilesTest, OpenFindsANameThatDiffersInCase) {
  Put("Store/Spring.dat", "abc");
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("STORE\\SPRING.dat"), kRW, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  EXPECT_EQ(ReadAllOf(h), "abc");
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  // Folder and file are each matched without regard to case, and the path comes back in the
  // spelling on disk, not the one asked for.
  EXPECT_EQ(ToNative(Win("store\\spring.DAT")), Native("Store/Spring.dat"));
}

TEST_F(FilesTest, OnlyOneCaseVariantEverExists) {
  Put("Spring.dat", "old");
  Put("Spring~.dat", "new");
  // replace through another case: the old entry's name stays
  EXPECT_EQ(PL_MoveFileEx(Win("SPRING~.dat").c_str(), Win("SPRING.dat").c_str(),
                          PL_MOVEFILE_REPLACE_EXISTING),
            0u);
  // The full listing shows both halves of the move: the source entry is gone, and no second
  // spelling of the target was made.
  EXPECT_EQ(Listing(Native("")), std::set<std::string>{"Spring.dat"});
  EXPECT_EQ(Get("Spring.dat"), "new");
  // a case-only rename succeeds and changes nothing
  EXPECT_EQ(PL_MoveFileEx(Win("spring.dat").c_str(), Win("SpRiNg.dat").c_str(), 0), 0u);
  // PL_MoveFileEx keeps the old spelling here, whereas PL_FileRename, tested with the folder
  // calls, does take on the new case.
  EXPECT_EQ(Listing(Native("")), std::set<std::string>{"Spring.dat"});
  // CREATE_ALWAYS in another case truncates the existing entry
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(Win("SPRING.DAT"), kRW, kShareRW, PL_CREATE_ALWAYS, &h), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_EQ(Listing(Native("")), std::set<std::string>{"Spring.dat"});
  // Empty, so the open reached the old entry and truncated it instead of making another.
  EXPECT_EQ(Get("Spring.dat"), "");
  // a new file takes the case it is given
  ASSERT_EQ(Open(Win("NewFile.DAT"), kRW, kShareRW, PL_CREATE_NEW, &h), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_TRUE(Exists("NewFile.DAT"));
  // delete through another case
  EXPECT_EQ(PL_DeleteFile(Win("newfile.dat").c_str()), 0u);
  EXPECT_FALSE(Exists("NewFile.DAT"));
}

TEST_F(FilesTest, DeviceNamesNeverReachTheDisk) {
  ASSERT_EQ(PL_CreateDirectory(Win("dir").c_str()), 0u);
  // The part before the first dot decides, in any case and without trailing spaces, so "nul.x.dat"
  // and "con .dat" are devices too. CREATE_ALWAYS would create any ordinary name, which makes the
  // refusal with 2 telling.
  const char* reserved[] = {"nul.dat", "NUL",      "nul.x.dat", "COM1.dat", "com1",
                            "AUX.dat", "PRN.dat",  "LPT1.dat",  "lpt9",     "CON.dat",
                            "con",     "con .dat", "CONIN$"};
  for (const char* name : reserved) {
    SCOPED_TRACE(name);
    PL_HANDLE h = nullptr;
    EXPECT_EQ(Open(Win(std::string("dir\\") + name), kRW, kShareRW, PL_CREATE_ALWAYS, &h), 2u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(PL_DeleteFile(Win(std::string("dir\\") + name).c_str()), 2u);
  }
  EXPECT_TRUE(Listing(Native("dir")).empty());

  // Near misses that must stay usable: only one digit from 1 to 9 may follow COM or LPT, CONOUT
  // needs its '$', and a longer word such as "nully" is no device.
  const char* ordinary[] = {"COM10.dat", "conout.dat", "com0.dat", "nully.dat", "lpt.dat"};
  for (const char* name : ordinary) {
    SCOPED_TRACE(name);
    PL_HANDLE h = nullptr;
    ASSERT_EQ(Open(Win(std::string("dir\\") + name), kRW, kShareRW, PL_CREATE_ALWAYS, &h), 0u);
    EXPECT_EQ(PL_CloseHandle(h), 0u);
    EXPECT_TRUE(Exists(std::string("dir/") + name));
  }
}

TEST_F(FilesTest, DriveCFollowsTheEnvironmentOnEveryCall) {
  EXPECT_EQ(ToNative("C:\\zadslog.log"), Native("zadslog.log"));
  // The drive letter may be in either case and both separators are accepted, even mixed.
  EXPECT_EQ(ToNative("c:/a\\b.dat"), Native("a/b.dat"));

  zads_test::TempDir other;
  // Takes effect at once, for path conversion and for opens alike; a value remembered from the
  // calls above would still lead to the fixture's folder.
  setenv("ZADS_DRIVE_C", other.path().c_str(), 1);
  EXPECT_EQ(ToNative("C:\\zadslog.log"), other.path() + "/zadslog.log");
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open("C:\\moved.dat", kRW, kShareRW, PL_CREATE_NEW, &h), 0u);
  EXPECT_EQ(PL_CloseHandle(h), 0u);
  EXPECT_TRUE(zads_test::FileExists(other.path() + "/moved.dat"));

  // unset: the folder of the executable
  unsetenv("ZADS_DRIVE_C");
  char folder[4096];
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof folder));
  // The executable's folder already ends in a separator, so the name follows directly.
  EXPECT_EQ(ToNative("C:\\x.dat"), std::string(folder) + "x.dat");
  // the fixture restores the variable it set
}

TEST_F(FilesTest, DriveZIsTheNativeRoot) {
  Put("z/file.dat", "zed");
  std::string win = WindowsFromNative(Native("z/file.dat"));
  EXPECT_EQ(ToNative(win), Native("z/file.dat"));
  PL_HANDLE h = nullptr;
  ASSERT_EQ(Open(win, PL_GENERIC_READ, kShareRW, PL_OPEN_EXISTING, &h), 0u);
  EXPECT_EQ(ReadAllOf(h), "zed");
  EXPECT_EQ(PL_CloseHandle(h), 0u);

  char back[4096];
  // Goes the other way and must give the same Z: path, which then leads back to the file: the two
  // conversions undo each other.
  ASSERT_TRUE(PL_FromNativePath(Native("z/file.dat").c_str(), back, sizeof back));
  EXPECT_EQ(std::string(back), win);
  EXPECT_EQ(ToNative(back), Native("z/file.dat"));
  // The bare root keeps its separator, so the result is not an empty path.
  EXPECT_EQ(ToNative("Z:\\"), "/");
}

TEST_F(FilesTest, NativePathRefusals) {
  char small[4];
  EXPECT_FALSE(PL_ToNativePath("relative\\x.dat", small, sizeof small)) << "no drive";
  EXPECT_FALSE(PL_ToNativePath("C:\\zadslog.log", small, sizeof small)) << "buffer too small";
  // The result would be "Z:\a\b\c", 8 characters and a terminator, so 4 bytes are refused rather
  // than filled with a cut path.
  EXPECT_FALSE(PL_FromNativePath("/a/b/c", small, sizeof small));
  // ToNative uses a 4096-byte buffer, so here the drive letter, not the size, is the reason.
  EXPECT_EQ(ToNative("Q:\\x"), "<none>") << "unknown drive";
}

}  // namespace
