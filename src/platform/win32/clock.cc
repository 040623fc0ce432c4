// Win32 backend: the clocks (the test clock may override them).
#include "platform/platform.h"
#include "platform/test_clock.h"
#include "system_choices.h"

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

// From the system time as 64 bits: with this toolchain time_t is 32 bits,
// and the C runtime's time() fails (-1) past January 2038. The 32 bits kept
// are the low half of the seconds, right until 2106.
uint32_t PL_GetUnixTime() {
  uint32_t seconds;
  if (TestClock_UnixTime(&seconds)) return seconds;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<uint32_t>(Win32UnixSecondsOf(units));
}
