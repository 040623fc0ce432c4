// The pool of transfer buffers: one allocation at start, heap fallback when
// exhausted. Callers see only the address of a buffer's data area.
#pragma once

#include <cstdint>


// A buffer holds the largest transfer chunk: 32 KiB + 256.
constexpr uint32_t kTransferBufferSize = 33024;

struct TransferBuffer {
  uint8_t inUse;     // 1 while handed out
  uint8_t fromHeap;  // 1 for a block made on its own because the pool was exhausted
  uint8_t data[kTransferBufferSize];
};

// 0, or 122 when the pool cannot be allocated.
uint32_t FDM_Initialize(uint32_t count);
void FDM_Uninitialize();
// The lowest free pool block, else a heap block; null when even the heap
// allocation fails (callers treat that as error 8).
uint8_t* FDM_GetBuffer();
// Null is harmless.
void FDM_FreeBuffer(uint8_t* data);

// Number of pool blocks handed out (tests and the soak check that every
// buffer came back).
uint32_t FDM_PoolBuffersInUse();
