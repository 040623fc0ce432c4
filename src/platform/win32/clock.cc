// Win32 backend: the clocks and the test clock. The overrides are set by
// tests while other threads read them, so the ticks are atomics and the
// local time is guarded by a small mutex.
#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace {

std::atomic<bool> gTicksSet{false};
std::atomic<uint32_t> gTicks{0};

std::mutex gLocalMutex;
bool gLocalSet = false;  // guarded by gLocalMutex
PL_SYSTEMTIME gLocal{};  // guarded by gLocalMutex

bool TestLocalTime(PL_SYSTEMTIME* st) {
  std::lock_guard<std::mutex> lock(gLocalMutex);
  if (!gLocalSet) return false;
  *st = gLocal;
  return true;
}

}  // namespace

uint32_t PL_GetTickCount() {
  if (gTicksSet.load()) return gTicks.load();
  return GetTickCount();
}

void PL_GetLocalTime(PL_SYSTEMTIME* st) {
  if (st == nullptr || TestLocalTime(st)) return;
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

// Under the test clock the Unix time is the test local time, read as local.
uint32_t PL_GetUnixTime() {
  PL_SYSTEMTIME st;
  if (TestLocalTime(&st)) {
    tm local{};
    local.tm_year = st.wYear - 1900;
    local.tm_mon = st.wMonth - 1;
    local.tm_mday = st.wDay;
    local.tm_hour = st.wHour;
    local.tm_min = st.wMinute;
    local.tm_sec = st.wSecond;
    local.tm_isdst = -1;
    return static_cast<uint32_t>(mktime(&local));
  }
  return static_cast<uint32_t>(time(nullptr));
}

void PL_TestClock_SetTicks(uint32_t ticks) {
  gTicks.store(ticks);
  gTicksSet.store(true);
}

void PL_TestClock_SetLocalTime(const PL_SYSTEMTIME* st) {
  if (st == nullptr) return;
  std::lock_guard<std::mutex> lock(gLocalMutex);
  gLocal = *st;
  gLocalSet = true;
}

void PL_TestClock_Reset() {
  gTicksSet.store(false);
  std::lock_guard<std::mutex> lock(gLocalMutex);
  gLocalSet = false;
}
