// POSIX backend: the clocks (the test clock may override them).
#include <time.h>

#include "platform/platform.h"
#include "platform/test_clock.h"

uint32_t PL_GetTickCount() {
  uint32_t ticks;
  if (TestClock_Ticks(&ticks)) return ticks;
  timespec ts;
  // The monotonic clock does not jump when the system's date is set, so intervals between ticks
  // stay right.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the value modulo 2^32; unsigned subtraction of two ticks still gives the elapsed time
  // across one wrap.
  return static_cast<uint32_t>(ms);  // wraps like GetTickCount
}

void PL_GetLocalTime(PL_SYSTEMTIME* st) {
  if (st == nullptr || TestClock_LocalTime(st)) return;
  timespec ts;
  // Seconds and milliseconds come from this one reading, so they belong to the same instant.
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm local;
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  st->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  st->wDay = static_cast<uint16_t>(local.tm_mday);
  st->wHour = static_cast<uint16_t>(local.tm_hour);
  st->wMinute = static_cast<uint16_t>(local.tm_min);
  st->wSecond = static_cast<uint16_t>(local.tm_sec);
  st->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

uint32_t PL_GetUnixTime() {
  uint32_t seconds;
  if (TestClock_UnixTime(&seconds)) return seconds;
  return static_cast<uint32_t>(time(nullptr));
}
