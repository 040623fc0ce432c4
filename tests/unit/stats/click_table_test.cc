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

struct Row {
  uint32_t id, clicks, shows, reports;
  bool operator==(const Row&) const = default;
};

class ClickTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, table_.Initialize());
    Fetch();  // start from no rows and no reports
  }
  void TearDown() override {
    PL_TestFault_Reset();
    Fetch();
    table_.Uninitialize();
  }
  // Fetches through the wire layout of the rows.
  std::vector<Row> Fetch(uint32_t* reports = nullptr) {
    std::vector<uint8_t> dest(kClickRows * 16 + 16, 0xEE);
    uint16_t n = 0xFFFF;
    uint32_t r = 0xFFFFFFFFu;
    table_.GetClickData(dest.data(), &n, &r);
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
  ClickTable table_;
};

TEST_F(ClickTableTest, SumsPerAdInFirstReportOrder) {
  table_.AddClick(9, 1, 10);
  table_.AddClick(7, 2, 20);
  table_.AddReport();
  table_.AddClick(7, 3, 30);
  table_.AddClick(0xFFFFFFFFu, 0xFFFFFFFFu, 1);
  table_.AddClick(0xFFFFFFFFu, 2, 1);  // sums wrap
  table_.AddReport();
  uint32_t reports = 0;
  EXPECT_EQ((std::vector<Row>{{9, 1, 10, 1}, {7, 5, 50, 2}, {0xFFFFFFFFu, 1, 2, 2}}),
            Fetch(&reports));
  EXPECT_EQ(2u, reports);
}

TEST_F(ClickTableTest, FetchEmptiesTheTable) {
  table_.AddClick(7, 1, 1);
  table_.AddReport();
  table_.AddReport();  // a report without records counts too
  uint32_t reports = 0;
  EXPECT_EQ(1u, Fetch(&reports).size());
  EXPECT_EQ(2u, reports);
  EXPECT_TRUE(Fetch(&reports).empty());
  EXPECT_EQ(0u, reports);
  table_.AddClick(8, 4, 4);
  EXPECT_EQ(8u, table_.AdIdAt(0));
  EXPECT_EQ((std::vector<Row>{{8, 4, 4, 1}}), Fetch());
}

TEST_F(ClickTableTest, FullTableDropsNewAdsButAddsToKnownOnes) {
  for (uint32_t id = 1; id <= kClickRows; ++id) table_.AddClick(id, 1, 1);
  table_.AddClick(kClickRows + 1, 5, 5);
  table_.AddClick(3, 5, 5);
  EXPECT_EQ(kClickRows, table_.RowCount());
  const auto rows = Fetch();
  ASSERT_EQ(kClickRows, rows.size());
  EXPECT_EQ((Row{3, 6, 6, 2}), rows[2]);
  EXPECT_EQ(kClickRows, rows.back().id);
}

TEST_F(ClickTableTest, AdIdZeroTakesARowButIsNeitherFetchedNorLogged) {
  table_.AddClick(0, 5, 5);
  table_.AddClick(0, 1, 1);
  table_.AddClick(4, 1, 2);
  EXPECT_EQ(2u, table_.RowCount());
  table_.EnumClicks();
  const std::string log = drive_.ReadLog();
  EXPECT_EQ(1u, zads_test::CountOf(log, "========= Enum: ADId: 4 TotalClick: 1 TotalShow: 2"));
  EXPECT_EQ(0u, zads_test::CountOf(log, "ADId: 0"));
  EXPECT_EQ((std::vector<Row>{{4, 1, 2, 1}}), Fetch());
  EXPECT_EQ(0u, table_.RowCount());
}

TEST_F(ClickTableTest, ReportCountSurvivesARestartButRowsDoNot) {
  table_.AddClick(7, 1, 1);
  table_.AddReport();
  table_.Uninitialize();
  ASSERT_EQ(0, table_.Initialize());
  table_.AddReport();
  // The engine's next run makes a new table from the count this one kept.
  ClickTable next(table_.ReportCount());
  ASSERT_EQ(0, next.Initialize());
  next.AddReport();
  uint32_t reports = 0;
  EXPECT_TRUE(Fetch(&reports).empty());
  EXPECT_EQ(2u, reports);
  uint16_t rows = 0xFFFF;
  std::vector<uint8_t> dest(kClickRows * 16);
  next.GetClickData(dest.data(), &rows, &reports);
  EXPECT_EQ(0u, rows);
  EXPECT_EQ(3u, reports);
}

TEST_F(ClickTableTest, ConcurrentReportsLoseNothing) {
  constexpr uint32_t kThreads = 4, kReports = 2000, kAds = 8;
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([this] {
      for (uint32_t i = 0; i < kReports; ++i) {
        table_.AddClick(1 + i % kAds, 1, 2);
        table_.AddReport();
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

TEST_F(ClickTableTest, FailedAllocationIsInsufficientBuffer) {
  table_.Uninitialize();
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(PL_ERROR_INSUFFICIENT_BUFFER, table_.Initialize());
  EXPECT_FALSE(table_.HasRows());
  PL_TestFault_Reset();
  ASSERT_EQ(0, table_.Initialize());
}

}  // namespace
