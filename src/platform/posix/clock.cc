// POSIX backend: the clocks and the test clock. The overrides are set by
// tests while other threads read them, so each is an atomic (the local time
// is guarded by a small mutex instead).
#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace {

std::atomic<bool> gTicksSet{false};
std::atomic<uint32_t> gTicks{0};

std::mutex gLocalMutex;
bool gLocalSet = false;    // guarded by gLocalMutex
PL_SYSTEMTIME gLocal{};    // guarded by gLocalMutex

bool TestLocalTime(PL_SYSTEMTIME* st) {
  std::lock_guard<std::mutex> lock(gLocalMutex);
  if (!gLocalSet) return false;
  *st = gLocal;
  return true;
}

}  // namespace

uint32_t PL_GetTickCount() {
  if (gTicksSet.load()) return gTicks.load();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like GetTickCount
}

void PL_GetLocalTime(PL_SYSTEMTIME* st) {
  if (st == nullptr || TestLocalTime(st)) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm local;
  localtime_r(&now, &local);
  st->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  st->wDay = static_cast<uint16_t>(local.tm_mday);
  st->wHour = static_cast<uint16_t>(local.tm_hour);
  st->wMinute = static_cast<uint16_t>(local.tm_min);
  st->wSecond = static_cast<uint16_t>(local.tm_sec);
  st->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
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
