// Handles, waits, events and the abandoning of a hung thread.
#include <atomic>
#include <thread>

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kWaitMs = 2000;

TEST(HandleTest, CloseRules) {
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_CloseHandle(nullptr));
  EXPECT_EQ(0u, PL_CloseHandle(PL_INVALID_HANDLE_VALUE));
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &e));
  EXPECT_EQ(0u, PL_CloseHandle(e));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_CloseHandle(e));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_SetEvent(e));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_SetEvent(nullptr));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_WaitForSingleObject(nullptr, 0));
}

TEST(EventTest, NamedEventsAreSharedCaseSensitiveAndRefCounted) {
  const char* name = "Global\\__ZADS_PLATFORM_TEST__";
  PL_HANDLE missing = nullptr;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent(name, &missing));
  EXPECT_EQ(nullptr, missing);

  PL_HANDLE a, b, opened;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, name, &a));
  ASSERT_EQ(0u, PL_CreateEvent(true, false, name, &b));  // opens the same one
  ASSERT_EQ(0u, PL_OpenEvent(name, &opened));
  PL_HANDLE other;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent("global\\__ZADS_PLATFORM_TEST__", &other));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent("__ZADS_PLATFORM_TEST__", &other));

  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(opened, 0));
  ASSERT_EQ(0u, PL_SetEvent(b));
  EXPECT_EQ(0u, PL_WaitForSingleObject(a, 0));
  EXPECT_EQ(0u, PL_WaitForSingleObject(opened, 0));
  ASSERT_EQ(0u, PL_ResetEvent(opened));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(a, 0));

  EXPECT_EQ(0u, PL_CloseHandle(a));
  EXPECT_EQ(0u, PL_CloseHandle(b));
  PL_HANDLE still;
  ASSERT_EQ(0u, PL_OpenEvent(name, &still));  // one handle left
  EXPECT_EQ(0u, PL_CloseHandle(still));
  EXPECT_EQ(0u, PL_CloseHandle(opened));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent(name, &other));  // all closed: gone
}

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

TEST(WaitTest, BadHandleInTheArrayFailsAtOnce) {
  PL_HANDLE e[4];
  for (PL_HANDLE& h : e) ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &h));
  PL_HANDLE closed;
  ASSERT_EQ(0u, PL_CreateEvent(true, true, nullptr, &closed));
  PL_CloseHandle(closed);
  PL_HANDLE withNull[5] = {e[0], e[1], nullptr, e[2], e[3]};
  PL_HANDLE withClosed[5] = {e[0], e[1], closed, e[2], e[3]};
  uint32_t index = 99;
  uint32_t start = PL_GetTickCount();
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_WaitForAny(withNull, 5, 5000, &index));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_WaitForAny(withClosed, 5, 5000, &index));
  EXPECT_LT(PL_GetTickCount() - start, 1000u);
  EXPECT_EQ(99u, index);
  EXPECT_EQ(PL_ERROR_INVALID_PARAMETER, PL_WaitForAny(e, 0, 0, &index));
  // The process pseudo handle is waitable and never signalled.
  PL_HANDLE process = PL_INVALID_HANDLE_VALUE;
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForAny(&process, 1, 20, &index));
  PL_HANDLE withProcess[2] = {PL_INVALID_HANDLE_VALUE, e[2]};
  PL_SetEvent(e[2]);
  EXPECT_EQ(0u, PL_WaitForAny(withProcess, 2, 0, &index));
  EXPECT_EQ(1u, index);
  for (PL_HANDLE h : e) PL_CloseHandle(h);
}

// A wait for any consumes only the auto-reset event that it reports, the
// lowest one signalled.
TEST(WaitTest, WaitAnyConsumesOnlyTheEventItReports) {
  PL_HANDLE manual, first, second;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &manual));
  ASSERT_EQ(0u, PL_CreateEvent(false, true, nullptr, &first));
  ASSERT_EQ(0u, PL_CreateEvent(false, true, nullptr, &second));
  PL_HANDLE all[3] = {manual, first, second};
  uint32_t index = 99;
  EXPECT_EQ(0u, PL_WaitForAny(all, 3, 0, &index));
  EXPECT_EQ(1u, index);
  EXPECT_EQ(0u, PL_WaitForAny(all, 3, 0, &index));
  EXPECT_EQ(2u, index);
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForAny(all, 3, 10, &index));
  PL_SetEvent(manual);
  PL_SetEvent(second);
  EXPECT_EQ(0u, PL_WaitForAny(all, 3, 0, &index));
  EXPECT_EQ(0u, index);
  EXPECT_EQ(0u, PL_WaitForSingleObject(second, 0));  // not consumed above
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(first, 0));
  for (PL_HANDLE h : all) PL_CloseHandle(h);
}

// Another thread's set wakes a wait at once.
TEST(WaitTest, SetFromAnotherThreadWakesTheWait) {
  PL_HANDLE go, done;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &go));
  ASSERT_EQ(0u, PL_CreateEvent(false, false, nullptr, &done));
  std::thread t([&] {
    if (PL_WaitForSingleObject(go, kWaitMs) == 0) PL_SetEvent(done);
  });
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(done, 20));
  PL_SetEvent(go);
  EXPECT_EQ(0u, PL_WaitForSingleObject(done, kWaitMs));
  t.join();
  PL_CloseHandle(go);
  PL_CloseHandle(done);
}

struct Hung {
  PL_HANDLE release;
  std::atomic<int> steps{0};
};

// PL_AbandonThread on a std::thread that hangs returns at once and leaves
// the thread object empty. The thread is abandoned, not ended, on both
// backends: it runs on and is still able to finish by itself.
TEST(ThreadTest, AbandonedThreadIsGivenUpAtOnce) {
  static Hung hung;  // outlives the test: an abandoned thread may still use it
  ASSERT_EQ(0u, PL_CreateEvent(true, false, nullptr, &hung.release));
  std::thread t([] {
    hung.steps.fetch_add(1);
    PL_WaitForSingleObject(hung.release, PL_INFINITE);
    hung.steps.fetch_add(1);
  });
  for (int i = 0; i < 1000 && hung.steps.load() == 0; ++i) PL_Sleep(1);
  ASSERT_EQ(1, hung.steps.load());
  uint32_t start = PL_GetTickCount();
  PL_AbandonThread(&t);
  EXPECT_LT(PL_GetTickCount() - start, 1000u);
  EXPECT_FALSE(t.joinable());
  PL_AbandonThread(&t);  // an empty thread object: nothing to do
  PL_SetEvent(hung.release);
  // The abandoned thread was left running, never killed: released, it
  // finishes (bounded by the clock, not by a count of sleeps).
  const uint32_t released = PL_GetTickCount();
  while (hung.steps.load() == 1 && PL_GetTickCount() - released < 5000) PL_Sleep(1);
  EXPECT_EQ(2, hung.steps.load());
}

}  // namespace
