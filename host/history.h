// The last hour of the engine, for the status page's plots: a ring of
// samples of the host's counter block (platform/counter_block.h), one
// every kHistoryIntervalSeconds, and the host's own thread that takes them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/counters.h"
#include "platform/counter_block.h"

constexpr uint32_t kHistoryIntervalSeconds = 10;
constexpr size_t kHistorySamples = 3600 / kHistoryIntervalSeconds;

// Thread-safe: the sampler writes while the status server's threads read.
class History {
 public:
  // Takes a sample of the block at Unix time `now`; the rates are over the
  // time since the previous sample, measured by monotonicMs (a clock that
  // never steps; the one-argument form measures by `now`). The first
  // sample, and one taken no later than the one before, has rates 0; so
  // has a counter that went down.
  void Sample(PL_CounterBlock* block, uint32_t now, uint64_t monotonicMs);
  void Sample(PL_CounterBlock* block, uint32_t now) { Sample(block, now, uint64_t{now} * 1000); }

  // The `history` section of /status.json (docs/status.md): the samples
  // held, oldest first.
  nlohmann::json Json() const;

 private:
  struct Counts {
    uint64_t requests = 0, received = 0, sent = 0;
    uint64_t closes[counters::kCloseCount] = {};
  };
  struct Row {
    uint32_t at = 0;
    uint64_t clients = 0;
    double requestsPerSecond = 0, receivedPerSecond = 0, sentPerSecond = 0;
    double closesPerMinute[counters::kCloseCount] = {};
  };
  static Counts Read(const PL_CounterBlock* block);

  mutable std::mutex mu_;
  std::array<Row, kHistorySamples> rows_;  // guarded by mu_
  size_t next_ = 0;                        // the slot the next sample goes to
  size_t count_ = 0;
  bool havePrevious_ = false;
  Counts previous_;
  uint64_t previousMs_ = 0;
};

// The host's sampling thread: a sample at once, then one every
// kHistoryIntervalSeconds until Stop, which wakes it at once.
class HistorySampler {
 public:
  HistorySampler(History* history, PL_CounterBlock* block) : history_(history), block_(block) {}
  ~HistorySampler() { Stop(); }
  HistorySampler(const HistorySampler&) = delete;
  HistorySampler& operator=(const HistorySampler&) = delete;

  // False when the thread could not be made (the page then has no plots).
  bool Start();
  // Idempotent; returns once the thread has ended.
  void Stop();

 private:
  void Run();

  History* const history_;
  PL_CounterBlock* const block_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};
