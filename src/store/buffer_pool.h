// The pool of transfer buffers: one allocation at start, heap fallback when
// exhausted. Callers see only the address of a buffer's data area.
#pragma once

#include <cstdint>

#include "base/mutex.h"

// A buffer holds the largest transfer chunk: 32 KiB + 256.
constexpr uint32_t kTransferBufferSize = 33024;

class BufferPool;

struct TransferBuffer {
  BufferPool* owner;  // the pool of a pool block; null for a block made on its own
  uint8_t inUse;      // 1 while handed out (a pool block: under its pool's lock)
  uint8_t data[kTransferBufferSize];
};

// Made by the engine at start and destroyed at stop, after every buffer has
// come back. Without blocks (before Initialize, or when it failed) every
// buffer comes from the heap.
class BufferPool {
 public:
  BufferPool() = default;
  ~BufferPool() { Uninitialize(); }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // 0, or 122 when the blocks cannot be allocated.
  uint32_t Initialize(uint32_t count) EXCLUDES(mu_);
  void Uninitialize() EXCLUDES(mu_);

  // The lowest free pool block, else a heap block; null when even the heap
  // allocation fails (callers treat that as error 8).
  uint8_t* Get() EXCLUDES(mu_);
  // Gives a buffer back to the pool it came from (a heap block to the heap).
  // Null is harmless.
  static void Free(uint8_t* data);

  // Number of pool blocks handed out (tests and the soak check that every
  // buffer came back).
  uint32_t InUse() const EXCLUDES(mu_);

 private:
  void Release(TransferBuffer* block) EXCLUDES(mu_);

  mutable Mutex mu_;  // guards the walk and every inUse flag of a pool block
  // bufferCount_ blocks in one allocation, null when none; the pointer
  // changes only in Initialize and Uninitialize, with no buffer out.
  TransferBuffer* buffers_ PT_GUARDED_BY(mu_) = nullptr;
  uint32_t bufferCount_ GUARDED_BY(mu_) = 0;
};

// BufferPool::Free, for the code that gives buffers back without knowing the
// pool (a buffer knows its own).
inline void FDM_FreeBuffer(uint8_t* data) { BufferPool::Free(data); }
