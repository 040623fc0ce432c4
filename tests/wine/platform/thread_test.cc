// The Win32 backend's waits, events, clocks and timer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"

namespace {

struct TimerProbe {
  PL_HANDLE fired;
  std::atomic<int32_t> count;
};

void PL_CALLBACK OnTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  TimerProbe* probe = reinterpret_cast<TimerProbe*>(user);
  int32_t expected = 0;
  // Only the change from 0 to 1 succeeds, so the event is set at most once however many ticks
  // arrive, and count stays at 1.
  if (probe->count.compare_exchange_strong(expected, 1)) PL_SetEvent(probe->fired);
}

const uint32_t kWaitMs = 5000;  // bound for everything expected to happen

}  // namespace

TEST(Win32Threads, WaitsReportCodes) {
  PL_HANDLE idle, event;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &idle));
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &event));
  std::thread setter([event] { PL_SetEvent(event); });
  // idle is never set, so the wait can end only through event at position 1; index starts at 99 so
  // that a call which leaves it alone fails the check.
  PL_HANDLE both[2] = {idle, event};
  uint32_t index = 99;
  EXPECT_EQ(0u, PL_WaitForAny(both, 2, kWaitMs, &index));
  EXPECT_EQ(1u, index);
  setter.join();
  // The event is manual-reset and stays signalled after the wait above; without this reset the two
  // timeouts below would not happen.
  EXPECT_EQ(0u, PL_ResetEvent(event));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(event, 10));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForAny(both, 2, 10, &index));
  PL_HANDLE withNull[2] = {event, nullptr};
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_WaitForAny(withNull, 2, kWaitMs, &index));
  EXPECT_EQ(PL_ERROR_INVALID_PARAMETER, PL_WaitForAny(both, 0, 0, &index));
  EXPECT_EQ(0u, PL_CloseHandle(idle));
  EXPECT_EQ(0u, PL_CloseHandle(event));
}

TEST(Win32Threads, NamedEvents) {
  const char kName[] = "Global\\__ZADS_WIN32_TEST_EVENT__";
  PL_HANDLE opened = nullptr;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent(kName, &opened));
  PL_HANDLE created, second;
  ASSERT_EQ(0u, PL_CreateEvent(false, false, kName, &created));
  // the prefix is case-sensitive: "global\\" names nothing
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent("global\\__ZADS_WIN32_TEST_EVENT__", &opened));
  ASSERT_EQ(0u, PL_CreateEvent(false, false, kName, &second));  // PL_ERROR_ALREADY_EXISTS: still success
  ASSERT_EQ(0u, PL_OpenEvent(kName, &opened));
  EXPECT_EQ(0u, PL_SetEvent(opened));
  EXPECT_EQ(0u, PL_WaitForSingleObject(created, kWaitMs));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(second, 0));  // auto reset: one signal
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_SetEvent(nullptr));
  // The name lasts as long as some handle to the event is open; with all three closed, opening it
  // fails again as at the start.
  for (PL_HANDLE h : {opened, second, created}) EXPECT_EQ(0u, PL_CloseHandle(h));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent(kName, &opened));
}

TEST(Win32Clock, TestClockOverridesAndResets) {
  PL_TestClock_SetTicks(0xFFFFFFF0u);
  EXPECT_EQ(0xFFFFFFF0u, PL_GetTickCount());
  // The day of the week comes third, as in SYSTEMTIME: Thursday 15 March 2007, 23:59:58 and 7 ms.
  PL_SYSTEMTIME at = {2007, 3, 4, 15, 23, 59, 58, 7};
  PL_TestClock_SetLocalTime(&at);
  PL_SYSTEMTIME now;
  PL_GetLocalTime(&now);
  EXPECT_EQ(2007, now.wYear);
  EXPECT_EQ(23, now.wHour);
  EXPECT_EQ(58, now.wSecond);
  uint32_t unixAt = PL_GetUnixTime();
  at.wSecond = 59;
  PL_TestClock_SetLocalTime(&at);
  // Comparing two readings one second apart, 23:59:58 and 23:59:59, keeps the check free of the
  // machine's time zone.
  EXPECT_EQ(unixAt + 1, PL_GetUnixTime());
  PL_TestClock_Reset();
  PL_GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_NE(0xFFFFFFF0u, PL_GetTickCount());
}

TEST(Win32Timer, FiresWithItsUserValueAndRefusesBadDelays) {
  // An id of 0 means no timer was made: 0 ms lies below the accepted range, 1000001 ms just above
  // its upper end.
  EXPECT_EQ(0u, PL_TimeSetEvent(0, 0, OnTick, 0));
  EXPECT_EQ(0u, PL_TimeSetEvent(1000001, 0, OnTick, 0));
  TimerProbe probe;
  probe.count = 0;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &probe.fired));
  uint32_t id = PL_TimeSetEvent(10, 0, OnTick, reinterpret_cast<uintptr_t>(&probe));
  ASSERT_NE(0u, id);
  EXPECT_EQ(0u, PL_WaitForSingleObject(probe.fired, kWaitMs));
  // probe lives on this stack and OnTick writes through its address, so the timer must be killed
  // before the test returns.
  EXPECT_EQ(0u, PL_TimeKillEvent(id));
  EXPECT_EQ(PL_TIMERR_NOCANDO, PL_TimeKillEvent(id));
  EXPECT_EQ(PL_TIMERR_NOCANDO, PL_TimeKillEvent(0));
  // No callback runs or starts after the kill: the event may go at once.
  EXPECT_EQ(0u, PL_CloseHandle(probe.fired));
}

// Delays up to 1000000 ms make a timer, also those beyond the 65535 ms at
// which Wine's multimedia timers stop; the engine's timer is five minutes.
TEST(Win32Timer, LongDelaysMakeATimer) {
  TimerProbe probe;
  probe.count = 0;
  // Null will do: each timer is killed at once, long before even the shortest delay of about 65 s,
  // so OnTick does not get to run.
  probe.fired = nullptr;
  for (uint32_t delay : {65536u, 300000u, 999983u, 1000000u}) {
    uint32_t id = PL_TimeSetEvent(delay, 0, OnTick, reinterpret_cast<uintptr_t>(&probe));
    EXPECT_NE(0u, id) << delay;
    EXPECT_EQ(0u, PL_TimeKillEvent(id)) << delay;
    EXPECT_NE(0u, PL_TimeKillEvent(id)) << delay;
  }
  EXPECT_EQ(0, probe.count.load());
}

TEST(Win32Memory, AllocationFaults) {
  void* p = PL_HeapAlloc(33024);
  ASSERT_NE(nullptr, p);
  PL_HeapFree(p);
  PL_HeapFree(nullptr);
  // Arms the second allocation from here to fail: the first request for 16 bytes succeeds, the
  // next returns null.
  PL_TestFault_Arm(PL_FAULT_ALLOC, 2, 0);
  void* first = PL_HeapAlloc(16);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, PL_HeapAlloc(16));
  PL_HeapFree(first);
  PL_TestFault_Reset();
}
