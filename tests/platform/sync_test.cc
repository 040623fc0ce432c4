// Threads, waits, events and critical sections.
#include <atomic>

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

// Exercises handles, events, multi-object waits, threads and critical sections of the platform
// layer within one process. A wait with timeout 0 serves as a peek at a handle's state, while
// longer timeouts bound what depends on another thread. Each thread routine gets one pointer: the
// handle of a gate event, or a struct shared with the test, which must outlive its use by the
// thread. Results are Win32-style codes: 0 for success, 2 for a name that does not exist, 6 for a
// handle that is not valid.
constexpr uint32_t kWaitMs = 2000;

TEST(HandleTest, CloseRules) {
  EXPECT_EQ(6u, PL_CloseHandle(nullptr));
  EXPECT_EQ(0u, PL_CloseHandle(PL_INVALID_HANDLE_VALUE));
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &e));
  EXPECT_EQ(0u, PL_CloseHandle(e));
  // No handle is created after the first close, so the old value cannot belong to a new object: a
  // second close or a set has to recognise it as stale.
  EXPECT_EQ(6u, PL_CloseHandle(e));
  EXPECT_EQ(6u, PL_SetEvent(e));
  EXPECT_EQ(6u, PL_SetEvent(nullptr));
  EXPECT_EQ(6u, PL_WaitForSingleObject(nullptr, 0));
}

// Three handles to one name share a single state: the set through b is seen by a and opened, and
// the reset through opened is seen by a.
TEST(EventTest, NamedEventsAreSharedCaseSensitiveAndRefCounted) {
  const char* name = "Global\\__ZADS_PLATFORM_TEST__";
  PL_HANDLE missing = nullptr;
  EXPECT_EQ(2u, PL_OpenEvent(name, &missing));
  EXPECT_EQ(nullptr, missing);

  PL_HANDLE a, b, opened;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, name, &a));
  ASSERT_EQ(0u, PL_CreateEvent(true, false, name, &b));  // opens the same one
  ASSERT_EQ(0u, PL_OpenEvent(name, &opened));
  PL_HANDLE other;
  // The whole string is the key: a lower-case first letter or a dropped prefix already names a
  // different event.
  EXPECT_EQ(2u, PL_OpenEvent("global\\__ZADS_PLATFORM_TEST__", &other));
  EXPECT_EQ(2u, PL_OpenEvent("__ZADS_PLATFORM_TEST__", &other));

  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(opened, 0));
  ASSERT_EQ(0u, PL_SetEvent(b));
  EXPECT_EQ(0u, PL_WaitForSingleObject(a, 0));
  EXPECT_EQ(0u, PL_WaitForSingleObject(opened, 0));
  ASSERT_EQ(0u, PL_ResetEvent(opened));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(a, 0));

  EXPECT_EQ(0u, PL_CloseHandle(a));
  EXPECT_EQ(0u, PL_CloseHandle(b));
  PL_HANDLE still;
  // With a and b closed, opened alone keeps the name alive. This open raises the count from one to
  // two, and the two closes below bring it to zero.
  ASSERT_EQ(0u, PL_OpenEvent(name, &still));  // one handle left
  EXPECT_EQ(0u, PL_CloseHandle(still));
  EXPECT_EQ(0u, PL_CloseHandle(opened));
  EXPECT_EQ(2u, PL_OpenEvent(name, &other));  // all closed: gone
}

// The event is a flag, not a counter: two sets before a wait leave one signal, which the first
// wait takes and the second misses.
TEST(EventTest, AutoResetSignalsDoNotAccumulate) {
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(false, false, nullptr, &e));
  PL_SetEvent(e);
  PL_SetEvent(e);
  EXPECT_EQ(0u, PL_WaitForSingleObject(e, 0));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(e, 0));
  PL_CloseHandle(e);
}

TEST(EventTest, ManualResetStaysSignalled) {
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(true, true, nullptr, &e));
  EXPECT_EQ(0u, PL_WaitForSingleObject(e, 0));
  EXPECT_EQ(0u, PL_WaitForSingleObject(e, 0));
  PL_ResetEvent(e);
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(e, 10));
  PL_CloseHandle(e);
}

// The bad handle sits in the middle of four signalled events, so the whole array has to be
// checked, not just its first entry. A wait that ignored it could run for the full 5000 ms, hence
// the bound of 1000 ms.
TEST(WaitTest, BadHandleInTheArrayFailsAtOnce) {
  PL_HANDLE e[4];
  for (PL_HANDLE& h : e) ASSERT_EQ(0u, PL_CreateEvent(true, true, nullptr, &h));
  PL_HANDLE closed;
  ASSERT_EQ(0u, PL_CreateEvent(true, true, nullptr, &closed));
  PL_CloseHandle(closed);
  PL_HANDLE withNull[5] = {e[0], e[1], nullptr, e[2], e[3]};
  PL_HANDLE withClosed[5] = {e[0], e[1], closed, e[2], e[3]};
  // Unsigned subtraction below keeps the elapsed time right even when the 32-bit tick count wraps
  // between the two readings.
  uint32_t start = PL_GetTickCount();
  EXPECT_EQ(6u, PL_WaitForAll(withNull, 5, 5000));
  EXPECT_EQ(6u, PL_WaitForAll(withClosed, 5, 5000));
  EXPECT_LT(PL_GetTickCount() - start, 1000u);
  // The process pseudo handle is waitable and never signalled.
  PL_HANDLE withProcess[2] = {e[0], PL_INVALID_HANDLE_VALUE};
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForAll(withProcess, 2, 20));
  // Manual-reset events stay set through the failed waits above, so this one succeeds without
  // waiting.
  EXPECT_EQ(0u, PL_WaitForAll(e, 4, 0));
  for (PL_HANDLE h : e) PL_CloseHandle(h);
}

// Auto-reset events are consumed only by a wait that succeeds as a whole.
TEST(WaitTest, WaitAllConsumesAutoResetOnlyOnSuccess) {
  PL_HANDLE autoEvent, manual;
  ASSERT_EQ(0u, PL_CreateEvent(false, true, nullptr, &autoEvent));
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &manual));
  PL_HANDLE both[2] = {autoEvent, manual};
  // One of the two is signalled, which is not enough. Had this timed-out wait consumed autoEvent,
  // the next one would fail although manual is set by then.
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForAll(both, 2, 10));
  PL_SetEvent(manual);
  EXPECT_EQ(0u, PL_WaitForAll(both, 2, 0));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(autoEvent, 0));
  PL_CloseHandle(autoEvent);
  PL_CloseHandle(manual);
}

// The wait is bounded, so a thread whose event is never set still ends after two seconds.
uint32_t PL_CALLBACK WaitThenEnd(void* param) {
  PL_WaitForSingleObject(static_cast<PL_HANDLE>(param), kWaitMs);
  return 0;
}

TEST(ThreadTest, HandleIsSignalledWhenTheRoutineReturns) {
  PL_HANDLE go;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &go));
  PL_HANDLE threads[3];
  // All three threads wait on the same event; being manual-reset, it releases them all with one
  // set.
  for (PL_HANDLE& t : threads) ASSERT_EQ(0u, PL_CreateThread(WaitThenEnd, go, &t));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForAll(threads, 3, 20));
  PL_SetEvent(go);
  EXPECT_EQ(0u, PL_WaitForAll(threads, 3, kWaitMs));
  EXPECT_EQ(0u, PL_WaitForSingleObject(threads[0], 0));  // stays signalled
  for (PL_HANDLE t : threads) EXPECT_EQ(0u, PL_CloseHandle(t));
  PL_CloseHandle(go);
}

// steps tells how far the thread got: 0 not started, 1 about to wait or waiting, 2 released.
struct Hung {
  PL_HANDLE release;
  std::atomic<int> steps{0};
};

uint32_t PL_CALLBACK HangUntilReleased(void* param) {
  Hung* h = static_cast<Hung*>(param);
  h->steps.fetch_add(1);
  PL_WaitForSingleObject(h->release, PL_INFINITE);
  h->steps.fetch_add(1);
  return 0;
}

// PL_TerminateThread on a thread that hangs: its handle counts as ended at
// once, so a stop goes on. On POSIX the thread is abandoned, not ended: it
// runs on and is still able to finish by itself.
TEST(ThreadTest, TerminatedThreadCountsAsEndedAtOnce) {
  static Hung hung;  // outlives the test: an abandoned thread may still use it
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &hung.release));
  PL_HANDLE t;
  ASSERT_EQ(0u, PL_CreateThread(HangUntilReleased, &hung, &t));
  // Gives the thread about a second to start. Without this, the terminate call could hit a thread
  // that has not entered its routine.
  for (int i = 0; i < 1000 && hung.steps.load() == 0; ++i) PL_Sleep(1);
  ASSERT_EQ(1, hung.steps.load());
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(t, 0));
  ASSERT_EQ(0u, PL_TerminateThread(t, 0));
  EXPECT_EQ(0u, PL_WaitForSingleObject(t, 0));
  PL_HANDLE both[1] = {t};
  EXPECT_EQ(0u, PL_WaitForAll(both, 1, 0));
  EXPECT_EQ(0u, PL_CloseHandle(t));
  EXPECT_EQ(6u, PL_TerminateThread(t, 0));
#ifndef _WIN32
  // The abandoned thread was left running: released, it finishes.
  PL_SetEvent(hung.release);
  for (int i = 0; i < 1000 && hung.steps.load() == 1; ++i) PL_Sleep(1);
  EXPECT_EQ(2, hung.steps.load());
#endif
}

struct Counted {
  PL_CRITICAL_SECTION cs;
  long value = 0;
};

// The increment is a read, an add and a write. Without the lock two threads could read the same
// value and one addition would be lost, leaving the total below 4 * 10000 = 40000.
uint32_t PL_CALLBACK AddUnderLock(void* param) {
  Counted* c = static_cast<Counted*>(param);
  for (int i = 0; i < 10000; ++i) {
    PL_EnterCriticalSection(&c->cs);
    ++c->value;
    PL_LeaveCriticalSection(&c->cs);
  }
  return 0;
}

TEST(SyncTest, CriticalSectionIsExclusive) {
  Counted c;
  PL_InitializeCriticalSection(&c.cs);
  PL_HANDLE threads[4];
  for (PL_HANDLE& t : threads) ASSERT_EQ(0u, PL_CreateThread(AddUnderLock, &c, &t));
  ASSERT_EQ(0u, PL_WaitForAll(threads, 4, 10000));
  PL_EnterCriticalSection(&c.cs);
  EXPECT_EQ(40000, c.value);
  PL_LeaveCriticalSection(&c.cs);
  for (PL_HANDLE t : threads) PL_CloseHandle(t);
  // The section may go only now: the wait above has shown that no thread can still enter it.
  PL_DeleteCriticalSection(&c.cs);
}

}  // namespace
