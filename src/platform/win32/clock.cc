// Win32 backend: the clocks (the test clock may override them).
#include <time.h>

#include "platform/platform.h"
#include "platform/test_clock.h"

// Each clock asks the test clock first and turns to the system only when no override is set, so a
// test can fix ticks and local time independently; Unix time follows the local time override.
uint32_t PL_GetTickCount() {
  uint32_t ticks;
  if (TestClock_Ticks(&ticks)) return ticks;
  return GetTickCount();
}

void PL_GetLocalTime(PL_SYSTEMTIME* st) {
  // The null check must come first, since an active test clock writes through st.
  if (st == nullptr || TestClock_LocalTime(st)) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  st->wYear = now.wYear;
  st->wMonth = now.wMonth;
  st->wDayOfWeek = now.wDayOfWeek;
  st->wDay = now.wDay;
  st->wHour = now.wHour;
  st->wMinute = now.wMinute;
  st->wSecond = now.wSecond;
  st->wMilliseconds = now.wMilliseconds;
}

uint32_t PL_GetUnixTime() {
  uint32_t seconds;
  if (TestClock_UnixTime(&seconds)) return seconds;
  return static_cast<uint32_t>(time(nullptr));
}
