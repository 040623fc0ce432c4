// Restarts of a running host, many in a row, while clients are connected
// and asking: by a client's ZADC_REQ_REBOOTENGINE (the asking client resets
// its connection right after the reply) and by SIGHUP. Each restart must
// end with the engine listening again well within the stop's wait for its
// threads, so no thread of the engine was given up on the way.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/host_process.h"

namespace {

using zads_client::Client;
using Clock = std::chrono::steady_clock;

constexpr char kStartLine[] = "[20070315]: Starting ADS Io Data-Service....\n";
constexpr int kRestartsEach = 100;  // by request, then as many by SIGHUP
constexpr int kTrafficClients = 4;
// Far above a restart's usual few milliseconds, far below the 5 s for which
// the stop waits for a thread before it gives it up.
constexpr auto kRestartBound = std::chrono::milliseconds(3000);
constexpr uint32_t kWaitMs = 10000;  // for a restart that is late: the test then fails

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Keep-alives and catalogue reads from one address until told to stop,
// connecting again whenever a restart cut the connection. Sparse, as a
// café's machines ask: the engine's workers sleep between requests, so a
// stop's wake-up is not rescued by the next request.
void Traffic(const std::string& from, const std::atomic<bool>* stop, std::atomic<int>* answered) {
  Client c;
  c.set_timeout(2000);
  while (!stop->load()) {
    if (!c.connected() && !c.Connect("127.0.0.1", wire::kPort, from, 1000).ok()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    zads_client::Catalogue catalogue;
    if (c.KeepAlive().ok() && c.GetAdsVersion(&catalogue).ok()) {
      answered->fetch_add(1);
    } else {
      c.Close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

// A fresh address for each request, none of the traffic's.
std::string AskerAddress(int i) {
  return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
}

TEST(RestartE2E, EveryRestartByRequestAndBySignalListensAgainInTime) {
  if (zads_test::HostProcess::External()) GTEST_SKIP() << "restarts the host's engine";
  zads_test::HostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> traffic;
  for (int i = 0; i < kTrafficClients; ++i) {
    traffic.emplace_back(Traffic, "127.0.0." + std::to_string(30 + i), &stop, &answered);
  }

  Clock::duration slowest{0};
  int done = 0;
  for (int i = 0; i < 2 * kRestartsEach; ++i) {
    const bool bySignal = i >= kRestartsEach;
    SCOPED_TRACE(std::string(bySignal ? "SIGHUP" : "request") + " restart " + std::to_string(i));
    const size_t starts = CountOf(host.ReadLog(), kStartLine);
    const Clock::time_point asked = Clock::now();
    if (bySignal) {
      ASSERT_EQ(0, kill(host.pid(), SIGHUP));
    } else {
      Client asker;
      ASSERT_TRUE(asker.Connect("127.0.0.1", wire::kPort, AskerAddress(i), 2000).ok());
      ASSERT_TRUE(asker.RebootEngine().ok());
      // The reset lands anywhere from before the stop to inside it.
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 20)));
      asker.Abort();
    }
    ASSERT_TRUE(host.WaitForLog(kStartLine, starts + 1, kWaitMs)) << "no new start";
    ASSERT_TRUE(zads_test::WaitForPort(kWaitMs)) << "not listening again";
    const Clock::duration took = Clock::now() - asked;
    EXPECT_LT(took, kRestartBound);
    if (took > slowest) slowest = took;
    ++done;
  }
  stop.store(true);
  for (std::thread& t : traffic) t.join();

  EXPECT_EQ(2 * kRestartsEach, done);
  EXPECT_GT(answered.load(), 0);
  // The stop names a thread it gave up, and operations that did not come back.
  const std::string log = host.ReadLog();
  EXPECT_EQ(std::string::npos, log.find("did not end within")) << "a thread was given up";
  EXPECT_EQ(std::string::npos, log.find("did not end with the stop")) << "an operation was left";
  std::printf("restarts=%d slowest_ms=%lld answered=%d\n", done,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
              answered.load());
  int code = -1;
  ASSERT_TRUE(host.Stop(&code, &error)) << error;
  EXPECT_EQ(0, code) << host.ReadOutput();
}

}  // namespace
