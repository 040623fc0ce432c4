// The network service over TCP with the engine running in this process:
// admission, the full table, reconnects, framing of unknown commands,
// oversize bodies, stop with clients connected, and releases racing a busy
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "engine/parts.h"
#include "protocol/wire.h"
#include "support/test_env.h"
#include "zads/engine.h"
#include "support/clients.h"

namespace {

constexpr uint32_t kWaitMs = 2000;

uint32_t Ip(int b, int c) {
  uint32_t out = 0;
  PL_InetAddr(("127.0." + std::to_string(b) + "." + std::to_string(c)).c_str(), &out);
  return out;
}

// A blocking client connection from a given loopback address.
class Client {
 public:
  explicit Client(uint32_t from) {
    for (int attempt = 0; attempt < 100 && s_ == PL_INVALID_SOCKET; ++attempt) {
      if (PL_ClientConnect(Ip(0, 1), wire::kPort, from, kWaitMs, &s_) != 0) {
        s_ = PL_INVALID_SOCKET;
        PL_Sleep(20);
      }
    }
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return s_ != PL_INVALID_SOCKET; }
  void Close() {
    if (s_ != PL_INVALID_SOCKET) PL_ClientClose(s_);
    s_ = PL_INVALID_SOCKET;
  }
  // Ends the connection with a reset.
  void Abort() {
    if (s_ != PL_INVALID_SOCKET) PL_ClientAbort(s_);
    s_ = PL_INVALID_SOCKET;
  }
  bool Send(const void* p, size_t n) { return connected() && PL_ClientSend(s_, p, n) == 0; }
  bool SendHeader(uint16_t command, uint32_t bodyLength) {
    uint8_t h[32];
    wire::BuildRequest(h, command, bodyLength, 0);
    return Send(h, sizeof h);
  }
  // Exactly n bytes, or false.
  bool Recv(uint8_t* p, size_t n, uint32_t timeoutMs = kWaitMs) {
    size_t got = 0;
    while (connected() && got < n) {
      size_t k = 0;
      if (PL_ClientRecv(s_, p + got, n - got, &k, timeoutMs) != 0 || k == 0) return false;
      got += k;
    }
    return got == n;
  }
  // The engine closed the connection (no byte arrives, the stream ends).
  bool SeesClose() {
    uint8_t b;
    size_t k = 1;
    uint32_t err = PL_ClientRecv(s_, &b, 1, &k, kWaitMs);
    return err != PL_WSAETIMEDOUT && (err != 0 || k == 0);
  }
  // An unknown command with a 12-byte body: a 32-byte reply, result 0.
  bool UnknownWithBody() {
    uint8_t request[44] = {};
    wire::BuildRequest(request, 0x7777, 12, 0);
    if (!Send(request, sizeof request)) return false;
    uint8_t r[32];
    return Recv(r, 32) && wire::GetU16(r + wire::kOffCommand) == 0x7777 &&
           wire::GetU32(r + wire::kOffBodyLength) == 0;
  }
  // The stream ends in order: no byte, then the end (not a reset).
  bool SeesOrderlyEnd() {
    uint8_t b;
    size_t k = 1;
    return PL_ClientRecv(s_, &b, 1, &k, kWaitMs) == 0 && k == 0;
  }
  bool KeepAlive() {
    if (!SendHeader(wire::ZADC_KEEP_ALIVE, 0)) return false;
    uint8_t r[32];
    return Recv(r, 32) && r[8] == wire::kDirectionReply &&
           wire::GetU16(r + wire::kOffCommand) == wire::ZADC_KEEP_ALIVE;
  }

 private:
  PL_SOCKET s_ = PL_INVALID_SOCKET;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    ASSERT_EQ(ZADS_StartTrevik(), 0);
    // The port must be this engine's, not another process's.
    {
      Client probe(Ip(0, 200));
      ASSERT_TRUE(probe.KeepAlive());
      ASSERT_EQ(zads_test::EngineClientCount(), 1u) << "port 9465 is served by another process";
    }
    for (int i = 0; i < 200 && zads_test::EngineClientCount() != 0; ++i) PL_Sleep(5);
    ASSERT_EQ(zads_test::EngineClientCount(), 0u);
    probeAdmissions_ = AllAdmissions();
  }
  void TearDown() override {
    ZADS_StopTrevik();
    PL_TestClock_Reset();
    zads_test::ClearStore();
  }
  size_t AllAdmissions() const {
    return zads_test::CountOf(drive_.ReadLog(), "\277\315\273\247\273\372:[");
  }
  // Distinct client addresses in the admission lines, the probe's left out.
  size_t AdmittedAddresses() const {
    const std::string log = drive_.ReadLog();
    const std::string mark = "\277\315\273\247\273\372:[";
    std::set<std::string> seen;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      size_t begin = at + mark.size();
      size_t end = log.find(']', begin);
      if (end != std::string::npos) seen.insert(log.substr(begin, end - begin));
    }
    seen.erase("127.0.0.200");
    return seen.size();
  }
  // Admissions logged by the test itself (the probe's left out).
  size_t Admissions() const { return AllAdmissions() - probeAdmissions_; }
  zads_test::DriveC drive_;
  size_t probeAdmissions_ = 0;
};

TEST_F(ServiceTest, ServesNineHundredAddressesAndClosesTheNext) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int b = 1; b <= 4; ++b) {
    for (int c = 1; c <= 225; ++c) {
      clients.push_back(std::make_unique<Client>(Ip(b, c)));
      ASSERT_TRUE(clients.back()->KeepAlive()) << b << "." << c;
    }
  }
  EXPECT_EQ(zads_test::EngineClientCount(), 900u);
  Client extra(Ip(5, 1));
  ASSERT_TRUE(extra.connected());
  EXPECT_TRUE(extra.SeesClose());
  EXPECT_EQ(zads_test::EngineClientCount(), 900u);
  EXPECT_EQ(AdmittedAddresses(), 900u);
  EXPECT_EQ(drive_.ReadLog().find("127.0.5.1"), std::string::npos);
  EXPECT_TRUE(clients.front()->KeepAlive());  // the others are still served
}

TEST_F(ServiceTest, ReconnectFromTheSameAddressReplacesTheConnection) {
  Client first(Ip(0, 2));
  ASSERT_TRUE(first.KeepAlive());
  Client second(Ip(0, 2));
  ASSERT_TRUE(second.KeepAlive());
  EXPECT_TRUE(first.SeesClose());
  EXPECT_EQ(zads_test::EngineClientCount(), 1u);
  EXPECT_TRUE(second.KeepAlive());
}

TEST_F(ServiceTest, UnknownCommandBodyIsReadAndAnsweredWithResultZero) {
  Client c(Ip(0, 3));
  uint8_t request[44];
  wire::BuildRequest(request, 0x7777, 12, 0);
  for (int i = 32; i < 44; ++i) request[i] = static_cast<uint8_t>(i);
  // The body goes out in two pieces; the reply waits for all 12 bytes.
  ASSERT_TRUE(c.Send(request, 38));
  PL_Sleep(20);
  ASSERT_TRUE(c.Send(request + 38, 6));
  uint8_t reply[32];
  ASSERT_TRUE(c.Recv(reply, 32));
  EXPECT_EQ(reply[8], 2);
  EXPECT_EQ(wire::GetU16(reply + 10), 0x7777);
  EXPECT_EQ(wire::GetU32(reply + 12), 0u);
  EXPECT_EQ(wire::GetU32(reply + 16), 0u);
  EXPECT_TRUE(c.KeepAlive());  // exactly 32 bytes came back
}

TEST_F(ServiceTest, UnknownCommandWithoutBodyIsAnsweredAtOnce) {
  Client c(Ip(0, 4));
  ASSERT_TRUE(c.SendHeader(0x7777, 0));
  uint8_t reply[32];
  ASSERT_TRUE(c.Recv(reply, 32));
  EXPECT_EQ(wire::GetU32(reply + 12), 0u);
  EXPECT_EQ(wire::GetU32(reply + 16), 0u);
  EXPECT_TRUE(c.KeepAlive());
}

TEST_F(ServiceTest, BodyLongerThanItsAreaClosesWithoutReply) {
  struct Case {
    uint16_t command;
    uint32_t bodyLength;
  } cases[] = {{wire::ZADC_DOWNLOAD_DATA, 481}, {0x7777, 481}, {wire::ZADC_UPLOAD_DATA, 33025}};
  int from = 20;
  for (const Case& k : cases) {
    Client c(Ip(0, from++));
    ASSERT_TRUE(c.SendHeader(k.command, k.bodyLength));
    EXPECT_TRUE(c.SeesClose()) << k.command;
  }
}

// A client pipelines requests and then one the engine must close for: every
// reply to the requests before it still arrives, then an orderly end of the
// stream, even with bytes following the bad header (a close with unread
// input would reset the connection and can take the last replies with it).
TEST_F(ServiceTest, RepliesBeforeABadHeaderArriveThenTheStreamEnds) {
  constexpr int kClients = 300;
  constexpr int kAtOnce = 10;
  std::atomic<int> failures{0};
  for (int round = 0; round < kClients / kAtOnce; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kAtOnce; ++t) {
      const int n = round * kAtOnce + t;
      threads.emplace_back([n, &failures] {
        Client c(Ip(10 + n / 200, 1 + n % 200));
        std::vector<uint8_t> bytes;
        const int requests = 30 + n % 11;
        for (int i = 0; i < requests; ++i) {
          const uint32_t body = static_cast<uint32_t>((i * 37) % 481);
          size_t at = bytes.size();
          bytes.resize(at + 32 + body, static_cast<uint8_t>(i));
          wire::BuildRequest(bytes.data() + at, 0x7777, body, 0);
        }
        size_t at = bytes.size();
        bytes.resize(at + 32 + 200, 0xEE);  // the bad header and what follows it
        wire::BuildRequest(bytes.data() + at, 0x7777, 481, 0);
        bool ok = c.Send(bytes.data(), bytes.size());
        PL_Sleep(5);  // the engine is done before the client reads
        for (int i = 0; ok && i < requests; ++i) {
          uint8_t reply[32];
          ok = c.Recv(reply, 32) && wire::GetU16(reply + wire::kOffCommand) == 0x7777;
        }
        if (!ok || !c.SeesOrderlyEnd()) failures.fetch_add(1);
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ServiceTest, StopWithClientsConnectedEndsInTime) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 30; c < 40; ++c) {
    clients.push_back(std::make_unique<Client>(Ip(0, c)));
    ASSERT_TRUE(clients.back()->KeepAlive());
  }
  auto t0 = std::chrono::steady_clock::now();
  ZADS_StopTrevik();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 5000);
  for (auto& c : clients) EXPECT_TRUE(c->SeesClose());
}

// Two clients of one address keep replacing each other's connection while
// both send requests, and idle sweeps with the clock pushed far ahead
// release whatever is registered: no worker may go on with a released
// record (run under ThreadSanitizer for the proof), and afterwards the
// engine serves normally with every buffer back in the pool.
TEST_F(ServiceTest, ReconnectsAndIdleSweepsRaceABusyConnection) {
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  auto busy = [&] {
    while (!done.load()) {
      Client c(Ip(0, 50));
      for (int i = 0; i < 20 && !done.load(); ++i) {
        if (!(i % 2 == 0 ? c.KeepAlive() : c.UnknownWithBody())) break;
        served.fetch_add(1);
      }
    }
  };
  std::thread a(busy), b(busy);
  std::thread sweeper([&] {
    uint32_t ticks = 1000;
    while (!done.load()) {
      ticks += 1000000;  // everything stamped before is long idle
      PL_TestClock_SetTicks(ticks);
      RSM_CheckIdleClients(zads_test::EngineClients());
      PL_Sleep(1);
    }
  });
  PL_Sleep(1500);
  done.store(true);
  a.join();
  b.join();
  sweeper.join();
  PL_TestClock_Reset();
  EXPECT_GT(served.load(), 0);
  EXPECT_GT(Admissions(), 2u);  // the connections did replace each other

  Client fresh(Ip(0, 51));
  EXPECT_TRUE(fresh.KeepAlive());
  Client again(Ip(0, 50));
  EXPECT_TRUE(again.KeepAlive());
  EXPECT_LE(zads_test::EngineClientCount(), 3u);
  EXPECT_EQ(ENGINE_Parts()->buffers.InUse(), 0u);
}

// A post that fails at once releases the client: the first receive, or the
// reply to a request.
TEST_F(ServiceTest, FailedPostReleasesTheClient) {
  {
    PL_TestFault_Arm(PL_FAULT_POST, 1, PL_WSAECONNRESET);
    Client c(Ip(0, 60));
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.SeesClose());
  }
  {
    Client c(Ip(0, 61));
    ASSERT_TRUE(c.KeepAlive());
    PL_TestFault_Arm(PL_FAULT_POST, 1, PL_WSAECONNRESET);
    ASSERT_TRUE(c.SendHeader(wire::ZADC_KEEP_ALIVE, 0));
    EXPECT_TRUE(c.SeesClose());
  }
  PL_TestFault_Reset();
  for (int i = 0; i < 200 && zads_test::EngineClientCount() != 0; ++i) PL_Sleep(10);
  EXPECT_EQ(zads_test::EngineClientCount(), 0u);
}

TEST_F(ServiceTest, ResetByThePeerIsLoggedAndReleases) {
  Client c(Ip(0, 62));
  ASSERT_TRUE(c.KeepAlive());
  PL_Sleep(100);  // the next header receive is pending when the reset comes
  c.Abort();
  for (int i = 0; i < 200 && zads_test::EngineClientCount() != 0; ++i) PL_Sleep(10);
  EXPECT_EQ(zads_test::EngineClientCount(), 0u);
  EXPECT_EQ(zads_test::CountOf(drive_.ReadLog(), "GetQueuedCompletionStatus failed: 64\n"), 1u);
}

#ifndef _WIN32
// The stop cancels what is outstanding and frees the client records and
// buffers only when every cancelled operation is back: here the cancel of a
// client's pending header receive completes 300 ms after the close (as
// Windows may complete it), and the stop waits for it (under
// AddressSanitizer a late write into a freed record would fail the run).
// A cancel that never completes keeps the memory for good, with a warning.
// (The late cancel is the POSIX backend's fault injection.)
TEST_F(ServiceTest, StopFreesClientMemoryOnlyWhenCancelledOperationsAreBack) {
  const std::string kKept = "client operations did not end with the stop; their memory is kept";
  struct Case {
    uint32_t lateMs;
    bool kept;
  } cases[] = {{300, false}, {0xFFFFFFFFu, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lateMs);
    if (ENG_Running() == nullptr) {
      ASSERT_EQ(ZADS_StartTrevik(), 0);
    }
    Client client(Ip(0, 70));
    ASSERT_TRUE(client.KeepAlive());
    PL_Sleep(100);  // the next header receive is outstanding
    PL_TestFault_Arm(PL_FAULT_LATE_CANCEL, 1, c.lateMs);
    const auto t0 = std::chrono::steady_clock::now();
    ZADS_StopTrevik();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
    PL_TestFault_Reset();
    EXPECT_GE(ms, c.kept ? 1900 : 250) << "the stop did not wait for the operation";
    EXPECT_EQ(zads_test::CountOf(drive_.ReadLog(), kKept), c.kept ? 1u : 0u);
  }
  // An engine that kept its memory is left alone; the next one serves.
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  Client again(Ip(0, 71));
  EXPECT_TRUE(again.KeepAlive());
}
#endif

}  // namespace
