// Folder listings: "." and ".." first, attributes, patterns, the end.
#include <vector>

#include "files_fixture.h"

namespace {

// Checks folder searches through PL_FindFirstFile and PL_FindNextFile. The List helper runs a
// search from first entry to end and returns names with attributes, which the tests compare with
// exact, ordered lists. The last test steps by hand instead, because it changes the folder between
// two steps.
struct Entry {
  std::string name;
  uint32_t attributes;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.name << "/" << std::hex << e.attributes; }

// The whole listing of a pattern; *error holds FindFirstFile's result.
std::vector<Entry> List(const std::string& pattern, uint32_t* error) {
  std::vector<Entry> entries;
  PL_FIND_DATA data;
  PL_HANDLE h = nullptr;
  *error = PL_FindFirstFile(pattern.c_str(), &data, &h);
  // A failed search has no handle to close, so the end-of-listing checks below are skipped.
  if (*error != 0) return entries;
  constexpr int kMaxEntries = 1000;
  uint32_t next = 0;
  // The first call has already filled data, so each round stores before it asks for the next
  // entry. The cap ends a listing that would never finish, and the check for 18 then fails.
  for (int i = 0; i < kMaxEntries && next == 0; ++i) {
    entries.push_back({data.fileName, data.attributes});
    next = PL_FindNextFile(h, &data);
  }
  EXPECT_EQ(next, 18u) << "the end of a listing";
  // Asking again past the end gives 18 again, and a second close finds the handle gone.
  EXPECT_EQ(PL_FindNextFile(h, &data), 18u);
  EXPECT_EQ(PL_FindClose(h), 0u);
  EXPECT_EQ(PL_FindClose(h), 6u);
  return entries;
}

constexpr uint32_t D = PL_FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t F = PL_FILE_ATTRIBUTE_NORMAL;

TEST_F(FilesTest, EmptyFolderListsDotsOnly) {
  ASSERT_EQ(PL_CreateDirectory(Win("empty").c_str()), 0u);
  for (const char* pattern : {"empty\\*.*", "empty\\*", "EMPTY\\*"}) {
    // Starts at 1 so that the 0 expected below must come from List.
    uint32_t error = 1;
    EXPECT_EQ(List(Win(pattern), &error), (std::vector<Entry>{{".", D}, {"..", D}})) << pattern;
    EXPECT_EQ(error, 0u);
  }
}

TEST_F(FilesTest, ListingStartsWithDotsThenSortedEntries) {
  Put("store/Summer.dat", "s");
  Put("store/spring.dat", "s");
  Put("store/README", "r");
  Put("store/Autumn~.dat", "a");
  Put("store/_x.dat", "u");  // '_' sorts after the letters, as in upper case
  ASSERT_EQ(PL_CreateDirectory(Win("store\\Sub").c_str()), 0u);
  uint32_t error = 1;
  // Folders and files are sorted together by upper-case name: SPRING, SUB, SUMMER.
  const std::vector<Entry> all = {{".", D},          {"..", D},         {"Autumn~.dat", F},
                                  {"README", F},     {"spring.dat", F}, {"Sub", D},
                                  {"Summer.dat", F}, {"_x.dat", F}};
  EXPECT_EQ(List(Win("store\\*.*"), &error), all);
  EXPECT_EQ(error, 0u);
}

TEST_F(FilesTest, PatternsMatchLikeWindows) {
  Put("p/a.dat", "");
  Put("p/B.DAT", "");
  Put("p/ab~.dat", "");
  Put("p/abc", "");
  Put("p/x.data", "");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;  // after "." and ".." where they match
  };
  // Names are in listing order: for "a*", '.' sorts before 'B', and in the third place 'C' sorts
  // before '~', giving a.dat, abc, ab~.dat.
  const Case cases[] = {
      {"*.dat", {"a.dat", "ab~.dat", "B.DAT"}},
      {"?.dat", {"a.dat", "B.DAT"}},
      {"a*", {"a.dat", "abc", "ab~.dat"}},
      {"abc.*", {"abc"}},  // ".*" also matches a name without a dot
      {"*~.dat", {"ab~.dat"}},
      {"*.DATA", {"x.data"}},
      {"b.dat", {"B.DAT"}},  // no wildcard: the entry itself, spelt as on disk
  };
  for (const Case& c : cases) {
    uint32_t error = 1;
    std::vector<Entry> got = List(Win(std::string("p\\") + c.pattern), &error);
    std::vector<Entry> want;
    for (const std::string& name : c.names) want.push_back({name, F});
    EXPECT_EQ(got, want) << c.pattern;
    EXPECT_EQ(error, 0u) << c.pattern;
  }
  uint32_t error = 0;
  EXPECT_TRUE(List(Win("p\\*.txt"), &error).empty());
  EXPECT_EQ(error, 2u);
  EXPECT_TRUE(List(Win("p\\missing.dat"), &error).empty());
  EXPECT_EQ(error, 2u);
  // Without a wildcard the folder is one entry, with no dots and none of its contents.
  EXPECT_EQ(List(Win("p"), &error), (std::vector<Entry>{{"p", D}})) << "the folder itself";
}

TEST_F(FilesTest, ListingIsASnapshot) {
  Put("s/one.dat", "");
  Put("s/two.dat", "");
  PL_FIND_DATA data;
  PL_HANDLE h = nullptr;
  ASSERT_EQ(PL_FindFirstFile(Win("s\\*.dat").c_str(), &data, &h), 0u);
  EXPECT_STREQ(data.fileName, "one.dat");
  ASSERT_EQ(PL_DeleteFile(Win("s\\two.dat").c_str()), 0u);
  // THREE sorts between ONE and TWO, so a search that read the disk at each step would return it
  // next; instead the deleted two.dat still comes.
  Put("s/three.dat", "");
  ASSERT_EQ(PL_FindNextFile(h, &data), 0u);
  EXPECT_STREQ(data.fileName, "two.dat");
  EXPECT_EQ(PL_FindNextFile(h, &data), 18u);
  EXPECT_EQ(PL_CloseHandle(h), 0u) << "a find handle also closes with PL_CloseHandle";
}

}  // namespace
