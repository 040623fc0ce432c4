// The click table: per-ad click and show sums in first-report order, and the
// number of reports since the last fetch. A fetch takes every row out and
// empties the table.
#include "stats/click_table.h"

#include <cstring>

#include "base/log.h"
#include "base/bytes.h"

ClickTableRecord ClickTable;

namespace {

constexpr size_t kTableBytes = kClickRows * sizeof(ClickRecord);
constexpr size_t kWireRow = 16;  // four little-endian u32

// The lock exists only while the rows are allocated.
bool Enter() {
  if (ClickTable.rows == nullptr) return false;
  PL_EnterCriticalSection(&ClickTable.lock);
  return true;
}
void Leave() { PL_LeaveCriticalSection(&ClickTable.lock); }

}  // namespace

int ADCM_Initialize() {
  auto* rows = static_cast<ClickRecord*>(PL_HeapAlloc(kTableBytes));
  if (rows == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  std::memset(rows, 0, kTableBytes);
  PL_InitializeCriticalSection(&ClickTable.lock);
  ClickTable.rowCount = 0;
  ClickTable.rows = rows;  // reportCount carries over from before a stop
  return 0;
}

void ADCM_Uninitialize() {
  if (ClickTable.rows == nullptr) return;
  PL_HeapFree(ClickTable.rows);
  ClickTable.rows = nullptr;
  ClickTable.rowCount = 0;
  PL_DeleteCriticalSection(&ClickTable.lock);
}

void ADCM_AddClick(uint32_t adId, uint32_t clicks, uint32_t shows) {
  if (!Enter()) return;
  ClickRecord* rows = ClickTable.rows;
  for (uint32_t i = 0; i < ClickTable.rowCount; ++i) {
    if (rows[i].ADId == adId) {
      rows[i].TotalClick += clicks;
      rows[i].TotalShow += shows;
      rows[i].TotalReport += 1;
      Leave();
      return;
    }
  }
  if (ClickTable.rowCount < kClickRows) {  // a full table drops a new ad silently
    ClickRecord& row = rows[ClickTable.rowCount];
    row.ADId = adId;
    row.TotalClick = clicks;
    row.TotalShow = shows;
    row.TotalReport = 1;
    ++ClickTable.rowCount;
  }
  Leave();
}

void ADCM_EnumClicks() {
  // The dump is written from a copy taken under the lock, so a flood of
  // reports does not hold every other report up behind the log; one batch
  // keeps the dump's records together in the file.
  ClickRecord snapshot[kClickRows];  // 16 KiB
  if (!Enter()) return;
  const uint32_t count = ClickTable.rowCount;
  std::memcpy(snapshot, ClickTable.rows, count * sizeof(ClickRecord));
  Leave();
  LogBatch batch;
  for (uint32_t i = 0; i < count; ++i) {
    const ClickRecord& row = snapshot[i];
    if (row.ADId == 0) continue;
    LOG_Write("========= Enum: ADId: %d TotalClick: %d TotalShow: %d\n",
              static_cast<int>(row.ADId), static_cast<int>(row.TotalClick),
              static_cast<int>(row.TotalShow));
  }
}

void ADCM_AddReport() {
  if (!Enter()) return;
  ++ClickTable.reportCount;
  Leave();
}

void ADCM_GetClickData(uint8_t* dest, uint16_t* rowCount, uint32_t* reportCount) {
  if (!Enter()) {
    *rowCount = 0;
    *reportCount = 0;
    return;
  }
  uint16_t n = 0;
  for (uint32_t i = 0; i < ClickTable.rowCount; ++i) {
    const ClickRecord& row = ClickTable.rows[i];
    if (row.ADId == 0) continue;  // the row of ad id 0 is never handed out
    uint8_t* out = dest + static_cast<size_t>(n) * kWireRow;
    bytes::PutU32(out, row.ADId);
    bytes::PutU32(out + 4, row.TotalClick);
    bytes::PutU32(out + 8, row.TotalShow);
    bytes::PutU32(out + 12, row.TotalReport);
    ++n;
  }
  std::memset(ClickTable.rows, 0, ClickTable.rowCount * sizeof(ClickRecord));
  ClickTable.rowCount = 0;
  const uint32_t reports = ClickTable.reportCount;
  ClickTable.reportCount = 0;
  Leave();
  *rowCount = n;
  *reportCount = reports;
}
