// Start and stop of the engine in this process: banners, failure path,
// restarts, a port already taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/engine.h"
#include "protocol/election.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "store/ad_store.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

using zads_test::DriveC;

constexpr char kNewest[] = "[20070315]: This is the newest Trevik !\n";
constexpr char kStarting[] = "[20070315]: Starting ADS Io Data-Service....\n";
constexpr char kClosing[] = "[20070315]: Closing ADS Io Data-Service....\n";

uint32_t Loopback(int last) {
  uint32_t a = 0;
  std::string text = "127.0.0." + std::to_string(last);
  PL_InetAddr(text.c_str(), &a);
  return a;
}

// True when a client from 127.0.0.<from> gets a connection that the engine
// keeps open (it answers a keep-alive).
bool EngineAnswers(int from) {
  // The listener sets up on its own thread after start has returned.
  PL_SOCKET s = PL_INVALID_SOCKET;
  uint32_t error = 1;
  for (int attempt = 0; attempt < 100 && error != 0; ++attempt) {
    error = PL_ClientConnect(Loopback(1), 9465, Loopback(from), 2000, &s);
    if (error != 0) PL_Sleep(20);
  }
  if (error != 0) return false;
  uint8_t header[32];
  wire::BuildRequest(header, wire::ZADC_KEEP_ALIVE, 0);
  bool ok = PL_ClientSend(s, header, sizeof header) == 0;
  uint8_t reply[32];
  size_t got = 0;
  while (ok && got < sizeof reply) {
    size_t n = 0;
    ok = PL_ClientRecv(s, reply + got, sizeof reply - got, &n, 2000) == 0 && n > 0;
    got += n;
  }
  PL_ClientClose(s);
  return ok && reply[8] == 2 && wire::GetU16(reply + 10) == wire::ZADC_KEEP_ALIVE;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { zads_test::ClearStore(); }
  void TearDown() override {
    ZADS_StopTrevik();
    PL_TestFault_Reset();
    zads_test::ClearStore();
  }
  DriveC drive_;
};

// The running engine's store, null when none runs.
AdStoreRecord* RunningStore() {
  EngineParts* parts = ENGINE_Parts();
  return parts != nullptr ? parts->store : nullptr;
}

// The store exists from the start to the stop only: the library's load
// builds nothing.
TEST_F(LifecycleTest, StartServesAndStopLogsInOrder) {
  EXPECT_EQ(RunningStore(), nullptr);
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  ASSERT_NE(RunningStore(), nullptr);
  char path[kMaxPath];
  FDM_GetStorePath(path);
  EXPECT_STREQ(RunningStore()->path, path);
  EXPECT_TRUE(EngineAnswers(2));
  EXPECT_EQ(ZADS_StopTrevik(), 0);
  EXPECT_EQ(RunningStore(), nullptr);
  std::string log = drive_.ReadLog();
  size_t a = log.find(kNewest), b = log.find(kStarting), c = log.find(kClosing);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(log.find("catched"), std::string::npos);
  EXPECT_EQ(ENG_Running(), nullptr);
}

TEST_F(LifecycleTest, StopWithoutStartIsHarmless) {
  EXPECT_EQ(ZADS_StopTrevik(), 0);
  EXPECT_EQ(ZADS_StopTrevik(), 0);
  std::string log = drive_.ReadLog();
  EXPECT_EQ(zads_test::CountOf(log, kClosing), 2u);
  EXPECT_EQ(zads_test::CountOf(log, "ADS1.0 ["), 2u);
  EXPECT_EQ(ENG_Running(), nullptr);
}

TEST_F(LifecycleTest, StartAgainAfterStopServesAgain) {
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  EXPECT_TRUE(EngineAnswers(3));
  ZADS_StopTrevik();
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  EXPECT_TRUE(EngineAnswers(3));
}

// One engine per process: a second start while one runs answers 0 and
// leaves the running engine (its client table, its listener) as it was.
TEST_F(LifecycleTest, StartWhileRunningLeavesTheEngineAlone) {
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  Engine* running = ENG_Running();
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(EngineAnswers(5));
  EXPECT_EQ(ZADS_StartTrevik(), 0);
  EXPECT_EQ(ENG_Running(), running);
  EXPECT_TRUE(EngineAnswers(6));
  EXPECT_EQ(ZADS_StopTrevik(), 0);
  EXPECT_EQ(ENG_Running(), nullptr);
  EXPECT_EQ(drive_.ReadLog().find("catched"), std::string::npos);
}

TEST_F(LifecycleTest, PoolAllocationFailureFailsStartAndFreesTheClientTable) {
  // The client table is the first allocation of the start sequence, the
  // transfer buffer pool the second.
  PL_TestFault_Arm(PL_FAULT_ALLOC, 2, 0);
  EXPECT_EQ(ZADS_StartTrevik(), PL_ERROR_INSUFFICIENT_BUFFER);
  PL_TestFault_Reset();
  EXPECT_EQ(ENG_Running(), nullptr);
  EXPECT_EQ(ENGINE_Parts(), nullptr);
  std::string log = drive_.ReadLog();
  size_t closing = log.find(kClosing);
  size_t failed = log.find("IOCM_StartIoService failed: 122\n");
  ASSERT_NE(closing, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  EXPECT_LT(closing, failed);
  // A start after the failure works.
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  EXPECT_TRUE(EngineAnswers(4));
}

TEST_F(LifecycleTest, PortAlreadyTakenStillStartsAndStops) {
  PL_SOCKET squatter = PL_INVALID_SOCKET;
  ASSERT_EQ(PL_SocketCreate(&squatter), 0u);
  ASSERT_EQ(PL_SocketBind(squatter, 0, 9465), 0u);
  ASSERT_EQ(PL_SocketListen(squatter, 5), 0u);
  EXPECT_EQ(ZADS_StartTrevik(), 0);
  auto begin = std::chrono::steady_clock::now();
  ZADS_StopTrevik();
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  PL_CloseSocket(squatter);
}

}  // namespace
