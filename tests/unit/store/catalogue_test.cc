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
  void SetUp() override { ASSERT_EQ(0u, catalogue_.Initialize()); }
  void TearDown() override {
    PL_TestFault_Reset();
    catalogue_.Uninitialize();
  }
  // Names of the listed rows, in order.
  std::vector<std::string> Names() const {
    std::vector<AdCatalogueEntry> rows(kCatalogueRows);
    uint32_t count = 0;
    EXPECT_EQ(0u, catalogue_.GetAdVersions(rows.data(), &count));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(rows[i].name);
    return names;
  }
  AdCatalogueEntry Only() const {
    std::vector<AdCatalogueEntry> rows(kCatalogueRows);
    uint32_t count = 0;
    catalogue_.GetAdVersions(rows.data(), &count);
    EXPECT_EQ(1u, count);
    return rows[0];
  }
  AdCatalogue catalogue_;
};

TEST_F(CatalogueTest, SetReplacesTheRowOfTheSameNameIgnoringCase) {
  EXPECT_EQ(0u, catalogue_.SetAdVersion("Spring", {0, 1}));
  EXPECT_EQ(1u, catalogue_.RowCount());
  EXPECT_EQ(0u, catalogue_.SetAdVersion("SPRING", {0, 2}));
  EXPECT_EQ(1u, catalogue_.RowCount());
  AdCatalogueEntry row = Only();
  EXPECT_STREQ("Spring", row.name);
  EXPECT_EQ(2u, row.version.high);
  EXPECT_EQ(0u, row.version.low);
}

// Case is folded by character: "\x81a" and "\x81A" are two GBK characters.
TEST_F(CatalogueTest, GbkNamesDifferingInATrailByteAreTwoRows) {
  catalogue_.SetAdVersion("\x81" "a", {0, 1});
  catalogue_.SetAdVersion("\x81" "A", {0, 2});
  catalogue_.SetAdVersion("\x81\x81" "a", {0, 3});
  catalogue_.SetAdVersion("\x81\x81" "A", {0, 4});  // one character, then a letter: the same name
  EXPECT_EQ((std::vector<std::string>{"\x81" "a", "\x81" "A", "\x81\x81" "a"}), Names());
  catalogue_.RemoveAdVersion("\x81" "A");
  EXPECT_EQ((std::vector<std::string>{"\x81" "a", "\x81\x81" "a"}), Names());
}

TEST_F(CatalogueTest, RemovalLeavesAHoleThatTheNextNameFills) {
  catalogue_.SetAdVersion("A", {1, 0});
  catalogue_.SetAdVersion("B", {2, 0});
  catalogue_.SetAdVersion("C", {3, 0});
  catalogue_.RemoveAdVersion("a");
  EXPECT_EQ(3u, catalogue_.RowCount());
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), Names());
  catalogue_.SetAdVersion("D", {4, 0});
  EXPECT_EQ(3u, catalogue_.RowCount());
  EXPECT_EQ((std::vector<std::string>{"D", "B", "C"}), Names());
  catalogue_.RemoveAdVersion("nothing");
  EXPECT_EQ(3u, Names().size());
}

TEST_F(CatalogueTest, FullCatalogueStoresNoNewNameButStillReplaces) {
  for (uint32_t i = 0; i < kCatalogueRows; ++i) {
    ASSERT_EQ(0u, catalogue_.SetAdVersion(("ad" + std::to_string(i)).c_str(), {1, 1}));
  }
  EXPECT_EQ(0u, catalogue_.SetAdVersion("onemore", {1, 1}));
  std::vector<std::string> names = Names();
  ASSERT_EQ(kCatalogueRows, names.size());
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "onemore"));
  catalogue_.SetAdVersion("AD7", {9, 9});
  EXPECT_EQ(9u, catalogue_.RowAt(7).version.high);
}

// A commit that found the catalogue full left no trace: a row freed later
// goes to the next new name, and the dropped ad stays unlisted until it is
// committed again.
TEST_F(CatalogueTest, ARowFreedInAFullCatalogueGoesToTheNextNewName) {
  for (uint32_t i = 0; i < kCatalogueRows; ++i) {
    ASSERT_EQ(0u, catalogue_.SetAdVersion(("ad" + std::to_string(i)).c_str(), {1, 1}));
  }
  catalogue_.SetAdVersion("dropped", {1, 1});
  catalogue_.RemoveAdVersion("ad3");
  std::vector<std::string> names = Names();
  EXPECT_EQ(kCatalogueRows - 1, names.size());
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "dropped"));
  catalogue_.SetAdVersion("next", {1, 1});
  EXPECT_EQ(std::string("next"), catalogue_.RowAt(3).name);
  catalogue_.SetAdVersion("dropped", {1, 1});  // full again
  names = Names();
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "dropped"));
}

TEST_F(CatalogueTest, ZeroPairFreesTheRow) {
  catalogue_.SetAdVersion("Spring", {0, 1});
  catalogue_.SetAdVersion("Spring", {0, 0});
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(1u, catalogue_.RowCount());
  // A zero pair for a new name takes a row that is free again at once.
  catalogue_.SetAdVersion("Summer", {0, 0});
  EXPECT_TRUE(Names().empty());
  catalogue_.SetAdVersion("Autumn", {0, 3});
  EXPECT_EQ((std::vector<std::string>{"Autumn"}), Names());
  EXPECT_EQ(1u, catalogue_.RowCount());
}

TEST_F(CatalogueTest, PackageVersionsOutliveClearAndRestart) {
  catalogue_.SetClnPakVersion({7, 2});
  catalogue_.SetSrvPakVersion({3, 1});
  catalogue_.SetAdVersion("Spring", {0, 1});
  catalogue_.ClearAdVersions();
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(0u, catalogue_.RowCount());
  catalogue_.Uninitialize();
  ASSERT_EQ(0u, catalogue_.Initialize());
  VersionPair cln{}, srv{};
  EXPECT_EQ(0u, catalogue_.GetClnPakVersion(&cln));
  EXPECT_EQ(0u, catalogue_.GetSrvPakVersion(&srv));
  EXPECT_EQ(7u, cln.low);
  EXPECT_EQ(2u, cln.high);
  EXPECT_EQ(3u, srv.low);
  EXPECT_EQ(1u, srv.high);
  catalogue_.SetClnPakVersion({0, 0});
  catalogue_.SetSrvPakVersion({0, 0});
}

TEST_F(CatalogueTest, FailedAllocationIsInsufficientBuffer) {
  catalogue_.Uninitialize();
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(PL_ERROR_INSUFFICIENT_BUFFER, catalogue_.Initialize());
  EXPECT_FALSE(catalogue_.HasRows());
  PL_TestFault_Reset();
  ASSERT_EQ(0u, catalogue_.Initialize());
}

}  // namespace
