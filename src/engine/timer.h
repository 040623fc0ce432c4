// The five-minute maintenance timer: idle sweep every tick, permit re-arm
// every twelfth tick.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t kTimerPeriodMs = 300000;
constexpr uint32_t kRearmTicks = 12;

extern uint32_t MaintenanceTimerId;  // 0 when none runs
extern uint32_t TimerTickCount;      // ticks since the last re-arm

void IOCM_StartTimer();
void IOCM_StopTimer();
void PL_CALLBACK IOCM_OnTimer(uint32_t id, uint32_t msg, uintptr_t user,
                              uintptr_t dw1, uintptr_t dw2);
