// The engine in this process with the fakes of this build: the maintenance
// timer driven through the test clock, stop against a slow listener, a
// running timer callback and a worker that never ends, the key generator's
// seed, the admission lines and a fault in the worker loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "crypto/session_key.h"
#include "engine/lifecycle/engine_fakes.h"
#include "base/messages.h"
#include "engine/engine.h"
#include "protocol/election.h"
#include "net/client_table.h"
#include "net/io_service.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "support/test_env.h"
#include "zads/engine.h"
#include "support/clients.h"

namespace {

using zads_client::Client;

constexpr uint32_t kTimeoutMs = 3000;

uint32_t Loopback(int last) {
  uint32_t a = 0;
  PL_InetAddr(("127.0.0." + std::to_string(last)).c_str(), &a);
  return a;
}

// Bounded wait for a condition, polled every millisecond.
template <class F>
bool Eventually(F&& done, uint32_t ms = kTimeoutMs) {
  for (uint32_t i = 0; i < ms; ++i) {
    if (done()) return true;
    PL_Sleep(1);
  }
  return done();
}

uint64_t MillisecondsOf(const std::function<void()>& f) {
  const auto begin = std::chrono::steady_clock::now();
  f();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count());
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    engine_fakes::Reset();
  }
  void TearDown() override {
    ZADS_StopTrevik();
    engine_fakes::Reset();
    PL_TestClock_Reset();
    zads_test::ClearStore();
  }
  // A client from 127.0.0.<host> that the engine has admitted (its first
  // keep-alive is answered).
  void Connect(Client* c, int host) {
    char from[16];
    std::snprintf(from, sizeof from, "127.0.0.%d", host);
    zads_client::Status s = c->Connect("127.0.0.1", wire::kPort, from, kTimeoutMs);
    for (int attempt = 0; attempt < 50 && !s.ok(); ++attempt) {  // the listener sets up
      PL_Sleep(20);
      s = c->Connect("127.0.0.1", wire::kPort, from, kTimeoutMs);
    }
    ASSERT_TRUE(s.ok()) << s.Describe();
    c->set_timeout(kTimeoutMs);
    ASSERT_TRUE(c->KeepAlive().ok());
  }
  static bool Registered(int host) {
    ClientTableRecord* table = zads_test::EngineClients();
    MutexLock hold(&table->lock);
    bool found = false;
    for (uint32_t i = 0; i < table->count; ++i) {
      if (table->slots[i].session.clientAddr == Loopback(host)) found = true;
    }
    return found;
  }
  zads_test::DriveC drive_;
};

// The idle sweep runs on the timer's five-minute tick and releases a client
// whose last complete header is more than five minutes old.
TEST_F(MaintenanceTest, IdleSweepRunsOnTheFiveMinuteTick) {
  constexpr uint32_t kStart = 400000;
  PL_TestClock_SetTicks(kStart);
  ASSERT_EQ(0, ZADS_StartTrevik());
  ASSERT_EQ(1u, engine_fakes::LiveTimers()) << "start sets the maintenance timer";
  Client early, late;
  PL_TestClock_SetTicks(1000);
  ASSERT_NO_FATAL_FAILURE(Connect(&early, 2));  // active at 1000
  PL_TestClock_SetTicks(350000);
  ASSERT_NO_FATAL_FAILURE(Connect(&late, 3));   // active at 350000
  PL_TestClock_SetTicks(kStart);

  engine_fakes::AdvanceClockTo(kStart + 290000);
  EXPECT_TRUE(Registered(2)) << "no sweep before the first five minutes are up";
  ASSERT_TRUE(late.KeepAlive().ok());  // its header stamps it at kStart + 290000

  engine_fakes::AdvanceClockTo(kStart + 300000);
  EXPECT_TRUE(Eventually([] { return !Registered(2); }));
  EXPECT_FALSE(early.KeepAlive().ok());
  EXPECT_TRUE(Registered(3)) << "active 10 s before the sweep";

  engine_fakes::AdvanceClockTo(kStart + 600000);
  EXPECT_TRUE(Eventually([] { return !Registered(3); })) << "idle for 310 s at the next tick";
  EXPECT_EQ(0u, zads_test::EngineClientCount());
}

// The twelfth tick (an hour) re-arms both permits; a restart within the hour
// neither re-arms them nor starts the hour again.
TEST_F(MaintenanceTest, AnHourOfTicksRearmsBothPermitsAcrossARestart) {
  constexpr uint32_t kMinute = 60000;
  PL_TestClock_SetTicks(1000);
  ASSERT_EQ(0, ZADS_StartTrevik());
  ENG_Kept()->timerTicks = 0;  // the hour of earlier tests in this process
  TOK_TakePermit(&zads_test::Election()->externalDownloadPermit);
  TOK_TakePermit(&zads_test::Election()->clickSendPermit);
  engine_fakes::AdvanceClockTo(1000 + 59 * kMinute);
  EXPECT_EQ(0, zads_test::Election()->externalDownloadPermit.load());
  EXPECT_EQ(0, zads_test::Election()->clickSendPermit.load());

  ZADS_StopTrevik();
  ASSERT_EQ(0, ZADS_StartTrevik());  // its timer starts at minute 59
  engine_fakes::AdvanceClockTo(1000 + 59 * kMinute + 5 * kMinute - 1);
  EXPECT_EQ(0, zads_test::Election()->externalDownloadPermit.load());
  engine_fakes::AdvanceClockTo(1000 + 59 * kMinute + 5 * kMinute);
  EXPECT_EQ(1, zads_test::Election()->externalDownloadPermit.load());
  EXPECT_EQ(1, zads_test::Election()->clickSendPermit.load());

  // Three hours without a taker still give one take.
  engine_fakes::AdvanceClockTo(1000 + 64 * kMinute + 180 * kMinute);
  EXPECT_TRUE(TOK_TakePermit(&zads_test::Election()->clickSendPermit));
  EXPECT_FALSE(TOK_TakePermit(&zads_test::Election()->clickSendPermit));
}

// Stopping the timer returns only when no callback of it runs: a tick held
// before it reaches the engine (the window a count kept by the callback
// itself would miss) and one held inside the sweep (which waits for the
// client table's lock) both keep the stop waiting until they are let go,
// so the sweep never runs on a freed client table.
TEST_F(MaintenanceTest, StoppingTheTimerWaitsForARunningCallback) {
  enum class Hold { kBeforeTheEngine, kInTheSweep };
  for (Hold where : {Hold::kBeforeTheEngine, Hold::kInTheSweep}) {
    SCOPED_TRACE(where == Hold::kBeforeTheEngine ? "held before the engine" : "held in the sweep");
    engine_fakes::Reset();
    PL_TestClock_SetTicks(1000);
    ASSERT_EQ(0, ZADS_StartTrevik());
    ClientTableRecord* table = zads_test::EngineClients();
    std::atomic<bool> inCallback{false};
    std::atomic<bool> release{false};
    const auto heldUntilReleased = [&] { Eventually([&] { return release.load(); }, 10000); };
    engine_fakes::SetBeforeCallback([&] {
      inCallback.store(true);
      if (where == Hold::kBeforeTheEngine) heldUntilReleased();
    });
    std::atomic<bool> tableHeld{false};
    std::thread holder;
    if (where == Hold::kInTheSweep) {
      holder = std::thread([&] {
        MutexLock hold(&table->lock);  // the sweep waits for it
        tableHeld.store(true);
        heldUntilReleased();
      });
      EXPECT_TRUE(Eventually([&] { return tableHeld.load(); }));
    }
    std::atomic<bool> stopped{false};
    std::thread tick([] { engine_fakes::AdvanceClockTo(1000 + kTimerPeriodMs); });
    std::thread stopper;
    if (Eventually([&] { return inCallback.load(); })) {
      PL_Sleep(50);  // into the sweep
      stopper = std::thread([&] {
        ENG_Running()->StopTimer();
        stopped.store(true);
      });
      PL_Sleep(200);
      EXPECT_FALSE(stopped.load()) << "the stop went on while the callback ran";
    } else {
      ADD_FAILURE() << "the timer's callback did not run";
    }
    release.store(true);
    if (holder.joinable()) holder.join();
    tick.join();
    if (stopper.joinable()) stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(0u, engine_fakes::LiveTimers());
    ZADS_StopTrevik();
  }
}

// A stop right after start, while the listener is still setting up, waits
// for the set-up and then ends everything: in time, with the port closed.
TEST_F(MaintenanceTest, StopWaitsForTheListenersSetUp) {
  engine_fakes::DelayNextListenerSetUp(300);
  ASSERT_EQ(0, ZADS_StartTrevik());
  const uint64_t ms = MillisecondsOf([] { ZADS_StopTrevik(); });
  EXPECT_GE(ms, 250u) << "the stop did not wait for the listener";
  EXPECT_LT(ms, 3000u) << "the stop had to give the threads up";
  PL_SOCKET s = PL_INVALID_SOCKET;
  EXPECT_NE(0u, PL_ClientConnect(Loopback(1), wire::kPort, Loopback(4), 500, &s))
      << "nothing listens after the stop";
  if (s != PL_INVALID_SOCKET) PL_ClientClose(s);
  EXPECT_EQ(std::string::npos, drive_.ReadLog().find("catched"));
}

// A worker that does not end within the stop's wait is given up: the stop
// goes on after that wait, the log names the worker, and the thread is
// left running (never killed).
TEST_F(MaintenanceTest, AWorkerThatDoesNotEndIsGivenUpAndNamedInTheLog) {
  engine_fakes::HangNextCompletionWait();
  ASSERT_EQ(0, ZADS_StartTrevik());
  ASSERT_TRUE(Eventually([] { return engine_fakes::HangSteps() > 0; }));
  const uint64_t ms = MillisecondsOf([] { ZADS_StopTrevik(); });
  EXPECT_GE(ms, 4500u);
  EXPECT_LT(ms, 10000u);
  const uint32_t steps = engine_fakes::HangSteps();
  PL_Sleep(100);
  EXPECT_GT(engine_fakes::HangSteps(), steps) << "the abandoned worker was stopped";
  const std::string log = drive_.ReadLog();
  EXPECT_NE(std::string::npos, log.find("Warning: worker ")) << log;
  EXPECT_NE(std::string::npos, log.find("did not end within 5000 ms; it is given up")) << log;
  EXPECT_EQ(std::string::npos, log.find("listener thread did not end")) << log;
}

// Each start seeds the key generator with the time: two starts at the same
// second issue the same first key, whatever was drawn before.
TEST_F(MaintenanceTest, StartSeedsTheKeyGeneratorWithTheTime) {
  PL_SYSTEMTIME at{};
  at.wYear = 2007;
  at.wMonth = 3;
  at.wDay = 15;
  at.wDayOfWeek = 4;
  at.wHour = 10;
  at.wMinute = 20;
  at.wSecond = 30;
  auto firstKey = [&](uint32_t earlierSeed) {
    AEKM_SeedGenerator(earlierSeed);
    PL_TestClock_SetLocalTime(&at);
    std::vector<uint8_t> key(16);
    EXPECT_EQ(0, ZADS_StartTrevik());
    Client c;
    Connect(&c, 5);
    EXPECT_TRUE(c.GetEncryptKey(0x600DF00D, key.data()).ok());
    c.Close();
    ZADS_StopTrevik();
    return key;
  };
  const std::vector<uint8_t> first = firstKey(1);
  EXPECT_EQ(first, firstKey(2));
  at.wSecond = 31;
  EXPECT_NE(first, firstKey(1));
}

// An admission logs the separator line, then the client's line.
TEST_F(MaintenanceTest, AdmissionLogsTheSeparatorThenTheClient) {
  ASSERT_EQ(0, ZADS_StartTrevik());
  Client c;
  ASSERT_NO_FATAL_FAILURE(Connect(&c, 6));
  const std::string log = drive_.ReadLog();
  char line[128];
  std::snprintf(line, sizeof line, MSG_CLIENT_CONNECTED, "127.0.0.6");
  const size_t client = log.find(line);
  const size_t rule = log.find("============================================================\n");
  ASSERT_NE(std::string::npos, client);
  ASSERT_NE(std::string::npos, rule);
  EXPECT_LT(rule, client);
  EXPECT_EQ(1u, zads_test::CountOf(log.substr(rule, client - rule), "ADS1.0 ["))
      << "no other record between them";
}

// A fault in the worker loop, outside every handler's guard, is logged and
// releases the client that worker was handling; the others serve on.
TEST_F(MaintenanceTest, WorkerLoopFaultReleasesItsClient) {
  ASSERT_EQ(0, ZADS_StartTrevik());
  Client c;
  ASSERT_NO_FATAL_FAILURE(Connect(&c, 7));
  engine_fakes::ThrowInNextHandling();
  EXPECT_FALSE(c.KeepAlive().ok());
  EXPECT_TRUE(Eventually([] { return !Registered(7); })) << "the client was released";
  EXPECT_EQ(1u, zads_test::CountOf(drive_.ReadLog(),
                                   "Warning: Exception is catched in IoWorkerRoutine!\n"));
  Client next;
  ASSERT_NO_FATAL_FAILURE(Connect(&next, 8));
}

}  // namespace
