// Names in the café's code page (GBK): a lead byte 0x81-0xFE and the byte
// after it are one character, so an ASCII letter in that trail position is
// not folded. The helper and the POSIX backend's use of it.
#include <cstring>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/names.h"

namespace {

struct Pair {
  const char* a;
  const char* b;
  bool same;
};

TEST(GbkNames, CaseIsFoldedForCharactersNotForTrailBytes) {
  const Pair cases[] = {
      {"Spring", "SPRING", true},
      {"\x81" "a", "\x81" "A", false},        // two different characters
      {"\x81\x81" "a", "\x81\x81" "A", true},   // one character, then a letter
      {"a\x81", "A\x81", true},               // a letter, then a lone lead byte
      {"\xb9\xe3" "x", "\xb9\xe3" "X", true},
      {"x\xb9" "a", "X\xb9" "A", false},
      {"ab", "abc", false},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.same, PL_NameEquals(c.a, c.b));
    EXPECT_EQ(c.same, PL_NameEquals(c.b, c.a));
  }
  // Compared within a limit: names equal in their first bytes.
  EXPECT_TRUE(PL_NameEquals("abcX", "ABCY", 3));
  EXPECT_FALSE(PL_NameEquals("\x81" "aX", "\x81" "AX", 3));
  // Ordered by the upper-case form, bytes unsigned.
  EXPECT_LT(PL_NameCompare("a", "B"), 0);
  EXPECT_LT(PL_NameCompare("Z", "\x81" "a"), 0);
  EXPECT_LT(PL_NameCompare("\x81" "A", "\x81" "a"), 0);

  char upper[] = "ab\x81" "a\x81\x81" "c";
  PL_NameToUpper(upper, sizeof upper - 1);
  EXPECT_STREQ("AB\x81" "a\x81\x81" "C", upper);
}

TEST(GbkNames, LoneLeadByteAtTheEnd) {
  const std::pair<const char*, bool> cases[] = {
      {"abc", false},          {"ab\x81", true},           {"\x81", true},
      {"\x81\x81", false},     {"\x81\x81\x81", true},     {"a\x81" "b", false},
  };
  for (const auto& [name, lone] : cases) {
    EXPECT_EQ(lone, PL_NameEndsInLeadByte(name, std::strlen(name))) << name;
  }
}

TEST(GbkNames, DeviceNamesAndForbiddenBytes) {
  for (const char* name : {"CON", "nul.x", "con ", "LPT9.txt", "com1", "Aux", "conin$",
                           "CONOUT$.log"}) {
    EXPECT_TRUE(PL_NameIsDevice(name, std::strlen(name))) << name;
  }
  for (const char* name : {"COM10", "conout", "LPT0", "conx.y", "\x81" "CON", "CO\x81"}) {
    EXPECT_FALSE(PL_NameIsDevice(name, std::strlen(name))) << name;
  }
  for (int c : {'\\', '/', ':', '*', '?', '"', '<', '>', '|', '\t', '\x01'}) {
    EXPECT_TRUE(PL_NameIsForbiddenByte(static_cast<unsigned char>(c))) << c;
  }
  for (int c : {int{'a'}, int{'~'}, int{' '}, int{'.'}, int{'$'}, 0x81, 0xFE, 0xFF, 0x7F}) {
    EXPECT_FALSE(PL_NameIsForbiddenByte(static_cast<unsigned char>(c))) << c;
  }
}

// The backend finds a file under another case of its name, but never under
// another character.
TEST_F(FilesTest, CaseVariantsOfGbkNamesAreSeparateFiles) {
#ifdef _WIN32
  // Windows reads the bytes in the system's code page: only in GBK's (the
  // café server's) are they these characters.
  if (GetACP() != 936) GTEST_SKIP() << "the system code page is " << GetACP() << ", not 936";
#endif
  Put("\x81" "a.dat", "lower");
  Put("\x81\x81" "b.dat", "pair");
  PL_HANDLE h = nullptr;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, OpenWrite("\x81" "A.dat", PL_WRITE_EXISTING, &h));
  ASSERT_EQ(0u, OpenWrite("\x81\x81" "B.DAT", PL_WRITE_EXISTING, &h));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  ASSERT_EQ(0u, OpenWrite("\x81" "A.dat", PL_WRITE_TRUNCATE, &h));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  EXPECT_EQ("lower", Get("\x81" "a.dat"));
  EXPECT_TRUE(Exists("\x81" "A.dat"));
  // Listed in upper-case order.
  EXPECT_EQ((std::vector<std::string>{"\x81" "A.dat", "\x81" "a.dat", "\x81\x81" "b.dat"}),
            List(Folder()));
}

}  // namespace
