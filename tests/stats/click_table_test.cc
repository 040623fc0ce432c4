// Click table: sums per ad in first-report order, the report count, the full
// table, ad id 0, the emptying fetch, and the report count across a restart.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"
#include "protocol/wire.h"
#include "stats/click_table.h"
#include "support/test_env.h"

namespace {

// The tests feed one ClickTable through AddClick and AddReport, then read it back with Fetch,
// which decodes the 16-byte wire rows into Row values so that whole results can be compared at
// once. A fetch also empties the table and zeroes the report count, so checks of RowCount, AdIdAt
// or EnumClicks on stored rows have to come before it. The last field of a Row counts the AddClick
// calls for that ad, while the separate report total counts AddReport calls.
struct Row {
  uint32_t id, clicks, shows, reports;
  bool operator==(const Row&) const = default;
};

class ClickTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, ADCM_Initialize());
    Fetch();  // start from no rows and no reports
  }
  void TearDown() override {
    PL_TestFault_Reset();
    Fetch();
    ADCM_Uninitialize();
  }
  // Fetches through the wire layout of the rows.
  std::vector<Row> Fetch(uint32_t* reports = nullptr) {
    std::vector<uint8_t> dest(kClickRows * 16 + 16, 0xEE);
    uint16_t n = 0xFFFF;
    uint32_t r = 0xFFFFFFFFu;
    ADCM_GetClickData(dest.data(), &n, &r);
    if (reports != nullptr) *reports = r;
    std::vector<Row> rows;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* p = dest.data() + i * 16;
      rows.push_back({wire::GetU32(p), wire::GetU32(p + 4), wire::GetU32(p + 8),
                      wire::GetU32(p + 12)});
    }
    EXPECT_EQ(0xEE, dest[n * 16u]) << "wrote past the rows";
    return rows;
  }
  zads_test::DriveC drive_;
};

TEST_F(ClickTableTest, SumsPerAdInFirstReportOrder) {
  ADCM_AddClick(9, 1, 10);
  ADCM_AddClick(7, 2, 20);
  ADCM_AddReport();
  ADCM_AddClick(7, 3, 30);
  ADCM_AddClick(0xFFFFFFFFu, 0xFFFFFFFFu, 1);
  ADCM_AddClick(0xFFFFFFFFu, 2, 1);  // sums wrap
  ADCM_AddReport();
  uint32_t reports = 0;
  EXPECT_EQ((std::vector<Row>{{9, 1, 10, 1}, {7, 5, 50, 2}, {0xFFFFFFFFu, 1, 2, 2}}),
            Fetch(&reports));
  EXPECT_EQ(2u, reports);
}

TEST_F(ClickTableTest, FetchEmptiesTheTable) {
  ADCM_AddClick(7, 1, 1);
  ADCM_AddReport();
  ADCM_AddReport();  // a report without records counts too
  uint32_t reports = 0;
  EXPECT_EQ(1u, Fetch(&reports).size());
  EXPECT_EQ(2u, reports);
  EXPECT_TRUE(Fetch(&reports).empty());
  EXPECT_EQ(0u, reports);
  ADCM_AddClick(8, 4, 4);
  EXPECT_EQ(8u, ClickTable.rows[0].ADId);
  EXPECT_EQ((std::vector<Row>{{8, 4, 4, 1}}), Fetch());
}

TEST_F(ClickTableTest, FullTableDropsNewAdsButAddsToKnownOnes) {
  for (uint32_t id = 1; id <= kClickRows; ++id) ADCM_AddClick(id, 1, 1);
  ADCM_AddClick(kClickRows + 1, 5, 5);
  ADCM_AddClick(3, 5, 5);
  EXPECT_EQ(kClickRows, ClickTable.rowCount);
  const auto rows = Fetch();
  ASSERT_EQ(kClickRows, rows.size());
  EXPECT_EQ((Row{3, 6, 6, 2}), rows[2]);
  EXPECT_EQ(kClickRows, rows.back().id);
}

TEST_F(ClickTableTest, AdIdZeroTakesARowButIsNeitherFetchedNorLogged) {
  ADCM_AddClick(0, 5, 5);
  ADCM_AddClick(0, 1, 1);
  ADCM_AddClick(4, 1, 2);
  EXPECT_EQ(2u, ClickTable.rowCount);
  ADCM_EnumClicks();
  const std::string log = drive_.ReadLog();
  EXPECT_EQ(1u, zads_test::CountOf(log, "========= Enum: ADId: 4 TotalClick: 1 TotalShow: 2"));
  EXPECT_EQ(0u, zads_test::CountOf(log, "ADId: 0"));
  EXPECT_EQ((std::vector<Row>{{4, 1, 2, 1}}), Fetch());
  EXPECT_EQ(0u, ClickTable.rowCount);
}

TEST_F(ClickTableTest, ReportCountSurvivesARestartButRowsDoNot) {
  ADCM_AddClick(7, 1, 1);
  ADCM_AddReport();
  ADCM_Uninitialize();
  ASSERT_EQ(0, ADCM_Initialize());
  ADCM_AddReport();
  uint32_t reports = 0;
  EXPECT_TRUE(Fetch(&reports).empty());
  EXPECT_EQ(2u, reports);
}

TEST_F(ClickTableTest, ConcurrentReportsLoseNothing) {
  constexpr uint32_t kThreads = 4, kReports = 2000, kAds = 8;
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([] {
      for (uint32_t i = 0; i < kReports; ++i) {
        ADCM_AddClick(1 + i % kAds, 1, 2);
        ADCM_AddReport();
      }
    });
  }
  for (auto& w : workers) w.join();
  uint32_t reports = 0;
  const auto rows = Fetch(&reports);
  EXPECT_EQ(kThreads * kReports, reports);
  ASSERT_EQ(kAds, rows.size());
  for (const Row& row : rows) {
    EXPECT_EQ(kThreads * kReports / kAds, row.clicks) << row.id;
    EXPECT_EQ(2 * row.clicks, row.shows) << row.id;
    EXPECT_EQ(row.clicks, row.reports) << row.id;
  }
}

TEST_F(ClickTableTest, FailedAllocationIs122) {
  ADCM_Uninitialize();
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(122, ADCM_Initialize());
  EXPECT_EQ(nullptr, ClickTable.rows);
  PL_TestFault_Reset();
  ASSERT_EQ(0, ADCM_Initialize());
}

}  // namespace
