// The pool of transfer buffers: one zero-filled allocation of blocks made at
// engine start; a first-fit walk from block 0 hands them out, and a block of
// its own from the heap stands in when every pool block is out. Each block
// names its pool ahead of its data area, so a buffer goes back without the
// caller naming the pool.
#include "store/buffer_pool.h"

#include <cstddef>

#include "platform/platform.h"

namespace {

// The block that holds a data area: its header stands just ahead of it.
TransferBuffer* BlockOf(uint8_t* data) {
  return reinterpret_cast<TransferBuffer*>(data - offsetof(TransferBuffer, data));
}

// A block of its own, handed out at once; null when the heap has no room.
uint8_t* HeapBlock() {
  auto* block = static_cast<TransferBuffer*>(PL_HeapAlloc(sizeof(TransferBuffer)));
  if (block == nullptr) return nullptr;
  block->owner = nullptr;
  block->inUse = 1;
  return block->data;
}

}  // namespace

uint32_t BufferPool::Initialize(uint32_t count) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(TransferBuffer);
  // Zeroed by the system and left untouched: a block's memory is used
  // (and counted in the process's memory) only from its first hand-out.
  // Most of the 300 blocks never go out while the café is quiet.
  auto* buffers = static_cast<TransferBuffer*>(PL_HeapAllocZeroed(bytes == 0 ? 1 : bytes));
  if (buffers == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  MutexLock lock(&mu_);
  buffers_ = buffers;
  bufferCount_ = count;
  return 0;
}

void BufferPool::Uninitialize() {
  MutexLock lock(&mu_);
  if (buffers_ == nullptr) return;
  PL_HeapFree(buffers_);
  buffers_ = nullptr;
  bufferCount_ = 0;
}

uint8_t* BufferPool::Get() {
  if (buffers_ == nullptr) return HeapBlock();
  MutexLock lock(&mu_);
  for (uint32_t i = 0; i < bufferCount_; ++i) {
    TransferBuffer& block = buffers_[i];
    if (block.inUse == 0) {
      block.inUse = 1;
      block.owner = this;  // set before its first hand-out, never changed
      return block.data;
    }
  }
  return HeapBlock();  // made under the lock, as the walk's fallback
}

void BufferPool::Free(uint8_t* data) {
  if (data == nullptr) return;
  TransferBuffer* block = BlockOf(data);
  // owner never changes while a block is out, so it is read without a lock.
  if (block->owner == nullptr) {
    PL_HeapFree(block);
    return;
  }
  block->owner->Release(block);
}

void BufferPool::Release(TransferBuffer* block) {
  MutexLock lock(&mu_);
  block->inUse = 0;
}

uint32_t BufferPool::InUse() const {
  if (buffers_ == nullptr) return 0;
  uint32_t n = 0;
  MutexLock lock(&mu_);
  for (uint32_t i = 0; i < bufferCount_; ++i) n += buffers_[i].inUse;
  return n;
}
