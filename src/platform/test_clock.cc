// The test clock. Tests set the overrides while other threads read them, so
// the ticks are atomics and the local time is guarded by a small mutex.
#include "platform/test_clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

std::atomic<bool> gTicksSet{false};
std::atomic<uint32_t> gTicks{0};

std::mutex gLocalMutex;
bool gLocalSet = false;  // guarded by gLocalMutex
PL_SYSTEMTIME gLocal{};  // guarded by gLocalMutex

}  // namespace

bool TestClock_Ticks(uint32_t* ticks) {
  if (!gTicksSet.load()) return false;
  *ticks = gTicks.load();
  return true;
}

bool TestClock_LocalTime(PL_SYSTEMTIME* st) {
  std::lock_guard<std::mutex> lock(gLocalMutex);
  if (!gLocalSet) return false;
  *st = gLocal;
  return true;
}

bool TestClock_UnixTime(uint32_t* seconds) {
  PL_SYSTEMTIME st;
  if (!TestClock_LocalTime(&st)) return false;
  std::tm local{};
  local.tm_year = st.wYear - 1900;
  local.tm_mon = st.wMonth - 1;
  local.tm_mday = st.wDay;
  local.tm_hour = st.wHour;
  local.tm_min = st.wMinute;
  local.tm_sec = st.wSecond;
  local.tm_isdst = -1;
  *seconds = static_cast<uint32_t>(std::mktime(&local));
  return true;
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
