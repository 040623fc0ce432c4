// Version catalogue: replace by name ignoring case, holes and rowCount, the
// full catalogue, the zero pair, and the package versions that outlive a
// clear and a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/catalogue.h"

namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, AVM_Initialize()); }
  void TearDown() override {
    PL_TestFault_Reset();
    AVM_Uninitialize();
  }
  // Names of the listed rows, in order.
  static std::vector<std::string> Names() {
    std::vector<AdCatalogueEntry> rows(kCatalogueRows);
    uint32_t count = 0;
    EXPECT_EQ(0u, AVM_GetAdVersions(rows.data(), &count));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(rows[i].name);
    return names;
  }
  static AdCatalogueEntry Only() {
    std::vector<AdCatalogueEntry> rows(kCatalogueRows);
    uint32_t count = 0;
    AVM_GetAdVersions(rows.data(), &count);
    EXPECT_EQ(1u, count);
    return rows[0];
  }
};

TEST_F(CatalogueTest, SetReplacesTheRowOfTheSameNameIgnoringCase) {
  EXPECT_EQ(0u, AVM_SetAdVersion("Spring", {0, 1}));
  EXPECT_EQ(1u, AdCatalogue.rowCount);
  EXPECT_EQ(0u, AVM_SetAdVersion("SPRING", {0, 2}));
  EXPECT_EQ(1u, AdCatalogue.rowCount);
  AdCatalogueEntry row = Only();
  EXPECT_STREQ("Spring", row.name);
  EXPECT_EQ(2u, row.version.high);
  EXPECT_EQ(0u, row.version.low);
}

// Case is folded by character: "\x81a" and "\x81A" are two GBK characters.
TEST_F(CatalogueTest, GbkNamesDifferingInATrailByteAreTwoRows) {
  AVM_SetAdVersion("\x81" "a", {0, 1});
  AVM_SetAdVersion("\x81" "A", {0, 2});
  AVM_SetAdVersion("\x81\x81" "a", {0, 3});
  AVM_SetAdVersion("\x81\x81" "A", {0, 4});  // one character, then a letter: the same name
  EXPECT_EQ((std::vector<std::string>{"\x81" "a", "\x81" "A", "\x81\x81" "a"}), Names());
  AVM_RemoveAdVersion("\x81" "A");
  EXPECT_EQ((std::vector<std::string>{"\x81" "a", "\x81\x81" "a"}), Names());
}

TEST_F(CatalogueTest, RemovalLeavesAHoleThatTheNextNameFills) {
  AVM_SetAdVersion("A", {1, 0});
  AVM_SetAdVersion("B", {2, 0});
  AVM_SetAdVersion("C", {3, 0});
  AVM_RemoveAdVersion("a");
  EXPECT_EQ(3u, AdCatalogue.rowCount);
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), Names());
  AVM_SetAdVersion("D", {4, 0});
  EXPECT_EQ(3u, AdCatalogue.rowCount);
  EXPECT_EQ((std::vector<std::string>{"D", "B", "C"}), Names());
  AVM_RemoveAdVersion("nothing");
  EXPECT_EQ(3u, Names().size());
}

TEST_F(CatalogueTest, FullCatalogueStoresNoNewNameButStillReplaces) {
  for (uint32_t i = 0; i < kCatalogueRows; ++i) {
    ASSERT_EQ(0u, AVM_SetAdVersion(("ad" + std::to_string(i)).c_str(), {1, 1}));
  }
  EXPECT_EQ(0u, AVM_SetAdVersion("onemore", {1, 1}));
  std::vector<std::string> names = Names();
  ASSERT_EQ(kCatalogueRows, names.size());
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "onemore"));
  AVM_SetAdVersion("AD7", {9, 9});
  EXPECT_EQ(9u, AdCatalogue.rows[7].version.high);
}

TEST_F(CatalogueTest, ZeroPairFreesTheRow) {
  AVM_SetAdVersion("Spring", {0, 1});
  AVM_SetAdVersion("Spring", {0, 0});
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(1u, AdCatalogue.rowCount);
  // A zero pair for a new name takes a row that is free again at once.
  AVM_SetAdVersion("Summer", {0, 0});
  EXPECT_TRUE(Names().empty());
  AVM_SetAdVersion("Autumn", {0, 3});
  EXPECT_EQ((std::vector<std::string>{"Autumn"}), Names());
  EXPECT_EQ(1u, AdCatalogue.rowCount);
}

TEST_F(CatalogueTest, PackageVersionsOutliveClearAndRestart) {
  AVM_SetClnPakVersion({7, 2});
  AVM_SetSrvPakVersion({3, 1});
  AVM_SetAdVersion("Spring", {0, 1});
  AVM_ClearAdVersions();
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(0u, AdCatalogue.rowCount);
  AVM_Uninitialize();
  ASSERT_EQ(0u, AVM_Initialize());
  VersionPair cln{}, srv{};
  EXPECT_EQ(0u, AVM_GetClnPakVersion(&cln));
  EXPECT_EQ(0u, AVM_GetSrvPakVersion(&srv));
  EXPECT_EQ(7u, cln.low);
  EXPECT_EQ(2u, cln.high);
  EXPECT_EQ(3u, srv.low);
  EXPECT_EQ(1u, srv.high);
  AVM_SetClnPakVersion({0, 0});
  AVM_SetSrvPakVersion({0, 0});
}

TEST_F(CatalogueTest, FailedAllocationIs122) {
  AVM_Uninitialize();
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(122u, AVM_Initialize());
  EXPECT_EQ(nullptr, AdCatalogue.rows);
  PL_TestFault_Reset();
  ASSERT_EQ(0u, AVM_Initialize());
}

}  // namespace
