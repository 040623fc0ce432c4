// The click table: per-ad click and show sums in first-report order, and the
// number of reports since the last fetch. A fetch takes every row out and
// empties the table.
#include "stats/click_table.h"

#include <cstring>

#include "base/bytes.h"
#include "base/log.h"
#include "platform/platform.h"

namespace {

constexpr size_t kTableBytes = kClickRows * sizeof(ClickRecord);
constexpr size_t kWireRow = 16;  // four little-endian u32

}  // namespace

int ClickTable::Initialize() {
  auto* rows = static_cast<ClickRecord*>(PL_HeapAlloc(kTableBytes));
  if (rows == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  std::memset(rows, 0, kTableBytes);
  MutexLock lock(&mu_);
  rowCount_ = 0;
  rows_ = rows;  // the report count carries over
  return 0;
}

void ClickTable::Uninitialize() {
  MutexLock lock(&mu_);
  if (rows_ == nullptr) return;
  PL_HeapFree(rows_);
  rows_ = nullptr;
  rowCount_ = 0;
}

void ClickTable::AddClick(uint32_t adId, uint32_t clicks, uint32_t shows) {
  if (rows_ == nullptr) return;
  MutexLock lock(&mu_);
  ClickRecord* rows = rows_;
  for (uint32_t i = 0; i < rowCount_; ++i) {
    if (rows[i].ADId == adId) {
      rows[i].TotalClick += clicks;
      rows[i].TotalShow += shows;
      rows[i].TotalReport += 1;
      return;
    }
  }
  if (rowCount_ < kClickRows) {
    ClickRecord& row = rows[rowCount_];
    row.ADId = adId;
    row.TotalClick = clicks;
    row.TotalShow = shows;
    row.TotalReport = 1;
    ++rowCount_;
  }
}

void ClickTable::EnumClicks() {
  // The dump is written from a copy taken under the lock, so a flood of
  // reports does not hold every other report up behind the log; one batch
  // keeps the dump's records together in the file.
  ClickRecord snapshot[kClickRows];  // 16 KiB
  if (rows_ == nullptr) return;
  uint32_t count;
  {
    MutexLock lock(&mu_);
    count = rowCount_;
    std::memcpy(snapshot, rows_, count * sizeof(ClickRecord));
  }
  LogBatch batch;
  for (uint32_t i = 0; i < count; ++i) {
    const ClickRecord& row = snapshot[i];
    if (row.ADId == 0) continue;
    LOG_Write("========= Enum: ADId: %d TotalClick: %d TotalShow: %d\n",
              static_cast<int>(row.ADId), static_cast<int>(row.TotalClick),
              static_cast<int>(row.TotalShow));
  }
}

void ClickTable::AddReport() {
  if (rows_ == nullptr) return;
  MutexLock lock(&mu_);
  ++reportCount_;
}

void ClickTable::GetClickData(uint8_t* dest, uint16_t* rowCount, uint32_t* reportCount) {
  if (rows_ == nullptr) {
    *rowCount = 0;
    *reportCount = 0;
    return;
  }
  MutexLock lock(&mu_);
  uint16_t n = 0;
  for (uint32_t i = 0; i < rowCount_; ++i) {
    const ClickRecord& row = rows_[i];
    if (row.ADId == 0) continue;  // the row of ad id 0 is never handed out
    uint8_t* out = dest + static_cast<size_t>(n) * kWireRow;
    bytes::PutU32(out, row.ADId);
    bytes::PutU32(out + 4, row.TotalClick);
    bytes::PutU32(out + 8, row.TotalShow);
    bytes::PutU32(out + 12, row.TotalReport);
    ++n;
  }
  std::memset(rows_, 0, rowCount_ * sizeof(ClickRecord));
  rowCount_ = 0;
  *rowCount = n;
  *reportCount = reportCount_;
  reportCount_ = 0;
}

void ClickTable::CopyRows(std::vector<ClickRecord>* rows, uint32_t* reportCount) const {
  rows->clear();
  rows->reserve(kClickRows);
  MutexLock lock(&mu_);
  *reportCount = reportCount_;
  if (rows_ == nullptr) return;
  for (uint32_t i = 0; i < rowCount_; ++i) {
    if (rows_[i].ADId != 0) rows->push_back(rows_[i]);  // as a fetch skips ad id 0
  }
}

uint32_t ClickTable::ReportCount() const {
  MutexLock lock(&mu_);
  return reportCount_;
}

uint32_t ClickTable::RowCount() const {
  MutexLock lock(&mu_);
  return rowCount_;
}

