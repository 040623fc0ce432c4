// The click statistics table: click and show sums per ad until the next
// drain.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct ClickRecord {
  uint32_t ADId;  // 0 = free row
  uint32_t TotalClick;
  uint32_t TotalShow;
  uint32_t TotalReport;
};
static_assert(sizeof(ClickRecord) == 16, "wire layout");

constexpr uint32_t kClickRows = 1024;

struct ClickTableRecord {
  ClickRecord* rows;
  PL_CRITICAL_SECTION lock;
  uint32_t rowCount;
  uint32_t reportCount;  // survives stop and start
};
extern ClickTableRecord ClickTable;

int ADCM_Initialize();
void ADCM_Uninitialize();
void ADCM_AddClick(uint32_t adId, uint32_t clicks, uint32_t shows);
void ADCM_EnumClicks();
void ADCM_AddReport();
// dest has room for 1024 rows; rows are written little-endian, 16 bytes each.
void ADCM_GetClickData(uint8_t* dest, uint16_t* rowCount, uint32_t* reportCount);
