// The click statistics table: click and show sums per ad until the next
// drain, and the number of reports since then.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"

struct ClickRecord {
  uint32_t ADId;  // 0 = free row
  uint32_t TotalClick;
  uint32_t TotalShow;
  uint32_t TotalReport;
};
static_assert(sizeof(ClickRecord) == 16, "wire layout");

constexpr uint32_t kClickRows = 1024;

// Made by the engine at start and destroyed at stop. Its rows exist between
// Initialize and Uninitialize; without them every call does nothing (a drain
// hands out nothing). The report count is given to the constructor and read
// back with ReportCount, so the engine can carry it from one run to the next.
class ClickTable {
 public:
  explicit ClickTable(uint32_t reportCount = 0) : reportCount_(reportCount) {}
  ~ClickTable() { Uninitialize(); }
  ClickTable(const ClickTable&) = delete;
  ClickTable& operator=(const ClickTable&) = delete;

  // 0, or 122 when the rows cannot be allocated.
  int Initialize() EXCLUDES(mu_);
  void Uninitialize() EXCLUDES(mu_);

  // A full table drops a new ad silently.
  void AddClick(uint32_t adId, uint32_t clicks, uint32_t shows) EXCLUDES(mu_);
  // Logs every row in use.
  void EnumClicks() EXCLUDES(mu_);
  void AddReport() EXCLUDES(mu_);
  // dest has room for 1024 rows; rows are written little-endian, 16 bytes
  // each. Takes every row and the report count out.
  void GetClickData(uint8_t* dest, uint16_t* rowCount, uint32_t* reportCount) EXCLUDES(mu_);

  // The rows in use as they hold the sums now, and the report count,
  // without taking anything out (the status view). Room for every row is
  // reserved before the lock is taken.
  void CopyRows(std::vector<ClickRecord>* rows, uint32_t* reportCount) const EXCLUDES(mu_);

  uint32_t ReportCount() const EXCLUDES(mu_);
  // For tests: the rows in use (0 without rows) and whether rows exist.
  uint32_t RowCount() const EXCLUDES(mu_);
  bool HasRows() const { return rows_ != nullptr; }
  // For tests: the ad id of a row below RowCount.
  uint32_t AdIdAt(uint32_t row) const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  // kClickRows rows while initialised; the pointer changes only in
  // Initialize and Uninitialize, with no other thread using the table.
  ClickRecord* rows_ PT_GUARDED_BY(mu_) = nullptr;
  uint32_t rowCount_ GUARDED_BY(mu_) = 0;
  uint32_t reportCount_ GUARDED_BY(mu_);
};
