// The counter block's shards and sums; which block a copy of the layer uses
// is the backend's (posix/wait.cc, win32/counter_export.cc).
#include "platform/counter_block.h"

uint32_t PL_CounterShardOfThread(PL_CounterBlock* block) {
  thread_local uint32_t shard = kCounterShards;
  if (shard == kCounterShards) {
    shard = block->nextShard.fetch_add(1, std::memory_order_relaxed) % kCounterShards;
  }
  return shard;
}

uint64_t PL_CountRead(const PL_CounterBlock* block, uint32_t slot) {
  uint64_t sum = 0;
  for (const PL_CounterShard& shard : block->shards) sum += shard.slot[slot].load(std::memory_order_relaxed);
  return sum;
}
