// The last hour's samples (host/history.cc) from a counter block of the
// test's own and a fake time: rates over the real interval, the ring's
// wrap at 360 samples, oldest first, and the sampler's stop that does not
// wait for its next sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/counters.h"
#include "history.h"
#include "platform/counter_block.h"

namespace {

using namespace counters;

std::atomic<uint64_t> gClients{0};
std::atomic<bool> gEngineUp{true};

bool FakeGauges(uint64_t* values, uint32_t count) {
  if (!gEngineUp.load()) return false;
  for (uint32_t i = 0; i < count; ++i) values[i] = 0;
  values[kClientsConnected] = gClients.load();
  return true;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gClients = 0;
    gEngineUp = true;
    block_->gauges.store(FakeGauges);
  }
  void Add(uint32_t slot, uint64_t n) { PL_CountAdd(block_.get(), slot, n); }
  nlohmann::json Last() const { return history_.Json().at("samples").back(); }

  std::unique_ptr<PL_CounterBlock> block_ = std::make_unique<PL_CounterBlock>();
  History history_;
};

TEST_F(HistoryTest, RatesAreDeltasOverTheInterval) {
  Add(kRequests0, 1000);  // before the first sample: not a rate
  gClients = 7;
  history_.Sample(block_.get(), 5000);
  nlohmann::json first = Last();
  EXPECT_EQ(first.at("at"), 5000);
  EXPECT_EQ(first.at("clients"), 7);
  EXPECT_EQ(first.at("requestsPerSecond"), 0.0);
  EXPECT_EQ(first.at("closesPerMinute").at("reset"), 0.0);

  Add(kRequests0, 30);
  Add(kRequests0 + 3, 10);
  Add(kRequestsOther, 10);
  Add(kBytesReceived, 2000);
  Add(kBytesSent, 80000);
  Add(kClose0 + uint32_t{kClosePeerClosed}, 5);
  Add(kClose0 + uint32_t{kCloseReset}, 1);
  gClients = 9;
  history_.Sample(block_.get(), 5020);  // 20 s later (a late sample)
  const nlohmann::json s = Last();
  EXPECT_EQ(s.at("clients"), 9);
  EXPECT_DOUBLE_EQ(s.at("requestsPerSecond").get<double>(), 50.0 / 20);
  EXPECT_DOUBLE_EQ(s.at("receivedBytesPerSecond").get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(s.at("sentBytesPerSecond").get<double>(), 4000.0);
  EXPECT_DOUBLE_EQ(s.at("closesPerMinute").at("peer_closed").get<double>(), 15.0);
  EXPECT_DOUBLE_EQ(s.at("closesPerMinute").at("reset").get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(s.at("closesPerMinute").at("empty_body").get<double>(), 0.0);
  EXPECT_EQ(s.at("closesPerMinute").size(), static_cast<size_t>(kCloseCount));
}

TEST_F(HistoryTest, TheMonotonicClockMeasuresTheInterval) {
  history_.Sample(block_.get(), 100, 1000);
  Add(kBytesSent, 125);
  // the wall clock says 10 s, the monotonic one 12.5 s: it wins
  history_.Sample(block_.get(), 110, 13500);
  EXPECT_DOUBLE_EQ(Last().at("sentBytesPerSecond").get<double>(), 10.0);
  // no time passed (or the clock went back): rates 0, not infinite
  Add(kBytesSent, 50);
  history_.Sample(block_.get(), 110, 13500);
  EXPECT_EQ(Last().at("sentBytesPerSecond"), 0.0);
  // the delta since the sample before counts from there
  Add(kBytesSent, 50);
  history_.Sample(block_.get(), 120, 23500);
  EXPECT_DOUBLE_EQ(Last().at("sentBytesPerSecond").get<double>(), 5.0);
}

TEST_F(HistoryTest, ACounterThatWentDownGivesZero) {
  Add(kBytesReceived, 500);
  history_.Sample(block_.get(), 10);
  for (auto& shard : block_->shards) shard.slot[kBytesReceived].store(0);
  history_.Sample(block_.get(), 20);
  EXPECT_EQ(Last().at("receivedBytesPerSecond"), 0.0);
}

TEST_F(HistoryTest, NoEngineMeansNobodyOnline) {
  gClients = 12;
  gEngineUp = false;
  history_.Sample(block_.get(), 10);
  EXPECT_EQ(Last().at("clients"), 0);
  block_->gauges.store(nullptr);  // before the engine's first start
  history_.Sample(block_.get(), 20);
  EXPECT_EQ(Last().at("clients"), 0);
}

TEST_F(HistoryTest, TheRingKeepsTheLastHourOldestFirst) {
  EXPECT_EQ(history_.Json().at("intervalSeconds"), 10);
  EXPECT_TRUE(history_.Json().at("samples").empty());
  const uint32_t extra = 5;
  for (uint32_t i = 0; i < kHistorySamples + extra; ++i) {
    gClients = i;
    history_.Sample(block_.get(), 1000 + 10 * i);
  }
  const nlohmann::json samples = history_.Json().at("samples");
  ASSERT_EQ(samples.size(), 360u);
  for (size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k].at("at"), 1000 + 10 * (k + extra)) << k;
    ASSERT_EQ(samples[k].at("clients"), k + extra) << k;
  }
}

// Under ThreadSanitizer this shows the reader and the writer share nothing
// unguarded; elsewhere it shows a read in the middle of sampling is whole.
TEST_F(HistoryTest, ReadersRunWhileTheSamplerWrites) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const nlohmann::json samples = history_.Json().at("samples");
      for (size_t k = 1; k < samples.size(); ++k) ASSERT_LT(samples[k - 1].at("at"), samples[k].at("at"));
    }
  });
  for (uint32_t i = 0; i < 2000; ++i) history_.Sample(block_.get(), 10 * i);
  done.store(true);
  reader.join();
  EXPECT_EQ(history_.Json().at("samples").size(), 360u);
}

// The sampler takes a sample at once, and its stop wakes it at once rather
// than after the rest of its 10 s interval.
TEST_F(HistoryTest, TheSamplerSamplesAtOnceAndStopsAtOnce) {
  HistorySampler sampler(&history_, block_.get());
  ASSERT_TRUE(sampler.Start());
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 500 && history_.Json().at("samples").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(history_.Json().at("samples").size(), 1u);
  sampler.Stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, kHistoryIntervalSeconds / 2.0);
  sampler.Stop();  // again: nothing
  // and it starts again after a stop
  ASSERT_TRUE(sampler.Start());
  sampler.Stop();
  EXPECT_GE(history_.Json().at("samples").size(), 1u);
}

}  // namespace
