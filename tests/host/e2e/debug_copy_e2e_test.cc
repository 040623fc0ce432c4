// The engine's debug copy on the host's standard error: it never holds the
// engine (a standard error that nobody reads costs records, not answers),
// and it is made only when asked for or when standard error is a terminal.
#include <gtest/gtest.h>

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

constexpr char kStartRecord[] = "Starting ADS Io Data-Service";
constexpr int kFloodClients = 6;
constexpr int kReportsEach = 1500;  // each report writes a few records
constexpr int kRecordsPerReport = 38;
constexpr uint32_t kAnswerMs = 2000;  // a keep-alive not answered by then fails

// Click reports from one address, as fast as they are answered, until the
// count is sent or the probe is done.
void Flood(const std::string& from, const std::atomic<bool>* done, std::atomic<int>* sent) {
  Client c;
  c.set_timeout(kAnswerMs);
  if (!c.Connect("127.0.0.1", wire::kPort, from, 1000).ok()) return;
  std::vector<zads_client::ClickReportRecord> records;
  for (uint32_t i = 0; i < kRecordsPerReport; ++i) records.push_back({100 + i, 1, 2});
  for (int i = 0; i < kReportsEach && !done->load(); ++i) {
    if (!c.SendClickInfo(0x1000 + static_cast<uint32_t>(i), static_cast<uint8_t>(i & 1), records).ok()) return;
    sent->fetch_add(1);
  }
}

struct Case {
  const char* name;
  const char* copy;  // ZADS_DEBUG_COPY, or null for unset
};

class DebugCopyE2E : public ::testing::TestWithParam<Case> {};

// Keep-alives from a client of its own while others flood: every one is
// answered in time, and the flood gets through, whether or not the copy is
// made into the pipe nobody reads.
TEST_P(DebugCopyE2E, AnUnreadStandardErrorNeverHoldsTheEngine) {
  if (zads_test::HostProcess::External()) GTEST_SKIP() << "starts the native host";
  zads_test::HostProcess host;
  if (GetParam().copy != nullptr) host.AddEnv(std::string("ZADS_DEBUG_COPY=") + GetParam().copy);
  host.SetErrorsUnread(true);
  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;

  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < kFloodClients; ++i) flood.emplace_back(Flood, "127.0.0." + std::to_string(40 + i), &done, &sent);

  Client probe;
  probe.set_timeout(kAnswerMs);
  ASSERT_TRUE(probe.Connect("127.0.0.1", wire::kPort, "127.0.0.60", 1000).ok());
  int answered = 0, probes = 0;
  Clock::duration slowest{0};
  // Bounded: the probes end with the flood, or after 400 of them.
  while (probes < 400 && sent.load() < kFloodClients * kReportsEach) {
    const auto t0 = Clock::now();
    const bool ok = probe.KeepAlive().ok();
    slowest = std::max(slowest, Clock::now() - t0);
    ++probes;
    if (!ok) break;
    ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  for (auto& t : flood) t.join();
  EXPECT_EQ(answered, probes) << "a keep-alive went unanswered for " << kAnswerMs << " ms; slowest "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  EXPECT_GT(sent.load(), kFloodClients * kReportsEach / 2) << "the flood was held";

  int code = -1;
  ASSERT_TRUE(host.Stop(&code, &error)) << error;
  EXPECT_EQ(code, 0) << host.ReadOutput();
  EXPECT_NE(host.ReadLog().find(kStartRecord), std::string::npos);
  if (GetParam().copy != nullptr) {
    // Far more than the pipe and the queue hold went nowhere: counted.
    EXPECT_NE(host.ReadOutput().find("the debug copy on standard error lost "), std::string::npos)
        << host.ReadOutput();
  }
}

INSTANTIATE_TEST_SUITE_P(Copy, DebugCopyE2E,
                         ::testing::Values(Case{"Unset", nullptr}, Case{"Asked", "1"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Standard error to a file (a service wrapper's redirection) gets the
// host's own lines only, unless the copy is asked for.
TEST(DebugCopyToAFile, OnlyWhenAsked) {
  if (zads_test::HostProcess::External()) GTEST_SKIP() << "starts the native host";
  const struct {
    const char* copy;
    bool shown;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy != nullptr ? c.copy : "unset");
    zads_test::HostProcess host;
    if (c.copy != nullptr) host.AddEnv(std::string("ZADS_DEBUG_COPY=") + c.copy);
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    int code = -1;
    ASSERT_TRUE(host.Stop(&code, &error)) << error;
    EXPECT_EQ(code, 0);
    const std::string out = host.ReadOutput();
    EXPECT_NE(out.find("zads-host: engine running"), std::string::npos) << out;
    EXPECT_NE(out.find("zads-host: stopping"), std::string::npos) << out;
    EXPECT_EQ(out.find(kStartRecord) != std::string::npos, c.shown) << out;
    EXPECT_NE(host.ReadLog().find(kStartRecord), std::string::npos);
  }
}

}  // namespace
