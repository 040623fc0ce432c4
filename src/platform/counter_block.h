// The process's counter block: what the engine counts, kept where the host
// can read it at any time, also between two runs of the engine and across
// its restarts. The host owns the block; the engine library's copy of the
// platform layer finds it through the host-only seam (POSIX: inside the
// process state the host exports, posix/wait.cc; Win32: the host executable
// exports ZadsHostCounterBlock, which the DLL looks up with GetProcAddress on
// the executable's module). A program without a host block (the tests, the
// tool) has the layer's own.
//
// The layout is shared by two separately linked copies of this header:
// plain integers and lock-free atomics only, with a size and a version that
// the finder checks before it uses a block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint32_t kCounterBlockVersion = 2;
// Slots per shard; the engine's layout (base/metrics_layout.h) numbers them.
constexpr uint32_t kCounterSlots = 192;
// Each thread adds to one shard of its own (chosen the first time it counts),
// so that workers never share a cache line of counters; a reader sums them.
constexpr uint32_t kCounterShards = 8;
// Values the engine computes when the host asks (see PL_GaugeReader).
constexpr uint32_t kGaugeSlots = 16;

struct alignas(64) PL_CounterShard {
  std::atomic<uint64_t> slot[kCounterSlots];
};

// Fills values[0..count) with the engine's gauges, computed now; false when
// no engine runs (or it is starting or stopping), and then nothing is
// written. Called by the host on a thread of its own.
typedef bool (*PL_GaugeReader)(uint64_t* values, uint32_t count);

// Where the engine's status document goes: the host's sink, given `size`
// bytes at a time (the engine's own buffer, valid for the call only).
typedef void (*PL_StatusAppend)(void* sink, const char* data, size_t size);
// Writes one status document of the engine (a JSON object, whose form the
// host's reader and the engine's writer share: src/engine/status_view.h)
// through `append`; false when no engine runs, and then nothing is written.
// Called by the host on a thread of its own, at most a few times a second.
typedef bool (*PL_StatusWriter)(PL_StatusAppend append, void* sink);

struct PL_CounterBlock {
  uint32_t size = sizeof(PL_CounterBlock);  // of the copy that made it
  uint32_t version = kCounterBlockVersion;  // of that copy
  std::atomic<uint32_t> nextShard{0};
  // Set by the engine at its first start that succeeds and left set: the
  // function answers false while no engine runs. It is the library's code,
  // which the host keeps loaded until its end.
  std::atomic<PL_GaugeReader> gauges{nullptr};
  // Set and left set with `gauges`, in the same way.
  std::atomic<PL_StatusWriter> status{nullptr};
  // PL_GetUnixTime of the last start that succeeded; 0 before the first.
  std::atomic<uint32_t> startedAt{0};
  // 1 from a start's success to the beginning of the next stop.
  std::atomic<uint32_t> up{0};
  PL_CounterShard shards[kCounterShards] = {};
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters must be lock-free");
static_assert(std::atomic<PL_GaugeReader>::is_always_lock_free, "the gauge reader must be lock-free");
static_assert(std::atomic<PL_StatusWriter>::is_always_lock_free, "the status writer must be lock-free");

// The block this copy of the layer uses: the host's when there is one of
// this layout, else this copy's own (zeroed, never freed).
PL_CounterBlock* PL_SharedCounterBlock();
// Counts n in a slot of the calling thread's shard.
inline void PL_CountAdd(PL_CounterBlock* block, uint32_t slot, uint64_t n);
// The sum of a slot over every shard (relaxed: a snapshot that may be a few
// counts behind the workers, never ahead of them).
uint64_t PL_CountRead(const PL_CounterBlock* block, uint32_t slot);

// ---- inline part
uint32_t PL_CounterShardOfThread(PL_CounterBlock* block);

inline void PL_CountAdd(PL_CounterBlock* block, uint32_t slot, uint64_t n) {
  block->shards[PL_CounterShardOfThread(block)].slot[slot].fetch_add(n, std::memory_order_relaxed);
}
