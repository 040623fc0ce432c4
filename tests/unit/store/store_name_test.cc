// Store names: which names are plain store names, and that every operation
// taking a name refuses the others with 123 without touching a file.
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.h"

namespace {

using store_test::StoreTest;

const char* const kRefused[] = {
    "..\\x", "a\\b", "a/b", "D:x", ".", "..", "CON", "nul.x", "con ", "LPT9.txt",
    "com1", "Aux", "con.x.y", "PRN.dat", "", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b",
    "tab\there", "01234567890123456789012345678901",  // 32 characters
    "conin$", "CONOUT$.x",
    ("\x81\x5c" "CON"),  // a backslash as the trail byte of a GBK character
    "\x81/x",           // so is a slash
    "ab\x81",           // ends inside a character
    "Spring~",           // its file would be an upload's temporary file
    "SPRING~1", "~Spring", "a~b",  // short (8.3) names, or like them
    ("\x81~" "x"),       // a tilde as the trail byte of a GBK character
};
const char* const kAccepted[] = {
    "Spring", "ClnUpdatePak", "COM10", "conout", "LPT0", "a.b", "conx.y", "x y",
    "0123456789012345678901234567890",  // 31 characters
    "\xb9\xe3\xb8\xe6",                 // GBK bytes
    "\x81\x81", ("\x81" "a"),
};

TEST(StoreName, RefusesWhatIsNotAPlainFileName) {
  for (const char* name : kRefused) EXPECT_FALSE(FDM_IsStoreName(name, 32)) << name;
  for (const char* name : kAccepted) EXPECT_TRUE(FDM_IsStoreName(name, 32)) << name;
}

TEST(StoreName, NameMustEndWithinItsField) {
  char field[32];
  std::memset(field, 'a', sizeof field);  // no terminator in 32 bytes
  EXPECT_FALSE(FDM_IsStoreName(field, sizeof field));
  field[10] = '\0';
  EXPECT_TRUE(FDM_IsStoreName(field, sizeof field));
  EXPECT_FALSE(FDM_IsStoreName(field, 10));  // terminator just outside
  EXPECT_TRUE(FDM_IsStoreName(field, 11));
  EXPECT_FALSE(FDM_IsStoreName(nullptr, 32));
}

TEST_F(StoreTest, EveryNamedOperationRefusesWithoutTouchingFiles) {
  // A file that a refused name could otherwise reach by a path trick.
  Put("x.dat", "keep");
  for (const char* name : kRefused) {
    PL_HANDLE h = reinterpret_cast<PL_HANDLE>(0x1234);
    EXPECT_EQ(PL_ERROR_INVALID_NAME, FDM_OpenDownloadFile(zads_test::TestStore(), name, &h)) << name;
    EXPECT_EQ(PL_ERROR_INVALID_NAME, FDM_OpenUploadFile(zads_test::TestStore(), name, store_test::kOwner, &h)) << name;
    EXPECT_EQ(reinterpret_cast<PL_HANDLE>(0x1234), h) << name;
    EXPECT_EQ(PL_ERROR_INVALID_NAME, FDM_CommitUploadFile(zads_test::TestStore(), name, store_test::kOwner)) << name;
    EXPECT_EQ(0u, AVM_DeleteAdFile(zads_test::TestStore(), &catalogue_, name)) << name;
  }
  char unterminated[32];
  std::memset(unterminated, 'x', sizeof unterminated);
  PL_HANDLE h = nullptr;
  EXPECT_EQ(PL_ERROR_INVALID_NAME, FDM_OpenUploadFile(zads_test::TestStore(), unterminated, store_test::kOwner, &h));
  EXPECT_EQ(PL_ERROR_INVALID_NAME, FDM_CommitUploadFile(zads_test::TestStore(), unterminated, store_test::kOwner));

  EXPECT_EQ("keep", Contents("x.dat"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(zads_test::StoreDir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"x.dat"}, names);
}

// The packages' store names are store names (their commands open, commit
// and keep them) but never ad names, in any case; a name that only starts
// or ends like one is an ad's.
TEST(StoreName, AnAdNameIsNeverAPackageName) {
  for (const char* name : {"ClnUpdatePak", "clnupdatepak", "CLNUPDATEPAK", "SrvUpdatePak",
                           "srvupdatepak", "sRVuPDATEpAK"}) {
    EXPECT_TRUE(FDM_IsStoreName(name, 32)) << name;
    EXPECT_FALSE(FDM_IsAdName(name, 32)) << name;
    EXPECT_EQ(StoreNameFault::kPackageName, FDM_AdNameFault(name, 32)) << name;
  }
  for (const char* name : {"ClnUpdatePak2", "ClnUpdatePa", "XSrvUpdatePak", "ClnUpdatePak.x",
                           "Spring"}) {
    EXPECT_TRUE(FDM_IsAdName(name, 32)) << name;
  }
  for (const char* name : kRefused) EXPECT_FALSE(FDM_IsAdName(name, 32)) << name;
  // The store rule comes first: its fault is the one reported.
  EXPECT_EQ(StoreNameFault::kDevice, FDM_AdNameFault("CON", 32));
}

TEST_F(StoreTest, DeleteOfAnAdNeverRemovesAPackage) {
  Put("ClnUpdatePak.dat", "client");
  Put("SrvUpdatePak.dat", "server");
  for (const char* name : {"ClnUpdatePak", "clnupdatepak", "SRVUPDATEPAK"}) {
    EXPECT_EQ(0u, AVM_DeleteAdFile(zads_test::TestStore(), &catalogue_, name)) << name;
  }
  EXPECT_EQ("client", Contents("ClnUpdatePak.dat"));
  EXPECT_EQ("server", Contents("SrvUpdatePak.dat"));
}

TEST_F(StoreTest, RefusedNameIsNotEnteredInTheCatalogue) {
  EXPECT_EQ(0u, catalogue_.SetAdVersion("01234567890123456789012345678901", {1, 1}));
  EXPECT_EQ(0u, catalogue_.SetAdVersion("a/b", {1, 1}));
  EXPECT_EQ(0u, catalogue_.SetAdVersion("clnUpdatePak", {1, 1}));
  EXPECT_TRUE(Listing().empty());
  EXPECT_EQ(0u, catalogue_.RowCount());
}

}  // namespace
