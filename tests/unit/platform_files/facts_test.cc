// A file's size and last write by folder and name, read without opening it:
// the status view's look at the store, which must never hold a file that a
// commit's rename or a delete is about to meet.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <string>

#include "files_fixture.h"

namespace {

void SetLastWrite(const std::string& folder, const std::string& native,
                  int64_t seconds) {
#ifdef _WIN32
  (void)native;
  HANDLE file = CreateFileA((folder + "f.dat").c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const uint64_t ticks = (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull;
  FILETIME set{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &set));
  CloseHandle(file);
#else
  (void)folder;
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
#endif
}

TEST_F(FilesTest, FactsOfAFileByNameInAnyCaseAndTheErrorsOfOneMissing) {
  Put("f.dat", std::string(50, 'x'));
  SetLastWrite(Folder(), Native("f.dat"), 1700000000);
  ASSERT_EQ(PL_FolderCreate((std::string(Folder()) + "dir/").c_str()), 0u);
  const std::string missingFolder = std::string(Folder()) + "nowhere/";
  struct Case {
    std::string folder, name;
    uint32_t error;
  };
  const Case cases[] = {
      {Folder(), "f.dat", 0},
      {Folder(), "F.DAT", 0},  // one file in any case, as every file call
      {Folder(), "g.dat", 2},
      {Folder(), "dir", 2},    // a folder has no facts of a file
      {Folder(), "NUL", 2},    // a device is never looked at
      {missingFolder, "f.dat", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + c.name);
    PL_FileFacts facts{7, 7};
    EXPECT_EQ(PL_FileFactsOf(c.folder.c_str(), c.name.c_str(), &facts), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(facts.size, 50u);
    EXPECT_EQ(facts.lastWrite, 1700000000u);
  }
}

TEST_F(FilesTest, FactsHoldNothingAndSeeAFileAWriterHasOpen) {
  // A writer shares reading only, and no open shares deletion: a look that
  // opened the file would fail here, or make the rename below fail.
  PL_HANDLE writer = nullptr;
  ASSERT_EQ(OpenWrite("up~.dat", PL_WRITE_TRUNCATE, &writer), 0u);
  ASSERT_EQ(PL_FileWriteAt(writer, "0123456789", 10, 0), 0u);
  PL_FileFacts facts{};
  EXPECT_EQ(PL_FileFactsOf(Folder(), "up~.dat", &facts), 0u);
  EXPECT_EQ(facts.size, 10u);
  EXPECT_EQ(PL_CloseHandle(writer), 0u);
  EXPECT_EQ(PL_FileFactsOf(Folder(), "up~.dat", &facts), 0u);
  EXPECT_EQ(PL_FileRename(Folder(), "up~.dat", "up.dat"), 0u);
  EXPECT_EQ(PL_FileFactsOf(Folder(), "up~.dat", &facts), 2u);
  EXPECT_EQ(PL_FileFactsOf(Folder(), "up.dat", &facts), 0u);
  EXPECT_EQ(facts.size, 10u);
}

}  // namespace
