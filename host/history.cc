// The ring of the last hour's samples and its sampling thread.
#include "history.h"

#include <chrono>
#include <system_error>

#include "platform/platform.h"

History::Counts History::Read(const PL_CounterBlock* block) {
  using namespace counters;
  Counts c;
  c.requests = PL_CountRead(block, kRequestsOther);
  for (uint32_t i = 0; i < kCommandRows; ++i) c.requests += PL_CountRead(block, kRequests0 + i);
  c.received = PL_CountRead(block, kBytesReceived);
  c.sent = PL_CountRead(block, kBytesSent);
  for (uint32_t i = 0; i < kCloseCount; ++i) c.closes[i] = PL_CountRead(block, kClose0 + i);
  return c;
}

void History::Sample(PL_CounterBlock* block, uint32_t now, uint64_t monotonicMs) {
  const Counts counts = Read(block);
  // No engine running: nobody is online.
  uint64_t gauges[kGaugeSlots] = {};
  uint64_t clients = 0;
  PL_GaugeReader read = block->gauges.load(std::memory_order_acquire);
  if (read != nullptr && read(gauges, kGaugeSlots)) clients = gauges[counters::kClientsConnected];

  std::lock_guard<std::mutex> lock(mu_);
  Row row;
  row.at = now;
  row.clients = clients;
  if (havePrevious_ && monotonicMs > previousMs_) {
    const double seconds = static_cast<double>(monotonicMs - previousMs_) / 1000.0;
    auto rate = [seconds](uint64_t was, uint64_t is) {
      return is >= was ? static_cast<double>(is - was) / seconds : 0.0;
    };
    row.requestsPerSecond = rate(previous_.requests, counts.requests);
    row.receivedPerSecond = rate(previous_.received, counts.received);
    row.sentPerSecond = rate(previous_.sent, counts.sent);
    for (uint32_t i = 0; i < counters::kCloseCount; ++i)
      row.closesPerMinute[i] = 60.0 * rate(previous_.closes[i], counts.closes[i]);
  }
  havePrevious_ = true;
  previous_ = counts;
  previousMs_ = monotonicMs;
  rows_[next_] = row;
  next_ = (next_ + 1) % rows_.size();
  if (count_ < rows_.size()) ++count_;
}

nlohmann::json History::Json() const {
  nlohmann::json samples = nlohmann::json::array();
  std::lock_guard<std::mutex> lock(mu_);
  const size_t first = (next_ + rows_.size() - count_) % rows_.size();
  for (size_t k = 0; k < count_; ++k) {
    const Row& row = rows_[(first + k) % rows_.size()];
    nlohmann::json closes = nlohmann::json::object();
    for (uint32_t i = 0; i < counters::kCloseCount; ++i) closes[counters::kCloseNames[i]] = row.closesPerMinute[i];
    samples.push_back({{"at", row.at},
                       {"clients", row.clients},
                       {"requestsPerSecond", row.requestsPerSecond},
                       {"receivedBytesPerSecond", row.receivedPerSecond},
                       {"sentBytesPerSecond", row.sentPerSecond},
                       {"closesPerMinute", std::move(closes)}});
  }
  return {{"intervalSeconds", kHistoryIntervalSeconds}, {"samples", std::move(samples)}};
}

bool HistorySampler::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) return true;
  stop_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void HistorySampler::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    thread.swap(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void HistorySampler::Run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point origin = Clock::now();
  Clock::time_point next = origin;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count();
    lock.unlock();
    history_->Sample(block_, PL_GetUnixTime(), static_cast<uint64_t>(ms));
    lock.lock();
    // Fixed steps from the start, so that a late wake-up does not push the
    // later ones; after a long stall (a suspended machine) no burst of
    // samples to catch up: the steps begin again from now.
    next += std::chrono::seconds(kHistoryIntervalSeconds);
    if (next < Clock::now()) next = Clock::now() + std::chrono::seconds(kHistoryIntervalSeconds);
    wake_.wait_until(lock, next, [this] { return stop_; });
  }
}
