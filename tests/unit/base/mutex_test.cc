// CondVar over a Mutex: a wait gives the mutex back while it sleeps and
// holds it again when it returns, whether it was signalled or timed out.
#include "base/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whether another thread can take mu right now.
bool FreeForAnotherThread(Mutex* mu) {
  bool taken = false;
  std::thread([&] {
    if (mu->TryLock()) {
      taken = true;
      mu->Unlock();
    }
  }).join();
  return taken;
}

TEST(CondVarTest, ATimedOutWaitReturnsFalseWithTheMutexHeldAgain) {
  Mutex mu;
  CondVar cv;
  MutexLock hold(&mu);
  EXPECT_FALSE(cv.WaitUntil(&mu, Clock::now() + std::chrono::milliseconds(5)));
  EXPECT_FALSE(FreeForAnotherThread(&mu));
}

TEST(CondVarTest, ASignalWakesTheWaiterWhichLeftTheMutexWhileItSlept) {
  Mutex mu;
  CondVar cv;
  bool ready = false;  // guarded by mu
  std::atomic<bool> tookTheMutex{false};
  std::thread signaller([&] {
    MutexLock hold(&mu);  // only possible while the waiter sleeps
    tookTheMutex = true;
    ready = true;
    cv.SignalAll();
  });
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  {
    MutexLock hold(&mu);
    while (!ready && cv.WaitUntil(&mu, deadline)) {
    }
    EXPECT_TRUE(ready);
    EXPECT_FALSE(FreeForAnotherThread(&mu));
  }
  signaller.join();
  EXPECT_TRUE(tookTheMutex);
}

}  // namespace
