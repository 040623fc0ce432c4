// The pool of transfer buffers: one zero-filled allocation of blocks made at
// engine start; a first-fit walk from block 0 hands them out, and a block of
// its own from the heap stands in when every pool block is out.
#include "store/buffer_pool.h"

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace {

struct TransferBufferPool {
  TransferBuffer* buffers;  // bufferCount blocks in one allocation; null when none
  uint32_t bufferCount;
  PL_CRITICAL_SECTION lock;  // guards the walk and every inUse flag of a pool block
};

TransferBufferPool Pool;

// The block that holds a data area: the two flags stand just ahead of it.
TransferBuffer* BlockOf(uint8_t* data) {
  return reinterpret_cast<TransferBuffer*>(data - offsetof(TransferBuffer, data));
}

// A block of its own, handed out at once; null when the heap has no room.
uint8_t* HeapBlock() {
  auto* block = static_cast<TransferBuffer*>(PL_HeapAlloc(sizeof(TransferBuffer)));
  if (block == nullptr) return nullptr;
  block->inUse = 1;
  block->fromHeap = 1;
  return block->data;
}

}  // namespace

uint32_t FDM_Initialize(uint32_t count) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(TransferBuffer);
  auto* buffers = static_cast<TransferBuffer*>(PL_HeapAlloc(bytes == 0 ? 1 : bytes));
  if (buffers == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  std::memset(buffers, 0, bytes);
  Pool.buffers = buffers;
  Pool.bufferCount = count;
  PL_InitializeCriticalSection(&Pool.lock);
  return 0;
}

void FDM_Uninitialize() {
  if (Pool.buffers == nullptr) return;
  PL_HeapFree(Pool.buffers);
  Pool.buffers = nullptr;
  Pool.bufferCount = 0;
  PL_DeleteCriticalSection(&Pool.lock);
}

uint8_t* FDM_GetBuffer() {
  // Without a pool there is no lock either: every buffer comes from the heap.
  if (Pool.buffers == nullptr) return HeapBlock();
  PL_EnterCriticalSection(&Pool.lock);
  for (uint32_t i = 0; i < Pool.bufferCount; ++i) {
    TransferBuffer& block = Pool.buffers[i];
    if (block.inUse == 0) {
      block.inUse = 1;
      PL_LeaveCriticalSection(&Pool.lock);
      return block.data;
    }
  }
  uint8_t* data = HeapBlock();  // made under the lock, as the walk's fallback
  PL_LeaveCriticalSection(&Pool.lock);
  return data;
}

void FDM_FreeBuffer(uint8_t* data) {
  if (data == nullptr) return;
  TransferBuffer* block = BlockOf(data);
  // fromHeap never changes while a block is out, so it is read without the lock.
  if (block->fromHeap == 1) {
    PL_HeapFree(block);
    return;
  }
  PL_EnterCriticalSection(&Pool.lock);
  block->inUse = 0;
  PL_LeaveCriticalSection(&Pool.lock);
}

uint32_t FDM_PoolBuffersInUse() {
  if (Pool.buffers == nullptr) return 0;
  uint32_t n = 0;
  PL_EnterCriticalSection(&Pool.lock);
  for (uint32_t i = 0; i < Pool.bufferCount; ++i) n += Pool.buffers[i].inUse;
  PL_LeaveCriticalSection(&Pool.lock);
  return n;
}
