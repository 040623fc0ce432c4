// Periodic timers and the test clock.
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

// Runs the platform's periodic timer and the test overrides of its clock. A timer callback records
// what it sees in a shared Fired, reached through the user argument, while the test thread polls
// that record, so the shared counters and flags are atomic. The clock tests set fixed values, read
// them back through the ordinary time calls, then reset to real time.
struct Fired {
  std::atomic<int> count{0};
  std::atomic<uint32_t> id{0};
  std::atomic<bool> badArgs{false};
  std::atomic<bool> onCallerThread{false};
  pthread_t caller;
};

void PL_CALLBACK OnTick(uint32_t id, uint32_t msg, uintptr_t user, uintptr_t dw1,
                        uintptr_t dw2) {
  Fired* f = reinterpret_cast<Fired*>(user);
  if (msg != 0 || dw1 != 0 || dw2 != 0) f->badArgs.store(true);
  // A tick can arrive before the test has stored the id it got from PL_TimeSetEvent, so a stored 0
  // means "not known yet" and skips the check.
  if (f->id.load() != 0 && id != f->id.load()) f->badArgs.store(true);
  if (pthread_equal(pthread_self(), f->caller)) f->onCallerThread.store(true);
  f->count.fetch_add(1);
}

TEST(TimerTest, FiresPeriodicallyOnItsOwnThreadUntilKilled) {
  Fired f;
  // Set before the timer starts: caller is not atomic, and the callback reads it.
  f.caller = pthread_self();
  uint32_t id = PL_TimeSetEvent(10, 0, OnTick, reinterpret_cast<uintptr_t>(&f));
  ASSERT_NE(0u, id);
  f.id.store(id);
  // Up to 200 sleeps of 5 ms, about a second, for four 10 ms ticks; a dead timer still ends the
  // loop.
  for (int i = 0; i < 200 && f.count.load() < 4; ++i) PL_Sleep(5);
  EXPECT_GE(f.count.load(), 4);
  EXPECT_EQ(0u, PL_TimeKillEvent(id));
  PL_Sleep(15);  // a callback that was running may still finish
  int after = f.count.load();
  // Spans about four periods, so a timer still alive would raise the count.
  PL_Sleep(40);
  EXPECT_EQ(after, f.count.load());
  EXPECT_FALSE(f.badArgs.load());
  EXPECT_FALSE(f.onCallerThread.load());
  EXPECT_EQ(97u, PL_TimeKillEvent(id));
}

TEST(TimerTest, BadDelaysAndUnknownIds) {
  Fired f;
  uintptr_t user = reinterpret_cast<uintptr_t>(&f);
  EXPECT_EQ(0u, PL_TimeSetEvent(0, 0, OnTick, user));
  EXPECT_EQ(0u, PL_TimeSetEvent(1000001, 0, OnTick, user));
  uint32_t longest = PL_TimeSetEvent(1000000, 0, OnTick, user);
  EXPECT_NE(0u, longest);
  EXPECT_EQ(0u, PL_TimeKillEvent(longest));
  EXPECT_EQ(97u, PL_TimeKillEvent(0xDEADBEEF));
  EXPECT_EQ(0, f.count.load());
}

class TestClockTest : public ::testing::Test {
 protected:
  // Runs after a failed check too, so no override leaks into a later test.
  void TearDown() override { PL_TestClock_Reset(); }
};

TEST_F(TestClockTest, OverridesHoldUntilReset) {
  // 16 ticks short of the 32-bit wrap; the real sleep below must not move it.
  PL_TestClock_SetTicks(0xFFFFFFF0u);
  EXPECT_EQ(0xFFFFFFF0u, PL_GetTickCount());
  PL_Sleep(2);
  EXPECT_EQ(0xFFFFFFF0u, PL_GetTickCount());

  PL_SYSTEMTIME set{};
  set.wYear = 2007;
  set.wMonth = 3;
  set.wDay = 15;
  set.wDayOfWeek = 4;
  set.wHour = 13;
  set.wMinute = 59;
  set.wSecond = 58;
  PL_TestClock_SetLocalTime(&set);
  PL_SYSTEMTIME got{};
  PL_GetLocalTime(&got);
  EXPECT_EQ(2007, got.wYear);
  EXPECT_EQ(3, got.wMonth);
  EXPECT_EQ(15, got.wDay);
  EXPECT_EQ(13, got.wHour);
  EXPECT_EQ(59, got.wMinute);
  EXPECT_EQ(58, got.wSecond);
  tm local{};
  // struct tm counts years from 1900 and months from 0, so 107 and 2 are March 2007; tm_isdst of
  // -1 leaves daylight saving to mktime.
  local.tm_year = 107;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 59;
  local.tm_sec = 58;
  local.tm_isdst = -1;
  EXPECT_EQ(static_cast<uint32_t>(mktime(&local)), PL_GetUnixTime());

  PL_TestClock_Reset();
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  // Unsigned, so a clock behind now would wrap to a huge difference and fail.
  EXPECT_LE(PL_GetUnixTime() - now, 2u);
  PL_GetLocalTime(&got);
  EXPECT_GT(got.wYear, 2007);
  uint32_t t1 = PL_GetTickCount();
  // Windows' tick count moves in steps of about 16 ms: sleep well past one.
  PL_Sleep(50);
  uint32_t t2 = PL_GetTickCount();
  EXPECT_GE(t2 - t1, 30u);
  EXPECT_LT(t2 - t1, 2000u);
}

}  // namespace
