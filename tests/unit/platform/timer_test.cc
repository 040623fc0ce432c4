// Periodic timers, their kill, and the test clock.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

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
  if (f->id.load() != 0 && id != f->id.load()) f->badArgs.store(true);
  if (pthread_equal(pthread_self(), f->caller)) f->onCallerThread.store(true);
  f->count.fetch_add(1);
}

TEST(TimerTest, FiresPeriodicallyOnItsOwnThreadUntilKilled) {
  Fired f;
  f.caller = pthread_self();
  uint32_t id = PL_TimeSetEvent(10, 0, OnTick, reinterpret_cast<uintptr_t>(&f));
  ASSERT_NE(0u, id);
  f.id.store(id);
  for (int i = 0; i < 200 && f.count.load() < 4; ++i) PL_Sleep(5);
  EXPECT_GE(f.count.load(), 4);
  EXPECT_EQ(0u, PL_TimeKillEvent(id));
  int after = f.count.load();  // no callback runs or starts after the kill
  PL_Sleep(40);
  EXPECT_EQ(after, f.count.load());
  EXPECT_FALSE(f.badArgs.load());
  EXPECT_FALSE(f.onCallerThread.load());
  EXPECT_EQ(PL_TIMERR_NOCANDO, PL_TimeKillEvent(id));
}

TEST(TimerTest, BadDelaysAndUnknownIds) {
  Fired f;
  uintptr_t user = reinterpret_cast<uintptr_t>(&f);
  EXPECT_EQ(0u, PL_TimeSetEvent(0, 0, OnTick, user));
  EXPECT_EQ(0u, PL_TimeSetEvent(1000001, 0, OnTick, user));
  uint32_t longest = PL_TimeSetEvent(1000000, 0, OnTick, user);
  EXPECT_NE(0u, longest);
  EXPECT_EQ(0u, PL_TimeKillEvent(longest));
  EXPECT_EQ(PL_TIMERR_NOCANDO, PL_TimeKillEvent(0xDEADBEEF));
  EXPECT_EQ(0, f.count.load());
}

// Bounded wait for a condition, polled every millisecond.
template <class F>
bool Within(uint32_t ms, F&& done) {
  for (uint32_t i = 0; i < ms && !done(); ++i) PL_Sleep(1);
  return done();
}

// A timer whose first callback stays inside until the test lets it go; the
// later ones return at once.
struct Held {
  std::atomic<int> entered{0};
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
};

void PL_CALLBACK OnHeldTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  Held* h = reinterpret_cast<Held*>(user);
  const int now = h->inside.fetch_add(1) + 1;
  for (int most = h->mostInside.load(); now > most && !h->mostInside.compare_exchange_weak(most, now);) {
  }
  if (h->entered.fetch_add(1) == 0) {
    h->holding.store(true);
    Within(10000, [h] { return h->release.load(); });
  }
  h->inside.fetch_sub(1);
}

// The kill returns only once the callback that runs has returned, and no
// callback starts after it: what the callback uses may be freed at once.
// Ticks that fall due while the callback is held do not run beside it.
TEST(TimerTest, KillWaitsForTheRunningCallbackAndNoneStartsAfter) {
  Held h;
  uint32_t id = PL_TimeSetEvent(5, 0, OnHeldTick, reinterpret_cast<uintptr_t>(&h));
  ASSERT_NE(0u, id);
  ASSERT_TRUE(Within(5000, [&] { return h.holding.load(); }));
  std::atomic<bool> returned{false};
  uint32_t result = 99;
  int insideAtReturn = -1, enteredAtReturn = -1;
  std::thread killer([&] {
    result = PL_TimeKillEvent(id);
    insideAtReturn = h.inside.load();
    enteredAtReturn = h.entered.load();
    returned.store(true);
  });
  PL_Sleep(150);  // thirty periods
  EXPECT_FALSE(returned.load()) << "the kill returned while the callback was held inside";
  h.release.store(true);
  killer.join();
  EXPECT_EQ(0u, result);
  EXPECT_EQ(0, insideAtReturn) << "a callback ran when the kill returned";
  PL_Sleep(50);
  EXPECT_EQ(enteredAtReturn, h.entered.load()) << "a callback started after the kill returned";
  EXPECT_EQ(1, h.mostInside.load()) << "callbacks of one timer overlapped";
  EXPECT_EQ(PL_TIMERR_NOCANDO, PL_TimeKillEvent(id));
}

// A kill from the timer's own callback cannot wait for that callback: it
// returns at once, the callback goes on, and no other callback follows.
struct SelfKill {
  std::atomic<uint32_t> id{0};
  std::atomic<int> entered{0};
  std::atomic<uint32_t> result{99};
  std::atomic<bool> killReturned{false};
  std::atomic<bool> finished{false};
};

void PL_CALLBACK OnSelfKillTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  SelfKill* s = reinterpret_cast<SelfKill*>(user);
  if (s->entered.fetch_add(1) != 0) return;
  Within(5000, [s] { return s->id.load() != 0; });
  s->result.store(PL_TimeKillEvent(s->id.load()));
  s->killReturned.store(true);
  PL_Sleep(20);  // several periods: none may start meanwhile
  s->finished.store(true);
}

TEST(TimerTest, KillFromItsOwnCallbackReturnsAndNoCallbackFollows) {
  SelfKill s;
  uint32_t id = PL_TimeSetEvent(2, 0, OnSelfKillTick, reinterpret_cast<uintptr_t>(&s));
  ASSERT_NE(0u, id);
  s.id.store(id);
  ASSERT_TRUE(Within(5000, [&] { return s.finished.load(); }))
      << (s.killReturned.load() ? "the callback did not finish" : "the kill from the callback hangs");
  EXPECT_EQ(0u, s.result.load());
  PL_Sleep(30);
  EXPECT_EQ(1, s.entered.load()) << "a callback came after the kill";
  EXPECT_EQ(PL_TIMERR_NOCANDO, PL_TimeKillEvent(id));
}

class TestClockTest : public ::testing::Test {
 protected:
  void TearDown() override { PL_TestClock_Reset(); }
};

TEST_F(TestClockTest, OverridesHoldUntilReset) {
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
